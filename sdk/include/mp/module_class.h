// Makes a module's class creatable by its pack's registration list. The
// list (registry.cpp) sees the class only by name; the module's own file,
// where the class is complete, includes this header and ends with
//     MP_MODULE_CLASS(my_pack::MyModule);
// (at global scope). A pack of one file may instead list its complete
// classes directly, and the creators are then made as the list uses them.
#pragma once

#include "mp/factory.h"

namespace mp
{

template <class Module> IMpUnknown* createModule(IMpUnknown* host)
{
    return static_cast<IMpUnknown*>(static_cast<IMpPlugin*>(new Module(host)));
}

template <class GuiObject> IMpUnknown* createGuiObject(IMpUnknown* host)
{
    return static_cast<IMpUnknown*>(new GuiObject(host));
}

} // namespace mp

#define MP_MODULE_CLASS(ClassName)                                                                 \
    template ::mp::IMpUnknown* ::mp::createModule<ClassName>(::mp::IMpUnknown*)
#define MP_GUI_CLASS(ClassName)                                                                    \
    template ::mp::IMpUnknown* ::mp::createGuiObject<ClassName>(::mp::IMpUnknown*)
