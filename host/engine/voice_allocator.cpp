/*
 * Shares a voice section's incoming MIDI out among its voices. route decodes one message and sends
 * it to the right handler. A note-on takes the voice already holding that key, else the free voice
 * released longest ago, else a voice chosen by the steal mode. Note-offs, pressure, the sustain
 * pedal and all-off messages are matched to the voices holding their keys, and any other message
 * goes to every voice. One clock_ stamps both strikes and releases, so the two can be compared in
 * order. Mono policies branch to mono handlers with a single voice slot and a key list.
 */
#include "voice_allocator.h"

#include "error.h"
#include "pin_values.h"

#include <algorithm>
#include <string>

namespace qv::engine
{

namespace
{

constexpr uint8_t kKeyPressure = 0xA0;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr size_t kMaxKeys = 16 * 128; // every note on every channel

} // namespace

VoiceAllocator::VoiceAllocator(const VoicePolicy& policy) : policy_(policy)
{
    if (policy.voices < 1 || policy.voices > kMaxVoices)
        throw Error("a voice section has 1 to " + std::to_string(kMaxVoices) + " voices, not " +
                    std::to_string(policy.voices));
    // A mono section keeps a single voice slot whatever policy.voices says. Its key list reserves
    // room for every note on all 16 channels up front.
    voices_.resize(policy.mono ? 1 : static_cast<size_t>(policy.voices));
    if (policy.mono)
        keys_.reserve(kMaxKeys);
}

void VoiceAllocator::reset()
{
    // Clears every voice, all pedals and the key list, and restarts the clock at 0.
    std::fill(voices_.begin(), voices_.end(), Voice{});
    std::fill(std::begin(pedalDown_), std::end(pedalDown_), false);
    clock_ = 0;
    keys_.clear();
    sounding_ = false;
}

void VoiceAllocator::endBlock(int32_t frames)
{
    for (Voice& v : voices_)
    {
        // Moves each voice's frame marks back by the block's length so they are measured from the
        // next block's start. notBefore stops at 0 and endedAt at kLongAgo.
        v.notBefore = std::max(0, v.notBefore - frames);
        v.endedAt = std::max(kLongAgo, v.endedAt - frames);
    }
}

bool VoiceAllocator::holding(int32_t voice) const
{
    if (voice < 0 || voice >= voices())
        return false;
    return policy_.mono ? sounding_ : voices_[static_cast<size_t>(voice)].busy;
}

int VoiceAllocator::route(int32_t time, const uint8_t* bytes, size_t size, VoiceEvent* out)
{
    // Messages longer than 3 bytes, empty ones, and ones shorter than their status byte needs are
    // dropped with no events.
    if (size == 0 || size > 3)
        return 0;
    const size_t needed = midiMessageLength(bytes[0]); // 0: a data byte or system exclusive
    if (needed == 0 || size < needed)
        return 0;
    const uint8_t status = bytes[0];
    // For channel messages the kind is the status byte without its channel, so 0x93 becomes 0x90
    // on channel 3. System messages keep their whole status byte as the kind.
    const Message m{time,
                    bytes,
                    static_cast<uint8_t>(needed),
                    static_cast<uint8_t>(status < 0xF0 ? status & 0xF0 : status),
                    static_cast<uint8_t>(status & 0x0F),
                    needed > 1 ? bytes[1] : uint8_t{0},
                    needed > 2 ? bytes[2] : uint8_t{0}};
    Writer w(out, voices_);
    // A note-on with velocity 0 is not a strike: it falls through to the note-off handlers.
    if (m.kind == kNoteOn && m.data2 > 0)
        policy_.mono ? monoNoteOn(m, w) : routeNoteOn(m, w);
    else if (m.kind == kNoteOff || m.kind == kNoteOn)
        policy_.mono ? monoNoteOff(m, w) : routeNoteOff(m, w);
    else if (m.kind == kKeyPressure)
        routePressure(m, w);
    else if (m.kind == kControlChange && m.data1 == kSustainPedal)
        routePedal(m, w);
    else if (m.kind == kControlChange && (m.data1 == kAllSoundOff || m.data1 == kAllNotesOff))
        routeAllOff(m, w);
    else
        w.midi(kEveryVoice, time, bytes, m.size);
    return w.count();
}

// ---- poly mode --------------------------------------------------------------

// A note-off whose key went up under the pedal is kept until the pedal goes
// up; one for a key that is already up is dropped, as the pedal ends that
// note. True when the note-off goes no further now.
bool VoiceAllocator::keptByPedal(Ending& ending, const Message& m) const
{
    // A key whose ending is already held under the pedal drops this second note-off.
    if (ending.sustained)
        return true;
    if (!pedalDown_[m.channel])
        return false;
    ending.sustained = true;
    std::copy_n(m.bytes, m.size, ending.off);
    ending.size = m.size;
    return true;
}

void VoiceAllocator::routeNoteOn(const Message& m, Writer& w)
{
    // A repeated strike of a held key reuses that key's voice. That voice is busy, so it is sent a
    // made-up note-off before the new note-on.
    int32_t voice = voiceHolding(m.channel, m.data1);
    if (voice < 0)
        voice = freeVoice();
    if (voice < 0)
        voice = voiceToSteal();
    const Voice& v = voices_[static_cast<size_t>(voice)];
    // The old note is ended at the same time as the new one starts, so the voice's modules never
    // see two notes at once.
    if (v.busy)
        w.end(voice, m.time, madeUpEnding(v.channel, v.note, false));
    strike(voice, m, w);
}

void VoiceAllocator::routeNoteOff(const Message& m, Writer& w)
{
    const int32_t voice = voiceHolding(m.channel, m.data1);
    if (voice < 0)
        return;
    // While the pedal holds this channel, the note-off bytes are stored in the voice's ending and
    // the voice stays busy.
    if (keptByPedal(voices_[static_cast<size_t>(voice)].ending, m))
        return;
    w.midi(voice, m.time, m.bytes, m.size);
    release(voice);
}

void VoiceAllocator::routePressure(const Message& m, Writer& w)
{
    const int32_t voice = voiceWithKey(m.channel, m.data1);
    if (voice >= 0)
        w.midi(voice, m.time, m.bytes, m.size);
}

void VoiceAllocator::routePedal(const Message& m, Writer& w)
{
    w.midi(kEveryVoice, m.time, m.bytes, m.size);
    // Values of 64 and above count as down. Only a change from down to up sends the stored
    // endings.
    const bool down = m.data2 >= 64;
    const bool wasDown = pedalDown_[m.channel];
    pedalDown_[m.channel] = down;
    if (!down && wasDown)
        releaseChannel(m.channel, m.time, true, w);
}

// All notes off ends the channel's notes as if each key went up (the pedal
// still keeps them); all sound off ends them at once. Either way the voices
// become free, so that a stop does not leave them busy for good.
void VoiceAllocator::routeAllOff(const Message& m, Writer& w)
{
    w.midi(kEveryVoice, m.time, m.bytes, m.size);
    // With the pedal down, all-notes-off only marks the channel's notes as held, so the pedal's
    // release ends them. All sound off always ends them at once.
    if (m.data1 == kAllNotesOff && pedalDown_[m.channel])
        keepChannel(m.channel);
    else
        releaseChannel(m.channel, m.time, false, w);
}

void VoiceAllocator::keepChannel(uint8_t channel)
{
    for (Voice& v : voices_)
        if (v.busy && v.channel == channel && !v.ending.sustained)
            v.ending = madeUpEnding(channel, v.note, true);
    for (Key& k : keys_)
        if (k.channel == channel && !k.ending.sustained)
            k.ending = madeUpEnding(channel, k.note, true);
}

void VoiceAllocator::releaseChannel(uint8_t channel, int32_t time, bool sustainedOnly, Writer& w)
{
    if (policy_.mono)
    {
        monoReleaseChannel(channel, time, sustainedOnly, w);
        return;
    }
    for (int32_t voice = 0; voice < voices(); ++voice)
    {
        const Voice& v = voices_[static_cast<size_t>(voice)];
        if (!v.busy || v.channel != channel || (sustainedOnly && !v.ending.sustained))
            continue;
        // A voice held by the pedal ends with the note-off that was stored for it. Any other voice
        // ends with a made-up one at the default release velocity.
        w.end(voice, time, v.ending.sustained ? v.ending : madeUpEnding(channel, v.note, false));
        release(voice);
    }
}

VoiceAllocator::Ending VoiceAllocator::madeUpEnding(uint8_t channel, uint8_t note, bool sustained)
{
    return Ending{
        sustained, {static_cast<uint8_t>(kNoteOff | channel), note, kDefaultReleaseVelocity}, 3};
}

int32_t VoiceAllocator::voiceHolding(uint8_t channel, uint8_t note) const
{
    for (int32_t voice = 0; voice < voices(); ++voice)
    {
        const Voice& v = voices_[static_cast<size_t>(voice)];
        if (v.busy && v.channel == channel && v.note == note)
            return voice;
    }
    return -1;
}

// The voice sounding this note, in either mode; -1 when none does.
int32_t VoiceAllocator::voiceWithKey(uint8_t channel, uint8_t note) const
{
    if (!policy_.mono)
        return voiceHolding(channel, note);
    return sounding_ && current_.channel == channel && current_.note == note ? 0 : -1;
}

int32_t VoiceAllocator::freeVoice() const
{
    int32_t best = -1;
    for (int32_t voice = 0; voice < voices(); ++voice)
    {
        const Voice& v = voices_[static_cast<size_t>(voice)];
        // Picks the idle voice with the oldest release stamp. On equal stamps, such as all 0 after
        // reset, the strict comparison keeps the lowest index. -1 means every voice is busy.
        if (!v.busy && (best < 0 || v.released < voices_[static_cast<size_t>(best)].released))
            best = voice;
    }
    return best;
}

int32_t VoiceAllocator::voiceToSteal() const
{
    // A smaller key is stolen first; the note struck earlier breaks a tie.
    const auto key = [this](const Voice& v) -> int32_t
    {
        switch (policy_.steal)
        {
        case StealMode::Lowest:
            return v.note;
        case StealMode::Highest:
            return -static_cast<int32_t>(v.note);
        case StealMode::Quietest:
            // The softest strike is stolen first under Quietest. Oldest returns the same key for
            // every voice, so only the strike stamp decides.
            return v.velocity;
        case StealMode::Oldest:
            break;
        }
        return 0;
    };
    const auto before = [&](const Voice& a, const Voice& b)
    { return key(a) != key(b) ? key(a) < key(b) : a.struck < b.struck; };
    // Only called when no voice is free, so every candidate here is busy.
    return static_cast<int32_t>(std::min_element(voices_.begin(), voices_.end(), before) -
                                voices_.begin());
}

void VoiceAllocator::strike(int32_t voice, const Message& m, Writer& w)
{
    Voice& v = voices_[static_cast<size_t>(voice)];
    v.busy = true;
    // Clears any ending left from the voice's last note, so an old pedal hold cannot carry over to
    // the new one.
    v.ending = Ending{};
    v.channel = m.channel;
    v.note = m.data1;
    v.velocity = m.data2;
    v.struck = ++clock_;
    w.midi(voice, m.time, m.bytes, m.size);
}

void VoiceAllocator::release(int32_t voice)
{
    Voice& v = voices_[static_cast<size_t>(voice)];
    v.busy = false;
    v.ending = Ending{};
    // The release stamp lets freeVoice prefer the voice that has been silent longest.
    v.released = ++clock_;
}

} // namespace qv::engine
