// The host's answers to the module's callback opcodes.
#include "legacy_module.h"

#include "alloc_counter.h"

#include <algorithm>

namespace qv
{

namespace
{
// The sample clock travels as a 32-bit value in pointer-sized words;
// sign-extending it lets a module compare it with an event's 32-bit
// time_stamp whether it keeps the full word or only its low half.
se::SeInt clockWord(uint32_t clock)
{
    return static_cast<se::SeInt>(static_cast<int32_t>(clock));
}
} // namespace

se::SeInt LegacyHostedModule::callback(se::HostModuleRecord* record, int32_t opcode, int32_t index,
                                       se::SeInt value, void* pointer, float)
{
    if (!record || !record->hostHandle)
        return 0;
    return static_cast<LegacyHostedModule*>(record->hostHandle)
        ->answer(opcode, index, value, pointer);
}

se::SeInt LegacyHostedModule::answer(int32_t opcode, int32_t index, se::SeInt value, void* pointer)
{
    switch (opcode)
    {
    case se::CbSetPinStatus:
        return pinStatusFromModule(index, value, pointer);
    case se::CbIsPinConnected:
        return connected(index) ? 1 : 0;
    case se::CbGetSampleClock:
        return clockWord(splitClock());
    case se::CbGetPinBuffer:
        return pinBuffer(index);
    case se::CbGetPinBufferClock:
        return clockWord(blockStart_);
    case se::CbRequestSleep:
        return sleepRequest();
    case se::CbGetPinCount:
        return static_cast<se::SeInt>(pins_.size());
    case se::CbProcessRoutineChanged:
        return routineChanged();
    default:
        return 0;
    }
}

se::SeInt LegacyHostedModule::pinStatusFromModule(int32_t pin, se::SeInt status, void* clock)
{
    // The clock says when the status applies; the record keeps it as an
    // offset into the block (unsigned, so a wrapped clock still subtracts).
    const auto at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(clock));
    record(SentItem::Kind::Streaming, static_cast<int32_t>(at - blockStart_), pin,
           status == se::PinStreaming);
    return 0;
}

se::SeInt LegacyHostedModule::sleepRequest()
{
    // It takes effect after the block, as with the current interface.
    record(SentItem::Kind::Sleep, processing_ ? blockFrames_ : 0, -1);
    asleep_ = true;
    return 0;
}

se::SeInt LegacyHostedModule::routineChanged()
{
    // Nothing to cache: every stretch reads the record's entry afresh.
    record(SentItem::Kind::RoutineChange, offset_, -1);
    return 0;
}

se::SeInt LegacyHostedModule::pinBuffer(int32_t pin) const
{
    if (!validPin(pin) || buffers_[static_cast<size_t>(pin)].empty())
        return 0;
    return reinterpret_cast<se::SeInt>(buffers_[static_cast<size_t>(pin)].data() + guardFrames_);
}

void LegacyHostedModule::record(SentItem::Kind kind, int32_t time, int32_t pin, bool streaming)
{
    if (recording_ == Recording::None)
        return;
    if (fixedRoom_ && sent_.size() == sent_.capacity())
    {
        ++dropped_;
        return;
    }
    alloc::Pause hostWork; // only past the reserved room; never the module's doing
    sent_.push_back(SentItem{kind, frames_, time, pin, streaming, {}});
    mostSent_ = std::max(mostSent_, sent_.size());
}

} // namespace qv
