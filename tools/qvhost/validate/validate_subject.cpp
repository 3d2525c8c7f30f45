#include "validate_subject.h"

#include "legacy_gui.h"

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
                                                          float sampleRate, int32_t blockSize,
                                                          std::string& error) const
{
    qv::HostOptions options;
    options.sampleRate = sampleRate;
    options.blockSize = blockSize;
    options.guardFrames = kGuardFrames;
    options.recording = qv::Recording::Sends;
    auto instance = library->createModule(*module, tables, options, error);
    if (!instance)
        return nullptr;
    for (const auto& pin : module->pins)
        if (pin.type == qv::PinType::Audio && instance->attachAudio(pin.index) != 0)
        {
            error = "attaching a buffer to " + pin.name + " failed";
            return nullptr;
        }
    if (legacy())
        for (const auto& pin : module->pins) // every pin wired, as a host with all in use
            instance->setConnected(pin.index, true);
    if (instance->open() != 0 && !legacy())
    {
        error = "open failed";
        return nullptr;
    }
    return instance;
}

} // namespace qvhost::validate
