// The NoteTools modules through their pack.
#include "NoteTools_pins.h"
#include "pack_fixture.h"

#include <limits>

namespace
{

using Bytes = std::vector<uint8_t>;

// Drives the note tools pack's modules through the test host. Each case builds a fresh module with
// make, feeds timestamped MIDI bytes with midi, and runs process on 64-sample blocks. It then
// reads either the output buffers or the MIDI items the module sent. Sent pairs an absolute time
// with a message's bytes so whole outgoing sequences compare with == and print on failure;
// midiSent gathers them per pin and notesOn keeps only note-on note numbers. The arpeggiator
// fixture adds start, which sets mode and range and holds notes before the clock stream starts,
// and play, which writes a square clock and returns only the note-ons new since the call.
struct Sent
{
    int64_t time;
    Bytes bytes;
    bool operator==(const Sent&) const = default;
};

// Writes the time, then each byte in hex, switching back to decimal after every byte so the stream
// is not left in hex; gtest uses this to show mismatching Sent values.
std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    os << s.time << ":";
    for (uint8_t b : s.bytes)
        os << " " << std::hex << int(b) << std::dec;
    return os;
}

class NoteToolsTest : public qvtest::ModuleTest
{
protected:
    // Drops the previous module before create so cases run in a loop never share notes or values
    // left by earlier messages.
    void make(const std::u16string& id, std::initializer_list<int32_t> audioPins)
    {
        module.reset();
        create("NoteTools", id, audioPins);
    }

    // Keeps only Value items on the given pin and stamps each with its absolute time, so a message
    // sent at sample 7 of the second block reads as 71.
    std::vector<Sent> midiSent(int32_t pin) const
    {
        std::vector<Sent> out;
        for (const auto& item : qvtest::sentOf(*module, qv::SentItem::Kind::Value, pin))
            out.push_back({item.absoluteTime(), item.data});
        return out;
    }

    // Notes of the note-ons sent on pin, in order.
    std::vector<int> notesOn(int32_t pin) const
    {
        std::vector<int> notes;
        // The channel nibble is masked off, so note-ons on every channel count, including those
        // with velocity 0.
        for (const auto& s : midiSent(pin))
            if ((s.bytes[0] & 0xF0) == 0x90)
                notes.push_back(s.bytes[1]);
        return notes;
    }
};

// ---------------------------------------------------------------------------
// MIDI to gate, pitch and velocity

namespace toCv = pins::QVMIDITOCV;

// One converter scenario: the messages go in one sample apart from sample 0, and gate, pitch and
// velocity are the values expected on the last sample of the block.
struct CvCase
{
    const char* what;
    std::vector<Bytes> messages;
    float gate, pitch, velocity;
};

