// The voice allocator as the engine drives it: message after message in, the
// events each voice takes out. Each case is a short performance and the
// events the allocation rules call for, written out by hand from the rules
// (among them: a note-on given to a voice on the sample its last note ended
// comes a sample later, and what follows for that voice keeps its order).
#include "alloc_counter.h"
#include "error.h"
#include "voice_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using qv::engine::kEveryVoice;
using qv::engine::StealMode;
using qv::engine::VoiceAllocator;
using qv::engine::VoiceEvent;
using qv::engine::VoicePolicy;

// One incoming MIDI message, routed at its sample time.
struct In
{
    int32_t time;
    std::vector<uint8_t> bytes;
};

// "v2 t5 90 3C 64", "all t0 B0 40 7F", "arm v0 t5".
std::string describe(const VoiceEvent& e)
{
    // 64 characters hold either the "arm" line or one " %02X" byte at a time.
    char text[64];
    // An arm event carries no bytes, only its voice and time.
    if (e.kind == VoiceEvent::Kind::ArmMonoReset)
    {
        std::snprintf(text, sizeof text, "arm v%d t%d", e.voice, e.time);
        return text;
    }
    // Events for kEveryVoice print as "all", per-voice events as "v" plus the index.
    std::string out = e.voice == kEveryVoice ? "all" : "v" + std::to_string(e.voice);
    out += " t" + std::to_string(e.time);
    // Only the first e.size bytes count; each byte prints as two uppercase hex digits, e.g. note
    // 60 as 3C and velocity 100 as 64.
    for (int i = 0; i < e.size; ++i)
    {
        std::snprintf(text, sizeof text, " %02X", e.bytes[i]);
        out += text;
    }
    return out;
}

// Routes every message in order through one allocator, so state carries from message to message,
// and concatenates what each route call writes.
std::vector<std::string> play(VoiceAllocator& allocator, const std::vector<In>& input)
{
    std::vector<std::string> out;
    // Reused for each message: route writes at most kMaxEventsPerMessage events and returns how
    // many it wrote.
    std::array<VoiceEvent, VoiceAllocator::kMaxEventsPerMessage> events;
    for (const In& in : input)
    {
        const int n = allocator.route(in.time, in.bytes.data(), in.bytes.size(), events.data());
        for (int i = 0; i < n; ++i)
            out.push_back(describe(events[static_cast<size_t>(i)]));
    }
    return out;
}

struct Case
{
    const char* name;
    VoicePolicy policy;
    std::vector<In> input;
    std::vector<std::string> expected;
};

// Each case gets a fresh allocator, so no voice, pedal or phrase state leaks from one case into
// the next.
void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceAllocator allocator(c.policy);
        EXPECT_EQ(play(allocator, c.input), c.expected);
    }
}

// The last two fields are mono and legato, as mono() sets them; both are off for polyphony.
VoicePolicy poly(int32_t voices, StealMode steal = StealMode::Oldest)
{
    return VoicePolicy{voices, steal, false, false};
}

// Eight voices are asked for, yet a mono allocator reports one voice (see voices() below).
VoicePolicy mono(bool legato)
{
    return VoicePolicy{8, StealMode::Oldest, true, legato};
}

// Trace of the first case: 60 takes v0 and 64 takes v1; 60 ends v0 at t2. 67 and 72 then take the
// unused v2 and v3 before v0 is reused. 67 ends v2 at t5, so 74 takes v0 (released at t2, longer
// ago) and 76 takes v2.
TEST(VoiceAllocatorTest, NoteOnsTakeTheVoiceReleasedLongestAgo)
{
    runCases({
        {"unused voices first, lowest index first; then the one released longest ago",
         poly(4),
         {{0, {0x90, 60, 100}},
          {1, {0x90, 64, 100}},
          {2, {0x80, 60, 64}},
          {3, {0x90, 67, 100}},
          {4, {0x90, 72, 100}},
          {5, {0x80, 67, 0}},
          {6, {0x90, 74, 90}},
          {7, {0x90, 76, 90}}},
         {"v0 t0 90 3C 64", "v1 t1 90 40 64", "v0 t2 80 3C 40", "v2 t3 90 43 64", "v3 t4 90 48 64",
          "v2 t5 80 43 00", "v0 t6 90 4A 5A", "v2 t7 90 4C 5A"}},
        {"a note-on of velocity 0 is a note-off",
         poly(2),
         {{0, {0x90, 60, 100}}, {3, {0x90, 60, 0}}, {4, {0x90, 62, 100}}},
         {"v0 t0 90 3C 64", "v0 t3 90 3C 00", "v1 t4 90 3E 64"}},
    });
}

