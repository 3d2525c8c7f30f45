// Which voice of a voice section hears which MIDI message: note-ons take a
// free voice or steal one, note-offs and key pressure follow their note,
// everything else reaches every voice; the sustain pedal holds note-offs,
// and mono mode plays one voice with last-note priority and legato.
//
// The engine calls route for each message its voice section's MIDI source
// sends, in order, and delivers the events it returns to the voices' copies
// of the section. All storage is reserved when the allocator is made, so the
// block thread routes without allocating.
//
// Choices the rules leave open, made here:
// - A note struck again while a voice still holds it on the same channel
//   (sounding, or kept by the pedal) retriggers that voice, as a piano
//   strikes the same string again: a note-off for it, then the new note-on.
//   So a note and channel sound on one voice at most, and every note-off
//   finds the one voice it belongs to.
// - The pedal holds the notes of its own channel only, as a keyboard's pedal
//   does on a multitimbral instrument.
// - A voice's gate must fall and rise again for a new note to attack: a
//   note-on given to a voice at the sample where its last note ended (a
//   stolen voice, a retriggered note, a non-legato mono change of note, or
//   a note-off and the next note on one sample) goes one sample later, the
//   smallest gap every module that reads a gate sees. What follows for that
//   voice keeps its order behind it. A note-on pushed past the block's end
//   belongs to the next block's first sample: the caller carries it over.
// - A note-off the allocator makes up (for a stolen voice, a mono change of
//   note, a retrigger) is 8n kk 40: release velocity 64, what MIDI takes when
//   a keyboard senses none. A note-off that came in, at once or held by the
//   pedal, reaches its voice as it was received.
// - In mono mode the pedal keeps released keys in the held list until it
//   goes up: the sounding note stays while it is down, and a key released
//   under it is still one to return to.
// - All notes off (controller 123) ends every note of its channel as if its
//   key went up, the pedal still keeping them; all sound off (120) ends them
//   at once. Both reach every voice too, and free the voices they end, so
//   that a stop does not leave voices busy with notes that will never end.
// - A message longer than three bytes (system exclusive) is not routed: a
//   voice event carries three bytes at most. A message shorter than its
//   status needs, or without a status byte, is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::engine
{

enum class StealMode
{
    Oldest,   // the note struck longest ago
    Lowest,   // the lowest note (ties: the oldest)
    Highest,  // the highest note (ties: the oldest)
    Quietest, // the lowest velocity (ties: the oldest)
};

inline constexpr int32_t kMaxVoices = 128;

struct VoicePolicy
{
    int32_t voices = 8; // 1 .. kMaxVoices; mono mode uses voice 0 only
    StealMode steal = StealMode::Oldest;
    bool mono = false;   // one voice, last-note priority
    bool legato = false; // mono: a new note while one is held does not retrigger
};

inline constexpr int32_t kEveryVoice = -1;

// What one voice (or every voice) gets because of one incoming message.
struct VoiceEvent
{
    enum class Kind
    {
        Midi,
        // Mono mode, before the note-on that starts a phrase: the voice's
        // older-interface modules get ModuleInstance::armMonoReset.
        ArmMonoReset,
    };
    Kind kind = Kind::Midi;
    int32_t voice = 0; // 0 .. voices-1, or kEveryVoice
    int32_t time = 0;  // the sample within the block, as given to route
    uint8_t bytes[3] = {};
    uint8_t size = 0; // 1 .. 3 for Midi, 0 for ArmMonoReset
};

class VoiceAllocator
{
public:
    // The most one message makes: a pedal going up (or all notes off) ends
    // the note of every voice at once, after the message itself reaches
    // every voice.
    static constexpr int kMaxEventsPerMessage = kMaxVoices + 1;

    // [main-thread] Reserves all storage. Throws Error when policy.voices is
    // outside 1 .. kMaxVoices.
    explicit VoiceAllocator(const VoicePolicy& policy);

    // [block thread] Routes one whole MIDI message (status + data bytes) that
    // arrives at `time`; writes at most kMaxEventsPerMessage events to out,
    // in the order the voices must take them, and returns how many.
    // Allocates nothing, locks nothing.
    int route(int32_t time, const uint8_t* bytes, size_t size, VoiceEvent* out);
    // [block thread] After every block, whatever it routed: the gaps that
    // route keeps count in samples from the next block's start.
    void endBlock(int32_t frames);
    // [block thread] Whether the voice holds a note (sounding or sustained).
    bool holding(int32_t voice) const;
    // [block thread] Forget every note (all voices free, as if never used;
    // the pedal up), e.g. on a stop. Sends nothing: the caller silences the
    // voices itself.
    void reset();

    // [any thread] How many voices the section needs: policy.voices, or 1 in
    // mono mode.
    int32_t voices() const { return static_cast<int32_t>(voices_.size()); }
    const VoicePolicy& policy() const { return policy_; }

private:
    // How a note ends: its note-off, and whether the pedal keeps it back.
    struct Ending
    {
        bool sustained = false; // the key is up; the pedal keeps the note
        uint8_t off[3] = {};
        uint8_t size = 0;
    };
    struct Voice
    {
        bool busy = false; // holds a note, sounding or kept by the pedal
        Ending ending;
        uint8_t channel = 0;
        uint8_t note = 0;
        uint8_t velocity = 0;
        uint64_t struck = 0;   // when its note began (the stealing order)
        uint64_t released = 0; // when it became free; 0: never used
        // In the block's samples: where its last note-off went, and the
        // earliest sample its next event may take (order is kept).
        int32_t endedAt = kLongAgo;
        int32_t notBefore = 0;
    };
    static constexpr int32_t kLongAgo = -(1 << 30);
    // A key down in mono mode, in the order struck.
    struct Key
    {
        uint8_t channel = 0;
        uint8_t note = 0;
        uint8_t velocity = 0;
        Ending ending;
    };
    static constexpr uint8_t kNoteOff = 0x80;
    static constexpr uint8_t kNoteOn = 0x90;
    // What a note-off made up here carries: what MIDI takes when a keyboard
    // senses no release velocity.
    static constexpr uint8_t kDefaultReleaseVelocity = 64;

    // One incoming message, taken apart.
    struct Message
    {
        int32_t time;
        const uint8_t* bytes;
        uint8_t size;
        uint8_t kind;    // status & F0, or the whole status for system messages
        uint8_t channel; // 0 .. 15 for channel messages
        uint8_t data1;
        uint8_t data2;
    };

    // Fills the caller's events in order.
    class Writer
    {
    public:
        Writer(VoiceEvent* out, std::vector<Voice>& voices) : out_(out), voices_(voices) {}
        int count() const { return count_; }

        void midi(int32_t voice, int32_t time, const uint8_t* bytes, uint8_t size)
        {
            if (voice != kEveryVoice)
                time = keepGate(voices_[static_cast<size_t>(voice)], time, bytes, size);
            VoiceEvent& e = out_[count_++];
            e = VoiceEvent{};
            e.voice = voice;
            e.time = time;
            std::copy_n(bytes, size, e.bytes);
            e.size = size;
        }
        void end(int32_t voice, int32_t time, const Ending& ending)
        {
            midi(voice, time, ending.off, ending.size);
        }
        void armMonoReset(int32_t time)
        {
            VoiceEvent& e = out_[count_++];
            e = VoiceEvent{};
            e.kind = VoiceEvent::Kind::ArmMonoReset;
            e.time = time;
        }

    private:
        // The sample a voice's event goes to: a note-on a sample after the
        // voice's last note-off, and nothing before what came first.
        static int32_t keepGate(Voice& v, int32_t time, const uint8_t* bytes, uint8_t size)
        {
            const uint8_t kind = bytes[0] & 0xF0;
            const bool on = kind == kNoteOn && size == 3 && bytes[2] > 0;
            time = std::max(time, v.notBefore);
            if (on)
                time = std::max(time, v.endedAt + 1);
            else if (kind == kNoteOff || kind == kNoteOn)
                v.endedAt = time;
            v.notBefore = time;
            return time;
        }

        VoiceEvent* out_;
        std::vector<Voice>& voices_;
        int count_ = 0;
    };

    bool keptByPedal(Ending& ending, const Message& m) const;
    void routeNoteOn(const Message& m, Writer& w);
    void routeNoteOff(const Message& m, Writer& w);
    void routePressure(const Message& m, Writer& w);
    void routePedal(const Message& m, Writer& w);
    void routeAllOff(const Message& m, Writer& w);
    void keepChannel(uint8_t channel);
    void releaseChannel(uint8_t channel, int32_t time, bool sustainedOnly, Writer& w);
    static Ending madeUpEnding(uint8_t channel, uint8_t note, bool sustained);
    int32_t voiceHolding(uint8_t channel, uint8_t note) const;
    int32_t voiceWithKey(uint8_t channel, uint8_t note) const;
    int32_t freeVoice() const;
    int32_t voiceToSteal() const;
    void strike(int32_t voice, const Message& m, Writer& w);
    void release(int32_t voice);

    void monoNoteOn(const Message& m, Writer& w);
    void monoNoteOff(const Message& m, Writer& w);
    void monoReleaseChannel(uint8_t channel, int32_t time, bool sustainedOnly, Writer& w);
    void monoChange(const Key& to, const Ending& off, int32_t time, Writer& w);
    int32_t keyIndex(uint8_t channel, uint8_t note) const;
    void removeKey(int32_t index);

    VoicePolicy policy_;
    std::vector<Voice> voices_;
    bool pedalDown_[16] = {};
    uint64_t clock_ = 0; // counts strikes and releases
    // Mono mode: the keys held (or kept by the pedal), latest last, and the
    // note voice 0 sounds.
    std::vector<Key> keys_;
    bool sounding_ = false;
    Key current_;
};

} // namespace qv::engine