TEST_F(NoteToolsTest, MidiToCvFollowsTheHighestHeldNote)
{
    // Pitches are offsets from note 69 times a per-note step, computed in double and rounded to
    // float so the exact comparisons below hold; note 60 gives 0.5 - 9 * step = 0.425, which the
    // final check pins.
    const float p60 = static_cast<float>(0.5 + (60 - 69) * double(0.008333334f));
    const float p64 = static_cast<float>(0.5 + (64 - 69) * double(0.008333334f));
    const float p72 = static_cast<float>(0.5 + (72 - 69) * double(0.008333334f));
    // Velocity outputs are the velocity byte times this step, so 100 gives 100 * v and 200 gives a
    // value above the 127 case.
    const float v = static_cast<float>(double(0.007874016f));
    // Worked cases: releasing 64 returns to the still-held 60 with 60's own velocity; with 72 and
    // 60 held, releasing 60 goes back to 72 at velocity 10, the highest rather than the newest.
    // Controller 123 on any channel clears every held note, so the later note-off finds nothing,
    // the gate drops and pitch and velocity keep their last values. Controller 7 changes nothing.
    // A note-off for note byte 200 matches no held note, so 60 keeps the gate high.
    const CvCase cases[] = {
        {"one note", {{0x90, 60, 100}}, 1, p60, 100 * v},
        {"back to the held note",
         {{0x90, 60, 100}, {0x91, 64, 50}, {0x81, 64, 0}},
         1,
         p60,
         100 * v},
        {"last released: gate 0, values stay", {{0x90, 60, 100}, {0x80, 60, 0}}, 0, p60, 100 * v},
        {"highest held, not newest",
         {{0x90, 72, 10}, {0x90, 60, 20}, {0x80, 60, 0}},
         1,
         p72,
         10 * v},
        {"velocity 0 is a note-off",
         {{0x90, 60, 100}, {0x90, 64, 90}, {0x90, 64, 0}},
         1,
         p60,
         100 * v},
        {"all notes off", {{0x90, 60, 100}, {0xB5, 123, 0}, {0x80, 60, 0}}, 0, p60, 100 * v},
        {"other control", {{0x90, 64, 127}, {0xB0, 7, 100}}, 1, p64, 127 * v},
        // Only the note byte indexes anything: a second data byte above 127
        // does not stop a message from doing its job.
        {"note-off with velocity 128", {{0x90, 60, 100}, {0x80, 60, 0x80}}, 0, p60, 100 * v},
        {"all notes off with value 255", {{0x90, 60, 100}, {0xB0, 123, 0xFF}}, 0, p60, 100 * v},
        {"note-on with velocity 200", {{0x90, 64, 200}}, 1, p64, 200 * v},
        {"note byte 200 names no note", {{0x90, 60, 100}, {0x80, 200, 0}}, 1, p60, 100 * v},
    };
    // Every case rebuilds the module, so held notes from one case never reach the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        make(u"QVMIDITOCV", {toCv::GateOut, toCv::PitchOut, toCv::VelocityOut});
        // Times count up from 0 so the messages keep their listed order inside the block.
        int32_t t = 0;
        for (const auto& m : c.messages)
            module->midi(t++, toCv::MidiIn, m);
        module->process(64);
        // Sample 63 is read because all messages, at samples 0 to 2, have taken effect by the end
        // of the block.
        EXPECT_EQ(module->buffer(toCv::GateOut)[63], c.gate);
        EXPECT_EQ(module->buffer(toCv::PitchOut)[63], c.pitch);
        EXPECT_EQ(module->buffer(toCv::VelocityOut)[63], c.velocity);
    }
    // Ties the derived pitch to a plain number, so a change in the formula shows here as well as
    // in the cases.
    EXPECT_FLOAT_EQ(p60, 0.425f);
}

// The note-on changes the outputs in the first block; the second block changes nothing, which is
// when a sleep request is expected. A later controller rewrites the values with equal ones, so no
// stream state is sent on gate or pitch and pitch still reads 0.425 mid-block.
TEST_F(NoteToolsTest, UnchangedValuesSendNothingAndTheModuleSleeps)
{
    make(u"QVMIDITOCV", {toCv::GateOut, toCv::PitchOut, toCv::VelocityOut});
    module->midi(3, toCv::MidiIn, {0x90, 60, 100});
    module->process(64);
    module->process(64);
    EXPECT_GE(sleepRequests(), 1u);
    module->clearSent();
    module->midi(7, toCv::MidiIn, {0xB0, 1, 64}); // a controller: values re-assigned, unchanged
    module->process(64);
    EXPECT_TRUE(streamStates(toCv::GateOut).empty());
    EXPECT_TRUE(streamStates(toCv::PitchOut).empty());
    EXPECT_FLOAT_EQ(module->buffer(toCv::PitchOut)[10], 0.425f);
}

// This converter scales each byte by a tenth with no offset from note 69: note 60 gives 6.0 and
// velocity 127 gives 12.7, already at sample 0 because the message is at sample 0.
TEST_F(NoteToolsTest, MidiValToVoltScalesOneVoltPerStep)
{
    make(u"QVMIDIVALTOVOLT", {toCv::GateOut, toCv::PitchOut, toCv::VelocityOut});
    module->midi(0, toCv::MidiIn, {0x90, 60, 127});
    module->process(64);
    EXPECT_EQ(module->buffer(toCv::PitchOut)[0], 6.0f);
    EXPECT_EQ(module->buffer(toCv::VelocityOut)[0], 12.7f);
    EXPECT_EQ(module->buffer(toCv::GateOut)[0], 1.0f);
}

// ---------------------------------------------------------------------------
// Pulses

