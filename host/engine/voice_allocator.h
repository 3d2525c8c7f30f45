// Which voice of a voice section each MIDI message goes to. A note-on takes
// a voice, its note-off goes to the voice holding the note, and messages
// that concern the whole channel go to every voice.
//
// TEMPORARY: a plain round-robin stand-in with the final interface, so that
// the engine can be built and tested; the full allocator (stealing policies,
// sustain pedal, mono legato) replaces these two files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::engine
{

enum class StealMode
{
    Oldest,
    Lowest,
    Highest,
    Quietest
};

inline constexpr int32_t kMaxVoices = 128;

struct VoicePolicy
{
    int32_t voices = 8;
    StealMode steal = StealMode::Oldest;
    bool mono = false;
    bool legato = false;
};

inline constexpr int32_t kEveryVoice = -1;

struct VoiceEvent
{
    enum class Kind
    {
        Midi,
        ArmMonoReset
    };
    Kind kind = Kind::Midi;
    int32_t voice = 0; // or kEveryVoice
    int32_t time = 0;
    uint8_t bytes[3] = {};
    uint8_t size = 0;
};

class VoiceAllocator
{
public:
    static constexpr int kMaxEventsPerMessage = 8;
    // [main-thread] Reserves all its storage.
    explicit VoiceAllocator(const VoicePolicy& policy);
    // [block thread] Writes at most kMaxEventsPerMessage events for one
    // message to out and returns how many. Allocates nothing.
    int route(int32_t time, const uint8_t* bytes, size_t size, VoiceEvent* out);
    // Whether the voice holds a note.
    bool holding(int32_t voice) const;
    // Every voice free again.
    void reset();

private:
    struct Held
    {
        int32_t note = -1; // -1: free
        int32_t channel = 0;
    };
    VoicePolicy policy_;
    std::vector<Held> held_;
    int32_t next_ = 0;
};

} // namespace qv::engine
