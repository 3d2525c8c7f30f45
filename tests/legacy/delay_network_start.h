// Starting the delay network the one way every host here starts a module,
// from its description, for its tests and its benchmark.
#pragma once

#include "descriptions.h"
#include "error.h"
#include "module_start.h"

#include <cstdint>
#include <vector>

namespace dn
{

// Its description, read once.
inline const qv::ModuleDescription& description()
{
    static const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    static const auto found = qv::findModule(packs, "DelayNetwork");
    if (!found)
        throw qv::Error("no description of DelayNetwork in " QV_DESCRIPTION_DIR);
    return *found->module;
}

// Opens module with the given pins connected (the network decides its
// routing at open), then queues every input at its default, as a host does
// for a fresh instance nothing feeds yet; without the start event, which a
// caller queues after its own settings if it wants one.
inline void startWithDefaults(qv::ModuleInstance& module, const std::vector<int32_t>& connectedPins)
{
    const auto& network = description();
    std::vector<uint8_t> connected(network.pins.size(), 0);
    for (int32_t pin : connectedPins)
        connected[static_cast<size_t>(pin)] = 1;
    qv::openModule(module, network, connected);
    qv::queueFirstEvents(module, network, qv::DefaultFirstEvents(network).events(false));
}

} // namespace dn