TEST_F(NoteToolsTest, PulsesAreTenSamplesFromTheMessageAndRestart)
{
    // Every message kind here raises pin 1 for ten samples from its own sample: a clock byte at 5
    // gives samples 5 to 14.
    make(u"QVMIDITOPULSE", {1});
    // Copies the 64 samples of pin 1 so each block's output can be checked after later calls
    // rewrite the buffer.
    auto pulse = [&] { return std::vector<float>(module->buffer(1), module->buffer(1) + 64); };
    module->midi(5, 0, {0xF8});
    module->process(64);
    auto out = pulse();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], i >= 5 && i <= 14 ? 1.0f : 0.0f) << i;

    // A message at sample 60 starts a pulse that runs past the block: 60 to 63 here, and the first
    // six samples of the block after, which is the one checked.
    module->midi(60, 0, {0x90, 1, 1});
    module->process(64);
    module->process(64);
    out = pulse();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], i < 6 ? 1.0f : 0.0f) << i; // 4 + 6 samples

    // The second message restarts the pulse four samples in, so the output stays high from 20
    // until 24 + 10 = 34 as one pulse instead of two.
    module->midi(20, 0, {0xB0, 1, 1});
    module->midi(24, 0, {0xB0, 1, 2});
    module->process(64);
    out = pulse();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], i >= 20 && i < 34 ? 1.0f : 0.0f) << i; // one pulse of 14
    // The pulse module never asks to sleep, even in blocks where no pulse is active.
    EXPECT_EQ(sleepRequests(), 0u);
}

// ---------------------------------------------------------------------------
// Six-key multi-trigger

namespace trigger6 = pins::QVMIDIKEYMLTTRG6;

// In mode 0 each key slot matching the incoming note fires its own note on the output channel of
// its slot number: slots 1 and 3 listen for 36 and send notes 40 and 50 on channels 1 and 3,
// whatever the input channel. Note-ons, even with velocity 0, go to NoteOnOut; note-offs go to
// NoteOffOut with their release velocity; controllers are ignored.
TEST_F(NoteToolsTest, MultiTriggerFiresEveryMatchingKeyOnItsChannel)
{
    make(u"QVMIDIKEYMLTTRG6", {});
    module->setInt(0, trigger6::Mode, 0);
    for (int k = 0; k < 6; ++k)
    {
        // Slots other than 1 and 3 listen for keys no message uses, so only two slots fire.
        module->setInt(0, trigger6::Key1 + k, k == 0 || k == 2 ? 36 : 100 + k);
        // Slot 3's note is 50 + 256 to show that only the low byte is used, giving 50.
        module->setInt(0, trigger6::Note1 + k,
                       k == 0   ? 40
                       : k == 2 ? 50 + 256
                                : 0); // low byte is used
    }
    module->midi(2, trigger6::MidiIn, {0x9F, 36, 90});
    module->midi(3, trigger6::MidiIn, {0x85, 36, 33});
    module->midi(4, trigger6::MidiIn, {0xB0, 36, 1});
    module->midi(5, trigger6::MidiIn, {0x90, 36, 0});
    module->process(64);
    EXPECT_EQ(
        midiSent(trigger6::NoteOnOut),
        (std::vector<Sent>{
            {2, {0x90, 40, 90}}, {2, {0x92, 50, 90}}, {5, {0x90, 40, 0}}, {5, {0x92, 50, 0}}}));
    EXPECT_EQ(midiSent(trigger6::NoteOffOut),
              (std::vector<Sent>{{3, {0x80, 40, 33}}, {3, {0x82, 50, 33}}}));
}

// In mode 1 every message goes to NoteOnOut unchanged but padded with zeros to four bytes, a
// 3-byte note-on and a 2-byte program change alike, and NoteOffOut stays empty. Mode 2 forwards
// nothing.
TEST_F(NoteToolsTest, MultiTriggerThruForwardsFourBytesAndOtherModesAreSilent)
{
    make(u"QVMIDIKEYMLTTRG6", {});
    module->setInt(0, trigger6::Mode, 1);
    module->setInt(0, trigger6::Key1, 36);
    module->midi(1, trigger6::MidiIn, {0x90, 36, 90});
    module->midi(2, trigger6::MidiIn, {0xC3, 5});
    module->process(64);
    EXPECT_EQ(midiSent(trigger6::NoteOnOut),
              (std::vector<Sent>{{1, {0x90, 36, 90, 0}}, {2, {0xC3, 5, 0, 0}}}));
    EXPECT_TRUE(midiSent(trigger6::NoteOffOut).empty());
    module->clearSent();
    module->setInt(0, trigger6::Mode, 2);
    module->midi(1, trigger6::MidiIn, {0x90, 36, 90});
    module->process(64);
    EXPECT_TRUE(midiSent(trigger6::NoteOnOut).empty());
}