// In the dropped case only the note-on at t0 and the note-off at t4 match a sounding voice. The
// off of 61, the channel-1 off, the pressure on 62, the repeated off at t5 and the pressure after
// it all find no voice.
TEST(VoiceAllocatorTest, NoteOffsAndKeyPressureFollowTheirNoteAndChannel)
{
    runCases({
        {"one note on two channels takes two voices; each off finds its own",
         poly(4),
         {{0, {0x90, 60, 100}},
          {1, {0x91, 60, 100}},
          {2, {0xA1, 60, 30}},
          {3, {0x81, 60, 64}},
          {4, {0xA0, 60, 20}},
          {5, {0x80, 60, 64}}},
         {"v0 t0 90 3C 64", "v1 t1 91 3C 64", "v1 t2 A1 3C 1E", "v1 t3 81 3C 40", "v0 t4 A0 3C 14",
          "v0 t5 80 3C 40"}},
        {"no voice holds it: dropped",
         poly(4),
         {{0, {0x90, 60, 100}},
          {1, {0x80, 61, 64}},
          {2, {0x81, 60, 64}},
          {3, {0xA0, 62, 10}},
          {4, {0x80, 60, 64}},
          {5, {0x80, 60, 64}},
          {6, {0xA0, 60, 10}}},
         {"v0 t0 90 3C 64", "v0 t4 80 3C 40"}},
        {"a note struck again while its voice holds it retriggers that voice",
         poly(4),
         {{0, {0x90, 60, 100}}, {1, {0x90, 62, 100}}, {2, {0x90, 60, 50}}, {3, {0x80, 60, 64}}},
         {"v0 t0 90 3C 64", "v1 t1 90 3E 64", "v0 t2 80 3C 40", "v0 t3 90 3C 32",
          "v0 t3 80 3C 40"}},
    });
}

// Every status except note-on, note-off and key pressure goes to all voices. Status-less data,
// short messages and system exclusive, even the two-byte F0 F7, produce nothing.
TEST(VoiceAllocatorTest, ChannelAndSystemMessagesReachEveryVoice)
{
    runCases({
        {"control change, pitch bend, channel pressure, program change, system",
         poly(4),
         {{0, {0xB0, 1, 64}},
          {1, {0xE3, 0x00, 0x40}},
          {2, {0xD0, 0x30}},
          {3, {0xC5, 0x07}},
          {4, {0xF8}},
          {5, {0xF2, 0x10, 0x02}},
          {6, {0xFC}}},
         {"all t0 B0 01 40", "all t1 E3 00 40", "all t2 D0 30", "all t3 C5 07", "all t4 F8",
          "all t5 F2 10 02", "all t6 FC"}},
        {"malformed or too long for a voice event: dropped",
         poly(4),
         {{0, {}},
          {1, {0x3C, 0x40}},
          {2, {0x90, 60}},
          {3, {0xB0, 7}},
          {4, {0xF0, 0x7E, 0x7F, 0xF7}},
          {5, {0xF0, 0xF7}}},
         {}},
        {"extra bytes after a complete message are not passed on",
         poly(4),
         {{0, {0xC0, 5, 9}}},
         {"all t0 C0 05"}},
    });
}

