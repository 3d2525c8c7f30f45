// Compiled with -m32: the boundary records' offsets are checked where
// pointers are 4 bytes, as on the target platform.
#include <mp/factory.h>
#include <mp/gui.h>
#include <mp/interfaces.h>
#include <mp/pins.h>

static_assert(sizeof(void*) == 4, "compile this file for a 32-bit target");
static_assert(sizeof(mp::TimedEvent) == 32);