// ---------------------------------------------------------------------------
// Arpeggiator

namespace arp = pins::QVMIDIARPEGGIATOR;

class ArpeggiatorTest : public NoteToolsTest
{
protected:
    // Gives each test a clock-driven arpeggiator; WorkedSequences and the loops rebuild it per
    // case.
    void SetUp() override { make(u"QVMIDIARPEGGIATOR", {arp::ClockIn}); }

    // Notes are held at time 0 with velocity 80 before the clock stream starts; callers may also
    // send notes after it.
    void start(int mode, int range, std::initializer_list<int> notes)
    {
        module->setInt(0, arp::Mode, mode);
        module->setInt(0, arp::OctaveRange, range);
        for (int n : notes)
            module->midi(0, arp::MidiIn, {0x90, static_cast<uint8_t>(n), 80});
        module->streamStart(0, arp::ClockIn);
    }

    // Clock pulses: high for 8 of every 16 samples, for the given count.
    std::vector<int> play(int pulses)
    {
        const size_t before = notesOn(arp::MidiOut).size();
        // The count is rounded up to whole blocks of four pulses, so play(6) renders two blocks
        // and eight pulses.
        for (int p = 0; p < pulses; p += 4) // four pulses per 64-sample block
        {
            float* clock = module->buffer(arp::ClockIn);
            for (int i = 0; i < 64; ++i)
                clock[i] = (i % 16) < 8 ? 1.0f : 0.0f;
            module->process(64);
        }
        const auto all = notesOn(arp::MidiOut);
        // Skips note-ons sent before this call, so repeated calls return only their own notes.
        return std::vector<int>(all.begin() + static_cast<long>(before), all.end());
    }
};

// One worked run: arpeggiator mode, octave range, notes held, and the note-ons expected in order.
struct Sequence
{
    int mode, range;
    std::vector<int> held;
    std::vector<int> expected;
};

TEST_F(ArpeggiatorTest, WorkedSequences)
{
    // Mode 1 climbs the held notes and then each extra octave: 60 64 67 72 76 79 and back to 60.
    // Mode 3 goes up and down without repeating the ends: 60 64 72 76 72 64. Mode 2 starts from
    // the top: with range 2, 60 plays 84 72 60. Range 0 plays only the held notes.
    const Sequence sequences[] = {
        {1, 1, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64}},
        {3, 1, {60, 64}, {60, 64, 72, 76, 72, 64, 60, 64, 72, 76, 72, 64}},
        {3, 0, {60, 64}, {60, 64, 60, 64, 60, 64, 60, 64}},
        {1, 2, {60}, {60, 72, 84, 60, 72, 84, 60, 72}},
        {2, 2, {60}, {84, 72, 60, 84, 72, 60, 84, 72}},
        {2, 0, {60, 64, 67}, {67, 64, 60, 67, 64, 60, 67, 64}},
        {1, 1, {120}, {120, 120, 120, 120}}, // 132 folds down to 120
        {5, 1, {60, 64}, {}},                // mode 5 from the start: position 0 is not held
        {1, -3, {60, 64}, {60, 64, 60, 64}}, // a negative range counts as 0
        {2, -3, {60, 64}, {64, 60, 64, 60}},
    };
    for (const auto& s : sequences)
    {
        SCOPED_TRACE(testing::Message() << "mode " << s.mode << " range " << s.range);
        make(u"QVMIDIARPEGGIATOR", {arp::ClockIn});
        start(s.mode, s.range, {});
        for (int n : s.held)
            module->midi(0, arp::MidiIn, {0x90, static_cast<uint8_t>(n), 80});
        // An empty expectation still plays four pulses, so the mode-5 case shows that clocking
        // sends nothing.
        EXPECT_EQ(play(static_cast<int>(s.expected.empty() ? 4 : s.expected.size())), s.expected);
    }
}

