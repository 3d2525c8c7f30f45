// The GUI object of an older-interface module, created and addressed through
// its record's dispatcher. It has no pins of its own: the host only creates
// it, talks to it and closes it.
#pragma once

#include "legacy_pack.h"

namespace qv
{

class LegacyHostedGui
{
public:
    explicit LegacyHostedGui(const LegacyPack& pack, int32_t index = 0);
    // Sends opcode 1 (the object destroys itself) unless already closed.
    ~LegacyHostedGui();
    LegacyHostedGui(const LegacyHostedGui&) = delete;
    LegacyHostedGui& operator=(const LegacyHostedGui&) = delete;

    bool ok() const { return record_ != nullptr; }
    se::HostGuiRecord* record() const { return record_; }
    // A dispatcher call as it is; opcode 1 also forgets the record.
    se::SeInt dispatch(int32_t opcode, int32_t index = 0, se::SeInt value = 0,
                       void* pointer = nullptr, float floatValue = 0.0f);

private:
    static se::SeInt SE_CDECL callback(se::HostModuleRecord* record, int32_t opcode, int32_t index,
                                       se::SeInt value, void* pointer, float floatValue);

    se::HostGuiRecord* record_ = nullptr;
};

} // namespace qv
