// What a legacy library supplies to the frame's two exports: its module's
// texts and the creation of its DSP and GUI objects. The library defines
// these once; the frame's exports call them.
#pragma once

#include "se/boundary.h"

namespace se
{

class SEModule_base;
class SEGUI_base;

namespace library
{

// Fills the name, identifier, about text and flags of the library's module.
void describeModule(ModuleInfoRecord& info);
// A new DSP object, or null when memory runs out.
SEModule_base* createModule(HostCallback callback, void* hostHandle);
// A new GUI object, or null when memory runs out.
SEGUI_base* createGui(void* hostHandle);

} // namespace library

} // namespace se
