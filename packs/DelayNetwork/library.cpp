// What the frame's exports create and describe: the delay network.
#include "delay_network.h"
#include "module_texts.h"

#include "se/library.h"

#include <new>

namespace se::library
{

void describeModule(ModuleInfoRecord& info)
{
    info.name = delay_network::kShortName;
    info.id = delay_network::kIdentifier;
    info.about = delay_network::kAboutText;
    info.flags = kModuleInfoFlags;
}

SEModule_base* createModule(HostCallback callback, void* hostHandle)
{
    return new (std::nothrow) DelayNetwork(callback, hostHandle);
}

SEGUI_base* createGui(void* hostHandle)
{
    return new (std::nothrow) GuiDelayNetwork(hostHandle);
}

} // namespace se::library