// At t9 all four voices are busy, so 72 steals: oldest takes v0 (struck t0), lowest v1 (60),
// highest v2 (67), quietest v3 (velocity 20). The stolen voice ends at t9 with velocity 40 hex,
// and the new note starts a sample later, at t10.
TEST(VoiceAllocatorTest, WhenEveryVoiceIsBusyThePolicyChoosesTheVoiceToSteal)
{
    // Four voices: 64 loud, 60 softer, 67, 62 the quietest, in that order.
    const std::vector<In> chord = {{0, {0x90, 64, 100}},
                                   {1, {0x90, 60, 80}},
                                   {2, {0x90, 67, 90}},
                                   {3, {0x90, 62, 20}},
                                   {9, {0x90, 72, 70}}};
    const std::vector<std::string> struck = {"v0 t0 90 40 64", "v1 t1 90 3C 50", "v2 t2 90 43 5A",
                                             "v3 t3 90 3E 14"};
    // Builds a case from the four struck notes plus the expected steal pair, the ending and then
    // the new note.
    const auto steals =
        [&](const char* name, StealMode mode, const std::string& off, const std::string& on)
    {
        auto expected = struck;
        expected.push_back(off);
        expected.push_back(on);
        return Case{name, poly(4, mode), chord, expected};
    };
    runCases({
        steals("oldest", StealMode::Oldest, "v0 t9 80 40 40", "v0 t10 90 48 46"),
        steals("lowest", StealMode::Lowest, "v1 t9 80 3C 40", "v1 t10 90 48 46"),
        steals("highest", StealMode::Highest, "v2 t9 80 43 40", "v2 t10 90 48 46"),
        steals("quietest", StealMode::Quietest, "v3 t9 80 3E 40", "v3 t10 90 48 46"),
    });
}

// Both voices hold note 60 at velocity 100, so pitch and loudness tie; the note struck at t1 is
// older than the one at t3, so voice 1 ends with status 80 and the new note sounds at t5.
TEST(VoiceAllocatorTest, StealingTiesGoToTheOldestNote)
{
    // Voice 1 holds the older 60 (channel 1), voice 0 the newer (channel 3):
    // every policy sees a tie and takes voice 1, whose note-off keeps its
    // own channel.
    const std::vector<In> tie = {{0, {0x90, 50, 100}},
                                 {1, {0x90, 60, 100}},
                                 {2, {0x80, 50, 64}},
                                 {3, {0x92, 60, 100}},
                                 {4, {0x90, 70, 100}}};
    const std::vector<std::string> expected = {"v0 t0 90 32 64", "v1 t1 90 3C 64",
                                               "v0 t2 80 32 40", "v0 t3 92 3C 64",
                                               "v1 t4 80 3C 40", "v1 t5 90 46 64"};
    for (StealMode mode :
         {StealMode::Oldest, StealMode::Lowest, StealMode::Highest, StealMode::Quietest})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        VoiceAllocator allocator(poly(2, mode));
        EXPECT_EQ(play(allocator, tie), expected);
    }
}

// First case: the off of 60 at t3 and the velocity-0 on of 64 at t4 are held, and 67 needs a third
// voice. At t6 the pedal message goes out first, then the held messages in received order with
// their own bytes (velocity 1E, status 90).
TEST(VoiceAllocatorTest, TheSustainPedalHoldsNoteOffsUntilItGoesUp)
{
    runCases({
        {"held offs go out at pedal-up, as received, after the pedal message",
         poly(4),
         {{0, {0xB0, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0x90, 64, 100}},
          {3, {0x80, 60, 30}},
          {4, {0x90, 64, 0}},
          {5, {0x90, 67, 100}},
          {6, {0xB0, 64, 0}},
          {7, {0x80, 67, 64}}},
         {"all t0 B0 40 7F", "v0 t1 90 3C 64", "v1 t2 90 40 64", "v2 t5 90 43 64",
          "all t6 B0 40 00", "v0 t6 80 3C 1E", "v1 t6 90 40 00", "v2 t7 80 43 40"}},
        {"64 is down and 63 is up",
         poly(4),
         {{0, {0xB0, 64, 64}}, {1, {0x90, 60, 100}}, {2, {0x80, 60, 64}}, {3, {0xB0, 64, 63}}},
         {"all t0 B0 40 40", "v0 t1 90 3C 64", "all t3 B0 40 3F", "v0 t3 80 3C 40"}},
        {"a sustained voice stays busy: the next note takes another",
         poly(2),
         {{0, {0xB0, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0x80, 60, 64}},
          {3, {0x90, 62, 100}},
          {4, {0x90, 64, 100}}},
         {"all t0 B0 40 7F", "v0 t1 90 3C 64", "v1 t3 90 3E 64", "v0 t4 80 3C 40",
          "v0 t5 90 40 64"}},
        {"a note struck again under the pedal retriggers its voice, which then waits for its "
         "key",
         poly(4),
         {{0, {0xB0, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0x80, 60, 64}},
          {3, {0x90, 60, 90}},
          {4, {0xB0, 64, 0}},
          {5, {0x80, 60, 64}}},
         {"all t0 B0 40 7F", "v0 t1 90 3C 64", "v0 t3 80 3C 40", "v0 t4 90 3C 5A",
          "all t4 B0 40 00", "v0 t5 80 3C 40"}},
        {"the pedal holds its own channel only",
         poly(4),
         {{0, {0xB1, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0x80, 60, 64}},
          {3, {0x91, 62, 100}},
          {4, {0x81, 62, 64}},
          {5, {0xB1, 64, 0}}},
         {"all t0 B1 40 7F", "v0 t1 90 3C 64", "v0 t2 80 3C 40", "v1 t3 91 3E 64",
          "all t5 B1 40 00", "v1 t5 81 3E 40"}},
        {"a pedal that goes down twice or up while up releases nothing more",
         poly(4),
         {{0, {0xB0, 64, 0}},
          {1, {0xB0, 64, 127}},
          {2, {0x90, 60, 100}},
          {3, {0x80, 60, 64}},
          {4, {0xB0, 64, 100}},
          {5, {0xB0, 64, 0}},
          {6, {0xB0, 64, 0}}},
         {"all t0 B0 40 00", "all t1 B0 40 7F", "v0 t2 90 3C 64", "all t4 B0 40 64",
          "all t5 B0 40 00", "v0 t5 80 3C 40", "all t6 B0 40 00"}},
    });
}