// Any clock level above 0 counts as high: the 0.5 stretch from 13 to 28 sends a note-on at 13 and
// its note-off at 29, and a single high sample at 40 plays a note lasting one sample. The output
// uses velocity 100 and release velocity 96 on channel 1, not the held note's velocity 80.
TEST_F(ArpeggiatorTest, EdgesInsideOneBlockSendAtTheirSamples)
{
    start(1, 0, {60});
    float* clock = module->buffer(arp::ClockIn);
    std::fill(clock, clock + 64, 0.0f);
    for (int i = 13; i < 29; ++i)
        clock[i] = 0.5f;
    clock[40] = 1.0f;
    module->process(64);
    EXPECT_EQ(midiSent(arp::MidiOut), (std::vector<Sent>{{13, {0x90, 60, 100}},
                                                         {29, {0x80, 60, 96}},
                                                         {40, {0x90, 60, 100}},
                                                         {41, {0x80, 60, 96}}}));
}

// Only rising edges play: the first high sample counts as one, but staying high across a second
// block adds no note. Dropping to 0 ends the note, leaving two messages in all.
TEST_F(ArpeggiatorTest, ClockStuckHighPlaysOnceAndZeroIsLow)
{
    start(1, 0, {60, 64});
    float* clock = module->buffer(arp::ClockIn);
    std::fill(clock, clock + 64, 1.0f);
    module->process(64);
    module->process(64);
    EXPECT_EQ(notesOn(arp::MidiOut), std::vector<int>{60});
    std::fill(clock, clock + 64, 0.0f);
    module->process(64);
    EXPECT_EQ(midiSent(arp::MidiOut).size(), 2u); // and its note-off
}

// The mode change at sample 7 of the second block ends the sounding note at absolute time 71; the
// note-on at 73 is then forwarded unchanged, channel and velocity included, and the clock, still
// high, plays nothing new.
TEST_F(ArpeggiatorTest, SwitchingToModeZeroEndsTheNoteAndPassesNotesThrough)
{
    start(1, 0, {60});
    float* clock = module->buffer(arp::ClockIn);
    std::fill(clock, clock + 64, 1.0f);
    module->process(64);
    module->clearSent();
    module->setInt(7, arp::Mode, 0);
    module->midi(9, arp::MidiIn, {0x93, 70, 55});
    module->process(64);
    EXPECT_EQ(midiSent(arp::MidiOut),
              (std::vector<Sent>{{64 + 7, {0x80, 60, 96}}, {64 + 9, {0x93, 70, 55}}}));
}

// Controllers and a 5-byte message leave every mode unchanged and at their own size, unlike the
// trigger's padding to four bytes.
TEST_F(ArpeggiatorTest, NonNoteMessagesPassThroughInEveryMode)
{
    for (int mode : {0, 1, 2, 3, 4, 5})
    {
        make(u"QVMIDIARPEGGIATOR", {arp::ClockIn});
        start(mode, 0, {});
        module->midi(4, arp::MidiIn, {0xB2, 7, 99});
        module->midi(5, arp::MidiIn, {0xE0, 0, 64, 1, 2}); // forwarded with its own size
        module->process(64);
        EXPECT_EQ(midiSent(arp::MidiOut),
                  (std::vector<Sent>{{4, {0xB2, 7, 99}}, {5, {0xE0, 0, 64, 1, 2}}}))
            << "mode " << mode;
    }
}

// With octave ranges up to the int32 maximum and 64 pulses, each message must be a 3-byte note-on
// or note-off with a note no higher than 127, strictly alternating, each off ending the note just
// started.
TEST_F(ArpeggiatorTest, HugeRangesSendOnlyValidNotesAndEndEveryOne)
{
    const int max = std::numeric_limits<int32_t>::max();
    for (int mode : {1, 2, 3, 4})
        for (int range : {179000000, 1 << 30, max})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " range " << range);
            make(u"QVMIDIARPEGGIATOR", {arp::ClockIn});
            start(mode, range, {60, 67});
            play(64);
            // -1 means no note is sounding.
            int sounding = -1;
            for (const auto& m : midiSent(arp::MidiOut))
            {
                ASSERT_EQ(m.bytes.size(), 3u);
                ASSERT_LE(m.bytes[1], 127);
                if (m.bytes[0] == 0x90)
                {
                    ASSERT_EQ(sounding, -1) << "a note-on before the last one ended";
                    sounding = m.bytes[1];
                }
                else
                {
                    ASSERT_EQ(m.bytes[0], 0x80);
                    ASSERT_EQ(m.bytes[1], sounding);
                    sounding = -1;
                }
            }
            EXPECT_EQ(sounding, -1);
            // 64 pulses give 64 note-ons and 64 note-offs, 128 messages, since the last clock low
            // ends the last note.
            EXPECT_EQ(midiSent(arp::MidiOut).size(), 128u); // 64 notes, each ended
        }
}

