// Compiled with -m32: the boundary records' offsets are checked where
// pointers are 4 bytes, as on the target platform.
#include <mp/factory.h>
#include <mp/gui.h>
#include <mp/interfaces.h>
#include <mp/pins.h>
#include <se/boundary.h>

static_assert(sizeof(void*) == 4, "compile this file for a 32-bit target");
static_assert(sizeof(mp::TimedEvent) == 32);
// The older interface's records, at their printed 32-bit sizes (the header
// checks every offset at the width it is compiled for).
static_assert(sizeof(se::HostModuleRecord) == 48);
static_assert(sizeof(se::HostGuiRecord) == 40);
static_assert(sizeof(se::SEPinProperties) == 32);
static_assert(sizeof(se::ProcessRoutine) == 12);
static_assert(sizeof(se::ProcessDescriptorRecord) == 16);
static_assert(sizeof(se::HostEvent) == 20);
static_assert(sizeof(se::ModuleInfoRecord) == 24);