// A note-on pushed past the block's last sample opens the next block (the
// engine carries it over); the gap and the order count on from there.
TEST(VoiceAllocatorTest, TheGapBeforeANewNoteCarriesIntoTheNextBlock)
{
    VoiceAllocator allocator(poly(1));
    play(allocator, {{10, {0x90, 60, 100}}});
    EXPECT_EQ(play(allocator, {{63, {0x90, 62, 100}}}),
              (std::vector<std::string>{"v0 t63 80 3C 40", "v0 t64 90 3E 64"}));
    allocator.endBlock(64);
    EXPECT_EQ(play(allocator, {{0, {0x80, 62, 0}}, {0, {0x90, 64, 100}}, {5, {0x90, 65, 100}}}),
              (std::vector<std::string>{"v0 t0 80 3E 00", "v0 t1 90 40 64", "v0 t5 80 40 40",
                                        "v0 t6 90 41 64"}));
}

// All notes off (7B) reaches every voice and ends the channel-0 notes on v0 and v2 at t3; v1's
// channel-1 note keeps sounding. Under the pedal, 7B waits for pedal-up, but all sound off (78)
// ends v1 at once. In mono, 7B ends the phrase, so 62 arms the reset again.
TEST(VoiceAllocatorTest, AllNotesOffAndAllSoundOffFreeTheirChannel)
{
    runCases({
        {"all notes off ends each note of its channel; the voices are free again",
         poly(4),
         {{0, {0x90, 60, 100}},
          {1, {0x91, 62, 100}},
          {2, {0x90, 64, 100}},
          {3, {0xB0, 123, 0}},
          {4, {0x90, 65, 100}},
          {5, {0x90, 67, 100}},
          {6, {0x81, 62, 64}}},
         {"v0 t0 90 3C 64", "v1 t1 91 3E 64", "v2 t2 90 40 64", "all t3 B0 7B 00", "v0 t3 80 3C 40",
          "v2 t3 80 40 40", "v3 t4 90 41 64", "v0 t5 90 43 64", "v1 t6 81 3E 40"}},
        {"under the pedal, all notes off waits for it and all sound off does not",
         poly(4),
         {{0, {0xB0, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0xB0, 123, 0}},
          {3, {0xB0, 64, 0}},
          {4, {0xB0, 64, 127}},
          {5, {0x90, 62, 100}},
          {6, {0xB0, 120, 0}}},
         {"all t0 B0 40 7F", "v0 t1 90 3C 64", "all t2 B0 7B 00", "all t3 B0 40 00",
          "v0 t3 80 3C 40", "all t4 B0 40 7F", "v1 t5 90 3E 64", "all t6 B0 78 00",
          "v1 t6 80 3E 40"}},
        {"mono: every key goes up, the next note starts a phrase",
         mono(true),
         {{0, {0x90, 60, 100}}, {1, {0x90, 64, 100}}, {2, {0xB0, 123, 0}}, {3, {0x90, 62, 100}}},
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 90 40 64", "v0 t1 80 3C 40", "all t2 B0 7B 00",
          "v0 t2 80 40 40", "arm v0 t3", "v0 t3 90 3E 64"}},
    });
}