// Mode 0 forwards note messages as they are, even with a note byte of 200 or a release velocity of
// 255.
TEST_F(ArpeggiatorTest, ModeZeroForwardsNoteMessagesWithBytesAbove127)
{
    start(0, 0, {});
    module->midi(3, arp::MidiIn, {0x90, 200, 100});
    module->midi(4, arp::MidiIn, {0x80, 60, 0xFF});
    module->process(64);
    EXPECT_EQ(midiSent(arp::MidiOut),
              (std::vector<Sent>{{3, {0x90, 200, 100}}, {4, {0x80, 60, 0xFF}}}));
}

// Mode 4 picks notes from the held notes and their octaves. Two fresh runs give the same 64 notes.
// More than five distinct notes prove octaves are used, and every note keeps the pitch class of
// one held note: 48 and 60 give 0, 62 gives 2, 67 gives 7 and 71 gives 11.
TEST_F(ArpeggiatorTest, RandomModeRepeatsAndStaysInRange)
{
    auto run = [&]
    {
        make(u"QVMIDIARPEGGIATOR", {arp::ClockIn});
        start(4, 2, {48, 60, 62, 67, 71});
        return play(64);
    };
    const auto first = run();
    EXPECT_EQ(run(), first); // seeded: renders repeat
    ASSERT_EQ(first.size(), 64u);
    std::set<int> seen(first.begin(), first.end());
    EXPECT_GT(seen.size(), 5u);
    for (int n : first)
    {
        const int base = n % 12;
        EXPECT_TRUE(base == 0 || base == 2 || base == 7 || base == 11) << n;
        EXPECT_LE(n, 127);
    }
}

// ---------------------------------------------------------------------------
// Bad MIDI

TEST_F(NoteToolsTest, ShortAndOutOfRangeMessagesAreSafeEverywhere)
{
    // Messages with no bytes, with missing data bytes, or with data bytes above 127.
    const std::vector<Bytes> bad = {{},
                                    {0x90},
                                    {0x90, 60},
                                    {0x90, 200, 100},
                                    {0x80, 255, 255},
                                    {0xB0, 123},
                                    {0x9F, 0x7F, 0xFF}};
    const struct
    {
        const char16_t* id;
        std::initializer_list<int32_t> audio;
        int32_t midiIn;
    } modules[] = {{u"QVMIDITOCV", {1, 2, 3}, 0},
                   {u"QVMIDIVALTOVOLT", {1, 2, 3}, 0},
                   {u"QVMIDITOPULSE", {1}, 0},
                   {u"QVMIDIKEYMLTTRG6", {}, 0},
                   {u"QVMIDIARPEGGIATOR", {0}, 3}};
    // Each module gets the bad messages in modes 0 and 1; this part has no expectations and passes
    // if processing completes.
    for (const auto& m : modules)
    {
        make(m.id, m.audio);
        for (int mode : {0, 1})
        {
            module->setInt(0, 1, mode); // Mode of the trigger and the arpeggiator
            int32_t t = 1;
            for (const auto& b : bad)
                module->midi(t++, m.midiIn, b);
            module->process(64);
        }
    }
    // A 2-byte note-on reads velocity 0: a note-off for the converters.
    make(u"QVMIDITOCV", {1, 2, 3});
    module->midi(0, 0, {0x90, 60, 100});
    module->midi(1, 0, {0x90, 60});
    module->midi(2, 0, {0x90, 200, 100}); // not a note: ignored
    module->process(64);
    // The 2-byte note-on releases 60 and the note byte 200 is ignored, so the gate ends at 0.
    EXPECT_EQ(module->buffer(toCv::GateOut)[63], 0.0f);
    // A forwarded short message is padded to four bytes.
    make(u"QVMIDIKEYMLTTRG6", {});
    module->setInt(0, trigger6::Mode, 1);
    module->midi(0, 0, {0xC0});
    module->process(64);
    // A 1-byte program change is forwarded in mode 1 as four bytes with three trailing zeros.
    EXPECT_EQ(midiSent(trigger6::NoteOnOut), (std::vector<Sent>{{0, {0xC0, 0, 0, 0}}}));
}

} // namespace
