// Mono mode: voice 0 sounds the latest key held. keys_ lists the keys down
// (or kept by the pedal) in the order struck, so the sounding note is always
// the last one, and a release falls back to the one before it.
#include "voice_allocator.h"

#include <algorithm>

namespace qv::engine
{

void VoiceAllocator::monoNoteOn(const Message& m, Writer& w)
{
    const Key key{m.channel, m.data1, m.data2, Ending{}};
    const bool phraseStarts = keys_.empty();
    const int32_t again = keyIndex(key.channel, key.note);
    if (again >= 0)
        removeKey(again);
    keys_.push_back(key); // within the reserve: each key is listed once
    if (phraseStarts)
    {
        w.armMonoReset(m.time);
        w.midi(0, m.time, m.bytes, m.size);
    }
    else if (current_.channel == key.channel && current_.note == key.note)
    {
        // The sounding note struck again: only a new gate can be heard.
        w.end(0, m.time, madeUpEnding(key.channel, key.note, false));
        w.midi(0, m.time, m.bytes, m.size);
    }
    else
    {
        monoChange(key, madeUpEnding(current_.channel, current_.note, false), m.time, w);
    }
    current_ = key;
    sounding_ = true;
}

void VoiceAllocator::monoNoteOff(const Message& m, Writer& w)
{
    const int32_t index = keyIndex(m.channel, m.data1);
    if (index < 0)
        return;
    if (keptByPedal(keys_[static_cast<size_t>(index)].ending, m))
        return;
    const bool wasSounding = index + 1 == static_cast<int32_t>(keys_.size());
    removeKey(index);
    if (!wasSounding)
        return;
    if (keys_.empty())
    {
        w.midi(0, m.time, m.bytes, m.size);
        sounding_ = false;
        return;
    }
    monoChange(keys_.back(), Ending{false, {m.bytes[0], m.bytes[1], m.bytes[2]}, m.size}, m.time,
               w);
}

// The channel's keys go up: those the pedal kept, or all of them. When the
// sounding one goes, the voice returns to the latest key left, or falls
// silent.
void VoiceAllocator::monoReleaseChannel(uint8_t channel, int32_t time, bool sustainedOnly,
                                        Writer& w)
{
    if (keys_.empty())
        return;
    const Key sounding = keys_.back();
    std::erase_if(keys_, [&](const Key& k)
                  { return k.channel == channel && (k.ending.sustained || !sustainedOnly); });
    if (!keys_.empty() && keys_.back().channel == sounding.channel &&
        keys_.back().note == sounding.note)
        return; // the sounding key is still down
    const Ending off = sounding.ending.sustained
                           ? sounding.ending
                           : madeUpEnding(sounding.channel, sounding.note, false);
    if (keys_.empty())
    {
        w.end(0, time, off);
        sounding_ = false;
        return;
    }
    monoChange(keys_.back(), off, time, w);
}

// Voice 0 moves from the sounding note to `to`: with legato the new note-on
// comes first, so that the old gate never closes; otherwise the old note ends
// first and the new one strikes afresh.
void VoiceAllocator::monoChange(const Key& to, const Ending& off, int32_t time, Writer& w)
{
    const uint8_t on[3] = {static_cast<uint8_t>(kNoteOn | to.channel), to.note, to.velocity};
    if (policy_.legato)
    {
        w.midi(0, time, on, 3);
        w.end(0, time, off);
    }
    else
    {
        w.end(0, time, off);
        w.midi(0, time, on, 3);
    }
    current_ = to;
}

int32_t VoiceAllocator::keyIndex(uint8_t channel, uint8_t note) const
{
    const auto found =
        std::find_if(keys_.begin(), keys_.end(),
                     [&](const Key& k) { return k.channel == channel && k.note == note; });
    return found == keys_.end() ? -1 : static_cast<int32_t>(found - keys_.begin());
}

void VoiceAllocator::removeKey(int32_t index)
{
    keys_.erase(keys_.begin() + index);
}

} // namespace qv::engine