// With every voice struck and released under the pedal, one pedal-up must emit its own message
// plus 128 note-offs, so a single route call writes 129 events. The counts here assume kMaxVoices
// is 128.
TEST(VoiceAllocatorTest, APedalUpReleasesEveryVoiceItHeldInOneMessage)
{
    VoicePolicy policy = poly(qv::engine::kMaxVoices);
    VoiceAllocator allocator(policy);
    std::vector<In> input = {{0, {0xB0, 64, 127}}};
    std::vector<std::string> expected = {"all t0 B0 40 7F"};
    for (int i = 0; i < qv::engine::kMaxVoices; ++i)
    {
        const auto note = static_cast<uint8_t>(i);
        // Key i lands on voice i because unused voices are taken lowest index first.
        input.push_back({1, {0x90, note, 100}});
        input.push_back({2, {0x80, note, 64}});
    }
    input.push_back({3, {0xB0, 64, 0}});
    const auto events = play(allocator, input);
    ASSERT_EQ(events.size(), 1u + 128u + 1u + 128u);
    // Index 0 is the pedal-down, 1..128 are the note-ons (the offs at t2 are held), 129 is the
    // pedal-up, and 130 onward are the released offs in voice order.
    EXPECT_EQ(events[129], "all t3 B0 40 00");
    for (int i = 0; i < qv::engine::kMaxVoices; ++i)
    {
        char off[32];
        std::snprintf(off, sizeof off, "v%d t3 80 %02X 40", i, i);
        EXPECT_EQ(events[static_cast<size_t>(130 + i)], off);
        EXPECT_FALSE(allocator.holding(i));
    }
}

// Retrigger: the new key's voice ends at t1, so 64 starts at t2; releasing it returns to 60 at t3
// with 60's own velocity 64 hex. Legato: the new note-on precedes the old note-off on the same
// sample, with no gap. Key pressure on a key that is not sounding is dropped.
TEST(VoiceAllocatorTest, MonoPlaysTheLatestKeyAndReturnsToTheOneBeforeIt)
{
    // 60, then 64 over it, then 64 released (back to 60), then 60 released.
    const std::vector<In> trill = {
        {0, {0x90, 60, 100}}, {1, {0x90, 64, 90}}, {2, {0x80, 64, 64}}, {3, {0x80, 60, 50}}};
    runCases({
        {"retrigger: the old note ends before the new one",
         mono(false),
         trill,
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 80 3C 40", "v0 t2 90 40 5A", "v0 t2 80 40 40",
          "v0 t3 90 3C 64", "v0 t3 80 3C 32"}},
        {"legato: the new note begins before the old one ends",
         mono(true),
         trill,
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 90 40 5A", "v0 t1 80 3C 40", "v0 t2 90 3C 64",
          "v0 t2 80 40 40", "v0 t3 80 3C 32"}},
        {"releasing a key that does not sound changes nothing",
         mono(false),
         {{0, {0x90, 60, 100}}, {1, {0x90, 64, 100}}, {2, {0x80, 60, 64}}, {3, {0x80, 64, 64}}},
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 80 3C 40", "v0 t2 90 40 64", "v0 t3 80 40 40"}},
        {"the most recent held key comes back, not the first",
         mono(true),
         {{0, {0x90, 60, 100}}, {1, {0x90, 64, 100}}, {2, {0x90, 67, 100}}, {3, {0x80, 67, 64}}},
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 90 40 64", "v0 t1 80 3C 40", "v0 t2 90 43 64",
          "v0 t2 80 40 40", "v0 t3 90 40 64", "v0 t3 80 43 40"}},
        {"a new phrase after every key is up arms the reset again",
         mono(true),
         {{0, {0x90, 60, 100}}, {1, {0x80, 60, 64}}, {2, {0x90, 62, 100}}},
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 80 3C 40", "arm v0 t2", "v0 t2 90 3E 64"}},
        {"the sounding key struck again retriggers even under legato",
         mono(true),
         {{0, {0x90, 60, 100}}, {1, {0x90, 60, 80}}},
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 80 3C 40", "v0 t2 90 3C 50"}},
        {"key pressure reaches the sounding note only; controls reach every voice",
         mono(false),
         {{0, {0x90, 60, 100}},
          {1, {0x90, 64, 100}},
          {2, {0xA0, 60, 5}},
          {3, {0xA0, 64, 6}},
          {4, {0xE0, 0, 0x50}}},
         {"arm v0 t0", "v0 t0 90 3C 64", "v0 t1 80 3C 40", "v0 t2 90 40 64", "v0 t3 A0 40 06",
          "all t4 E0 00 50"}},
    });
}

