// The library's two entry points. Both are plain C functions with
// undecorated names so that a host finds them by name.
#include "se/gui_base.h"
#include "se/library.h"
#include "se/module_base.h"

#include <type_traits>

extern "C"
{

    SE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t index, se::ModuleInfoRecord* info)
    {
        if (index != 0 || !info)
            return 0;
        se::library::describeModule(*info);
        return 1;
    }

    SE_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t type, se::HostCallback callback,
                                        void* hostHandle)
    {
        if (index != 0)
            return nullptr;
        if (type == se::kMakeDsp)
        {
            se::SEModule_base* module = se::library::createModule(callback, hostHandle);
            return module ? module->record() : nullptr;
        }
        if (type == se::kMakeGui)
        {
            se::SEGUI_base* gui = se::library::createGui(hostHandle);
            return gui ? gui->record() : nullptr;
        }
        return nullptr;
    }

} // extern "C"

// The types the host looks the exports up with.
static_assert(std::is_same_v<decltype(&getModuleProperties), se::GetModulePropertiesFn>);
static_assert(std::is_same_v<decltype(&makeModule), se::MakeModuleFn>);
