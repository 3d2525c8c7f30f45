#include "validate_subject.h"

#include "legacy_gui.h"
#include "module_start.h"

namespace qvhost::validate
{

bool Subject::hasGui() const
{
    if (!legacy())
        return !module->guiPins.empty();
    int32_t index = library->legacyPack()->find(module->id);
    for (size_t i = 0; index < 0 && i < module->aliases.size(); ++i)
        index = library->legacyPack()->find(module->aliases[i]);
    return index >= 0 && qv::LegacyHostedGui(*library->legacyPack(), index).ok();
}

std::unique_ptr<qv::ModuleInstance> Subject::createOpened(qv::SharedTables& tables,
                                                          float sampleRate, int32_t blockSize) const
{
    qv::HostOptions options;
    options.sampleRate = sampleRate;
    options.blockSize = blockSize;
    options.guardFrames = kGuardFrames;
    options.recording = qv::Recording::Sends;
    // Every pin wired, as a host with all in use. An older module's open
    // result is not held against it: the checks watch what it does next.
    const std::vector<uint8_t> connected(module->pins.size(), 1);
    auto instance = library->createModule(*module, tables, options);
    qv::openModule(*instance, *module, connected,
                   legacy() ? qv::OpenFailure::Tolerated : qv::OpenFailure::Stops);
    return instance;
}

} // namespace qvhost::validate