// A key released under the pedal keeps the phrase open, so 64 is not armed. At pedal-up the held
// off keeps its velocity (14 hex). Returning to 60 comes a sample later because the voice just
// ended, and a held velocity-0 on goes out as the bytes 90 3C 00.
TEST(VoiceAllocatorTest, MonoUnderThePedal)
{
    runCases({
        {"a key released under the pedal keeps sounding; the next note is no new phrase",
         mono(true),
         {{0, {0xB0, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0x80, 60, 64}},
          {3, {0x90, 64, 100}},
          {4, {0xB0, 64, 0}},
          {5, {0x80, 64, 64}}},
         {"all t0 B0 40 7F", "arm v0 t1", "v0 t1 90 3C 64", "v0 t3 90 40 64", "v0 t3 80 3C 40",
          "all t4 B0 40 00", "v0 t5 80 40 40"}},
        {"pedal-up of the sounding note returns to a key still down",
         mono(false),
         {{0, {0xB0, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0x90, 64, 100}},
          {3, {0x80, 64, 20}},
          {4, {0xB0, 64, 0}}},
         {"all t0 B0 40 7F", "arm v0 t1", "v0 t1 90 3C 64", "v0 t2 80 3C 40", "v0 t3 90 40 64",
          "all t4 B0 40 00", "v0 t4 80 40 14", "v0 t5 90 3C 64"}},
        {"pedal-up with nothing left down ends the note as its key-off said",
         mono(false),
         {{0, {0xB0, 64, 127}},
          {1, {0x90, 60, 100}},
          {2, {0x90, 60, 0}},
          {3, {0xB0, 64, 0}},
          {4, {0x90, 62, 100}}},
         {"all t0 B0 40 7F", "arm v0 t1", "v0 t1 90 3C 64", "all t3 B0 40 00", "v0 t3 90 3C 00",
          "arm v0 t4", "v0 t4 90 3E 64"}},
    });
}

// Pedal down, then 60 and 62 released: both voices are still held. Voice 3 lies past the three
// voices and kEveryVoice is no voice, so both report false.
TEST(VoiceAllocatorTest, HoldingFollowsTheNotesAndResetFreesEveryVoice)
{
    VoiceAllocator allocator(poly(3));
    play(allocator, {{0, {0xB0, 64, 127}},
                     {0, {0x90, 60, 100}},
                     {0, {0x90, 62, 100}},
                     {1, {0x80, 60, 64}},
                     {1, {0x80, 62, 64}}});
    EXPECT_TRUE(allocator.holding(0)); // sustained
    EXPECT_TRUE(allocator.holding(1));
    EXPECT_FALSE(allocator.holding(2));
    EXPECT_FALSE(allocator.holding(3));
    EXPECT_FALSE(allocator.holding(kEveryVoice));
    // reset frees the voices and lifts the pedal, so 70 takes v0 and its note-off at t3 passes
    // instead of being held.
    allocator.reset();
    for (int32_t voice = 0; voice < 3; ++voice)
        EXPECT_FALSE(allocator.holding(voice));
    // As new: voice 0 first, and the pedal is up again.
    EXPECT_EQ(play(allocator, {{2, {0x90, 70, 100}}, {3, {0x80, 70, 64}}}),
              (std::vector<std::string>{"v0 t2 90 46 64", "v0 t3 80 46 40"}));

    VoiceAllocator lead(mono(true));
    EXPECT_EQ(lead.voices(), 1);
    play(lead, {{0, {0x90, 60, 100}}});
    EXPECT_TRUE(lead.holding(0));
    // reset also ends the mono phrase, so the next note arms the reset again.
    lead.reset();
    EXPECT_FALSE(lead.holding(0));
    EXPECT_EQ(play(lead, {{1, {0x90, 62, 100}}}),
              (std::vector<std::string>{"arm v0 t1", "v0 t1 90 3E 64"}));
}

