#include "legacy_gui.h"

namespace qv
{

namespace
{
constexpr int32_t kGuiClose = 1;
}

LegacyHostedGui::LegacyHostedGui(const LegacyPack& pack, int32_t index)
{
    auto* record = static_cast<se::HostGuiRecord*>(
        pack.make(index, se::kMakeGui, &LegacyHostedGui::callback, this));
    if (record && record->magic == se::kGuiRecordMagic)
        record_ = record;
}

LegacyHostedGui::~LegacyHostedGui()
{
    if (record_)
        dispatch(kGuiClose);
}

se::SeInt LegacyHostedGui::dispatch(int32_t opcode, int32_t index, se::SeInt value, void* pointer,
                                    float floatValue)
{
    if (!record_ || !record_->dispatcher)
        return 0;
    se::HostGuiRecord* record = record_;
    if (opcode == kGuiClose)
        record_ = nullptr; // the object is gone after this call
    return record->dispatcher(record, opcode, index, value, pointer, floatValue);
}

// A GUI object has nothing to ask of this host: every request answers 0.
se::SeInt LegacyHostedGui::callback(se::HostModuleRecord*, int32_t, int32_t, se::SeInt, void*,
                                    float)
{
    return 0;
}

} // namespace qv
