// TEMPORARY round-robin stand-in; see voice_allocator.h.
#include "voice_allocator.h"

#include <algorithm>

namespace qv::engine
{

VoiceAllocator::VoiceAllocator(const VoicePolicy& policy)
    : policy_(policy), held_(static_cast<size_t>(std::max(1, policy.voices)))
{
}

namespace
{

VoiceEvent midiEvent(int32_t voice, int32_t time, const uint8_t* bytes, size_t size)
{
    VoiceEvent event;
    event.voice = voice;
    event.time = time;
    event.size = static_cast<uint8_t>(std::min<size_t>(size, 3));
    std::copy(bytes, bytes + event.size, event.bytes);
    return event;
}

} // namespace

int VoiceAllocator::route(int32_t time, const uint8_t* bytes, size_t size, VoiceEvent* out)
{
    if (size < 1)
        return 0;
    const uint8_t type = bytes[0] & 0xF0;
    const int32_t channel = bytes[0] & 0x0F;
    const bool on = type == 0x90 && size >= 3 && bytes[2] > 0;
    const bool off = (type == 0x80 || type == 0x90) && size >= 3 && !on;
    if (on)
    {
        const auto voice = next_;
        next_ = (next_ + 1) % static_cast<int32_t>(held_.size());
        held_[static_cast<size_t>(voice)] = {bytes[1], channel};
        out[0] = midiEvent(voice, time, bytes, size);
        return 1;
    }
    if (off || (type == 0xA0 && size >= 3))
    {
        for (size_t v = 0; v < held_.size(); ++v)
            if (held_[v].note == bytes[1] && held_[v].channel == channel)
            {
                if (off)
                    held_[v].note = -1;
                out[0] = midiEvent(static_cast<int32_t>(v), time, bytes, size);
                return 1;
            }
        return 0;
    }
    out[0] = midiEvent(kEveryVoice, time, bytes, size);
    return 1;
}

bool VoiceAllocator::holding(int32_t voice) const
{
    return held_[static_cast<size_t>(voice)].note >= 0;
}

void VoiceAllocator::reset()
{
    std::fill(held_.begin(), held_.end(), Held{});
    next_ = 0;
}

} // namespace qv::engine