TEST(VoiceAllocatorTest, VoiceCountOutsideItsRangeIsRefused)
{
    // Counts below 1 or above 128 are refused with qv::Error; 1 and 128 are taken as given.
    for (int32_t voices : {0, -1, 129})
        EXPECT_THROW(VoiceAllocator{poly(voices)}, qv::Error) << voices;
    for (int32_t voices : {1, 128})
        EXPECT_EQ(VoiceAllocator{poly(voices)}.voices(), voices);
}

// A busy performance: chords past the voice count, the pedal, repeated
// notes, on two channels; every key struck is also released.
std::vector<In> busyPerformance()
{
    std::vector<In> input;
    // 64 bars alternating channels 0 and 1; the pedal is up in bars 0, 4, 8 and so on and down in
    // the rest.
    for (int bar = 0; bar < 64; ++bar)
    {
        const auto channel = static_cast<uint8_t>(bar % 2);
        input.push_back(
            {0, {static_cast<uint8_t>(0xB0 | channel), 64, bar % 4 ? uint8_t{127} : uint8_t{0}}});
        // 12 note-ons per bar at t0..t11. The notes are 48 + (bar*5 + 7n) mod 36, which are 12
        // distinct keys in 48..83 since 7 and 36 share no factor. Velocities are 1..127, never 0.
        for (int n = 0; n < 12; ++n)
            input.push_back({n,
                             {static_cast<uint8_t>(0x90 | channel),
                              static_cast<uint8_t>(48 + (bar * 5 + n * 7) % 36),
                              static_cast<uint8_t>(1 + (n * 37) % 127)}});
        input.push_back({20, {0xE0, 0, 64}});
        // Each key struck in the bar is released on its own channel at t30..t41.
        for (int n = 0; n < 12; ++n)
            input.push_back({30 + n,
                             {static_cast<uint8_t>(0x80 | channel),
                              static_cast<uint8_t>(48 + (bar * 5 + n * 7) % 36), 64}});
    }
    // Final pedal-ups on both channels release every note the pedal still holds.
    input.push_back({63, {0xB0, 64, 0}});
    input.push_back({63, {0xB1, 64, 0}});
    return input;
}

// A velocity-0 note-on counts as a note-off, so it is not counted.
bool isNoteOn(const uint8_t* bytes, size_t size)
{
    return size == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0;
}

TEST(VoiceAllocatorTest, RoutingAllocatesNothing)
{
    // Built before counting starts, so the input's own allocations stay outside the count.
    const auto input = busyPerformance();
    const auto struck =
        std::count_if(input.begin(), input.end(),
                      [](const In& in) { return isNoteOn(in.bytes.data(), in.bytes.size()); });
    std::array<VoiceEvent, VoiceAllocator::kMaxEventsPerMessage> events;
    for (const VoicePolicy& policy :
         {poly(8, StealMode::Oldest), poly(4, StealMode::Lowest), poly(6, StealMode::Highest),
          poly(5, StealMode::Quietest), mono(false), mono(true)})
    {
        VoiceAllocator allocator(policy);
        // A poly voice never brings a stolen note back, so note-ons equal keys struck. Mono may
        // re-sound an earlier held key, so it can emit more.
        long sounded = 0; // every key struck sounds on some voice, once
        qv::alloc::beginCounting(true);
        for (const In& in : input)
        {
            const int n = allocator.route(in.time, in.bytes.data(), in.bytes.size(), events.data());
            for (int i = 0; i < n; ++i)
                sounded += isNoteOn(events[static_cast<size_t>(i)].bytes,
                                    events[static_cast<size_t>(i)].size);
        }
        // Every key was released and both pedals went up, so no voice may still be held.
        for (int32_t voice = 0; voice < allocator.voices(); ++voice)
            EXPECT_FALSE(allocator.holding(voice)) << voice;
        allocator.reset();
        // Routing, the holding checks and reset must allocate nothing between beginCounting and
        // endCounting.
        EXPECT_EQ(qv::alloc::endCounting(), 0u);
        if (policy.mono) // a release may bring a held key back
            EXPECT_GE(sounded, struck);
        else
            EXPECT_EQ(sounded, struck);
    }
}

} // namespace
