// NoteTools, second half: chords and strummer, switches, string router,
// retriggers, munger, range filter and message trigger.
#include "NoteTools_pins.h"
#include "hosted_gui.h"
#include "pack_fixture.h"
#include "value_bytes.h"

#include <cstring>

namespace
{

using Bytes = std::vector<uint8_t>;

class MidiModuleTest : public qvtest::ModuleTest
{
protected:
    // Destroys any previous module first, so one test can build several modules in turn; audio
    // lists the pins given audio buffers.
    void make(const std::u16string& id, std::initializer_list<int32_t> audio = {})
    {
        module.reset();
        create("NoteTools", id, audio);
    }

    // Payloads of Value items on one pin, in the order sent. Generated messages come back three
    // bytes long, while forwarded input arrives padded with a trailing zero to four bytes, as the
    // expectations below show.
    std::vector<Bytes> sent(int32_t pin) const
    {
        std::vector<Bytes> out;
        for (const auto& item : qvtest::sentOf(*module, qv::SentItem::Kind::Value, pin))
            out.push_back(item.data);
        return out;
    }

    // Everything sent on any pin (sleep requests aside).
    size_t valuesSent() const { return qvtest::sentOf(*module, qv::SentItem::Kind::Value).size(); }

    // Int outputs' last sent values, by pin.
    std::map<int32_t, int32_t> ints() const
    {
        // Later items overwrite earlier ones, so each pin keeps its last value; pins that sent
        // nothing are absent.
        std::map<int32_t, int32_t> out;
        for (const auto& item : module->sent())
            if (item.kind == qv::SentItem::Kind::Value)
                out[item.pin] = item.asInt();
        return out;
    }

    // Each message gets its own 64-sample block, so its outputs are collected before the next
    // message arrives.
    void send(const Bytes& message, int32_t pin = 0, int32_t time = 0)
    {
        module->midi(time, pin, message);
        module->process(64);
    }

    void setInts(std::initializer_list<std::pair<int32_t, int32_t>> values)
    {
        for (const auto& [pin, value] : values)
            module->setInt(0, pin, value);
    }
};

// ---------------------------------------------------------------------------
// Chord voicings

constexpr int32_t kNoteOut = 2, kString1 = 3, kLevel1 = 9;

// Reads six consecutive pins from first; a pin that never sent reads as 0, the same as one that
// sent 0.
std::vector<int32_t> range(const std::map<int32_t, int32_t>& values, int32_t first)
{
    std::vector<int32_t> out;
    for (int k = 0; k < 6; ++k)
        out.push_back(values.count(first + k) ? values.at(first + k) : 0);
    return out;
}

TEST_F(MidiModuleTest, ChordVoicingsOfAllKeysInEveryMode)
{
    // One row per note from 40 to 63, indexed as note minus 40; the first twelve rows serve notes
    // the test does not call minor, and the last twelve serve those above 51.
    const std::vector<std::vector<int32_t>> table = {
        {40, 47, 52, 56, 59, 64}, {41, 48, 53, 57, 60, 65}, {42, 49, 54, 58, 61, 66},
        {43, 50, 55, 59, 62, 67}, {44, 51, 56, 60, 63, 68}, {0, 45, 52, 57, 61, 64},
        {46, 53, 58, 62, 65, 70}, {47, 54, 59, 63, 66, 71}, {0, 48, 52, 55, 60, 64},
        {0, 49, 53, 56, 61, 65},  {0, 0, 50, 57, 62, 66},   {0, 51, 55, 58, 63, 67},
        {40, 47, 52, 55, 59, 64}, {41, 48, 53, 56, 60, 65}, {42, 49, 54, 57, 61, 66},
        {43, 50, 55, 58, 62, 67}, {44, 51, 56, 59, 63, 68}, {0, 45, 52, 57, 60, 64},
        {46, 53, 58, 61, 65, 70}, {47, 54, 59, 62, 66, 71}, {0, 48, 55, 60, 63, 67},
        {0, 49, 52, 56, 61, 64},  {0, 0, 50, 57, 62, 65},   {0, 0, 54, 58, 63, 66}};
    // Each mode and note gets a fresh module, so no earlier chord can hide outputs through the
    // rule that an unchanged chord sends nothing.
    for (int mode = 0; mode < 4; ++mode)
        for (int n = 40; n <= 63; ++n)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " note " << n);
            make(u"QVMIDICHORDNOTES");
            module->start(0); // every output reports, so all values are known
            setInts({{1, mode}});
            send({0x93, static_cast<uint8_t>(n), 0}); // velocity 0 still chooses
            const auto values = ints();
            EXPECT_EQ(values.at(kNoteOut), n);
            std::vector<int32_t> strings, levels;
            const bool minor = n > 51;
            // Mode 3 uses the row as it stands. Mode 1 moves the row's zeros to the end and keeps
            // the other notes in order, so row 5, {0, 45, 52, 57, 61, 64}, becomes {45, 52, 57,
            // 61, 64, 0}.
            if (mode == 3 || mode == 1)
            {
                strings = table[n - 40];
                if (mode == 1)
                {
                    std::stable_partition(strings.begin(), strings.end(),
                                          [](int v) { return v != 0; });
                }
                levels = {100, 100, 100, 100, 100, 100};
            }
            else if (mode == 2 && minor)
            {
                // For note 55 in mode 2 this gives strings 43, 50, 55 at levels 100, 95, 95.
                strings = {n - 12, n - 5, n, 0, 0, 0};
                levels = {100, 95, 95, 0, 0, 0};
            }
            else
            {
                // Note 45 yields 45, 52, 57 here. Levels 40, 95, 100 apply only to notes above 51
                // in mode 0; all other cases use 100, 95, 20.
                strings = {n, n + 7, n + 12, 0, 0, 0};
                levels = minor && mode == 0 ? std::vector<int32_t>{40, 95, 100, 0, 0, 0}
                                            : std::vector<int32_t>{100, 95, 20, 0, 0, 0};
            }
            EXPECT_EQ(range(values, kString1), strings);
            EXPECT_EQ(range(values, kLevel1), levels);
        }
}

TEST_F(MidiModuleTest, ChordNotesOutsideTheZoneAndRepeats)
{
    make(u"QVMIDICHORDNOTES");
    // Mode 3, whose full voicings keep every level at 100.
    setInts({{1, 3}});
    send({0x90, 45, 100});
    // Cleared so that only what the repeated chord sends is counted.
    module->clearSent();
    send({0x90, 45, 100}); // the same chord again: nothing changes, nothing is sent
    EXPECT_EQ(valuesSent(), 0u);
    send({0x90, 30, 100}); // outside the zone: levels only (already 100)
    EXPECT_TRUE(ints().empty());
    send({0x80, 50, 0}); // note-offs never change anything
    EXPECT_TRUE(ints().empty());
    module->clearSent();
    setInts({{1, 0}});
    send({0x90, 30, 100}); // modes 0 and 2: nothing outside the zone
    EXPECT_TRUE(ints().empty());
}

// ---------------------------------------------------------------------------
// Strummer

namespace keyChords = pins::QVMIDIKEYCHORDS;

class StrummerTest : public MidiModuleTest
{
protected:
    void SetUp() override
    {
        // StrumIn is the audio pin. Holding it at 0 with a stopped stream gives the strums a known
        // starting value.
        make(u"QVMIDIKEYCHORDS", {keyChords::StrumIn});
        fill(keyChords::StrumIn, 0.0f);
        module->streamStop(0, keyChords::StrumIn);
        // Key 36 is the chord key. The strings get notes 40 to 64 and levels falling from 100 to
        // 50 in steps of 10, which the velocity tests scale by.
        setInts({{keyChords::Key, 36}});
        const int notes[6] = {40, 45, 50, 55, 59, 64};
        const int levels[6] = {100, 90, 80, 70, 60, 50};
        for (int k = 0; k < 6; ++k)
            setInts(
                {{keyChords::StringNote1 + k, notes[k]}, {keyChords::StringLevel1 + k, levels[k]}});
        // The block takes in the settings, and clearing drops whatever they sent, so each test
        // starts from nothing.
        module->process(64);
        module->clearSent();
    }

    // One strum step: StrumIn settles on value.
    void strum(float value)
    {
        // Stopping the stream after the fill makes the new value the settled one that the module
        // reads in the following block.
        fill(keyChords::StrumIn, value);
        module->streamStop(0, keyChords::StrumIn);
        module->process(64);
    }
};

TEST_F(StrummerTest, KeyPressSilencesAndReleaseEndsEveryString)
{
    // Pressing the key sends all-notes-off (controller 123) on channel 1 and strikes nothing until
    // a strum arrives.
    send({0x90, 36, 100});
    EXPECT_EQ(sent(keyChords::AllNotesOffOut), (std::vector<Bytes>{{0xB0, 123, 0}}));
    EXPECT_TRUE(sent(keyChords::NoteOnOut).empty());
    module->clearSent();
    // The release matches by note whatever its channel, and it ends string k on channel k with the
    // release velocity.
    send({0x83, 36, 64});
    EXPECT_EQ(sent(keyChords::NoteOffOut), (std::vector<Bytes>{{0x80, 40, 64},
                                                               {0x81, 45, 64},
                                                               {0x82, 50, 64},
                                                               {0x83, 55, 64},
                                                               {0x84, 59, 64},
                                                               {0x85, 64, 64}}));
    module->clearSent();
    // Any key other than the chord key is ignored in this mode.
    send({0x90, 37, 100});
    EXPECT_EQ(valuesSent(), 0u);
}

TEST_F(StrummerTest, StringVelocitiesArePercentagesOfTheLastVelocity)
{
    // Each expected value sits one below velocity times level over 100 when that is exact, and is
    // truncated otherwise: 100 at 90% gives 89, 77 at 90% is 69.3 and gives 69, and 77 at 100%
    // gives 76.
    const struct
    {
        uint8_t velocity;
        std::vector<int> expected;
    } cases[] = {
        {100, {99, 89, 79, 69, 59, 49}}, {77, {76, 69, 61, 53, 46, 38}}, {0, {0, 0, 0, 0, 0, 0}}};
    for (const auto& c : cases)
    {
        send({0x90, 36, c.velocity});
        module->clearSent();
        std::vector<int> velocities;
        // With Direction 0 the value picks string twice its value, so 0.5 to 3.0 strike strings 1
        // to 6 in order. Velocity 0 still sends six note-ons, each at velocity 0.
        for (int step = 1; step <= 6; ++step)
            strum(0.5f * step);
        for (const auto& m : sent(keyChords::NoteOnOut))
            velocities.push_back(m[2]);
        EXPECT_EQ(velocities, c.expected) << "velocity " << int(c.velocity);
    }
}

TEST_F(StrummerTest, LevelsBeyondTheIntRangeSaturate)
{
    // 127 x 2147483647 % passes 2^31: the velocity stops at the largest int
    // (low byte FF), and the most negative level at the smallest (00).
    setInts({{keyChords::StringLevel1, INT32_MAX},
             {keyChords::StringLevel1 + 1, INT32_MIN},
             {keyChords::StringLevel1 + 2, 1700000000}});
    send({0x90, 36, 127});
    module->clearSent();
    // Only strings 1 to 3 are struck. 1700000000 × 127 / 100 is about 2.16e9, which is also past
    // 2^31, so string 3 saturates like string 1.
    for (int step = 1; step <= 3; ++step)
        strum(0.5f * step);
    std::vector<int> velocities;
    for (const auto& m : sent(keyChords::NoteOnOut))
        velocities.push_back(m[2]);
    EXPECT_EQ(velocities, (std::vector<int>{0xFF, 0x00, 0xFF}));
}

TEST_F(StrummerTest, StrumsInBothDirectionsAndOtherValuesStrikeNothing)
{
    send({0x90, 36, 100});
    module->clearSent();
    // Moving from 0 to 1.0 with Direction 0 strikes string 2 at 100 × 90% less one, which is 89.
    strum(1.0f);
    EXPECT_EQ(sent(keyChords::NoteOnOut),
              (std::vector<Bytes>{{0x91, 45, 89}})); // string 2 on channel 2
    module->clearSent();
    // Direction 1 reverses the order: 1.0 now picks string 5, whose level of 60 gives 59.
    setInts({{keyChords::Direction, 1}});
    strum(1.0f);
    EXPECT_EQ(sent(keyChords::NoteOnOut),
              (std::vector<Bytes>{{0x94, 59, 59}})); // string 5 on channel 5
    module->clearSent();
    // Neither 0.75, which falls between the half steps, nor a Direction of 2 strikes any string.
    strum(0.75f);
    setInts({{keyChords::Direction, 2}});
    strum(1.5f);
    EXPECT_TRUE(sent(keyChords::NoteOnOut).empty());
}

TEST_F(StrummerTest, ThruForwardsEverythingButStrumsStillStrike)
{
    // Mode 1 forwards the key press itself, padded, instead of silencing the strings, yet 3.0
    // still strikes string 6 at 49.
    setInts({{keyChords::Mode, 1}});
    send({0x90, 36, 100});
    EXPECT_EQ(sent(keyChords::NoteOnOut), (std::vector<Bytes>{{0x90, 36, 100, 0}}));
    EXPECT_TRUE(sent(keyChords::AllNotesOffOut).empty());
    module->clearSent();
    strum(3.0f);
    EXPECT_EQ(sent(keyChords::NoteOnOut), (std::vector<Bytes>{{0x95, 64, 49}}));
}

// ---------------------------------------------------------------------------
// Switches

Bytes allNotesOff(int channel)
{
    // Controller 123, all notes off, on a zero-based channel.
    return {static_cast<uint8_t>(0xB0 + channel), 123, 0};
}

// One all-notes-off for each of the 16 channels: the burst sent when the channel setting is 0.
std::vector<Bytes> burst()
{
    std::vector<Bytes> out;
    for (int c = 0; c < 16; ++c)
        out.push_back(allNotesOff(c));
    return out;
}

TEST_F(MidiModuleTest, SplittingSwitchesRouteAndSilenceTheOthers)
{
    make(u"QVMIDISW13");
    // Pins 0 to 2 are select, SendAllNotesOff and channel. Outputs 4, 5 and 6 follow input pin 3,
    // and only the selected output is spared the burst.
    setInts({{0, 1}, {1, 1}, {2, 0}}); // Select B; this update already sends the bursts
    module->process(64);
    EXPECT_EQ(sent(4), burst());
    EXPECT_EQ(sent(6), burst());
    EXPECT_TRUE(sent(5).empty());
    module->clearSent();
    send({0x91, 60, 100}, 3);
    send({0xF8}, 3); // system messages are switched too
    EXPECT_EQ(sent(5), (std::vector<Bytes>{{0x91, 60, 100, 0}, {0xF8, 0, 0, 0}}));

    // Updated to its own value: still a change. One channel, then none.
    const struct
    {
        int32_t channel;
        std::vector<Bytes> expected;
    } channels[] = {{1, {allNotesOff(0)}}, {16, {allNotesOff(15)}}, {17, {}}, {-1, {}}};
    for (const auto& c : channels)
    {
        module->clearSent();
        // Writing select with its current value counts as a change, so each pass sends the output
        // 4 burst again.
        setInts({{2, c.channel}, {0, 1}});
        module->process(64);
        EXPECT_EQ(sent(4), c.expected) << "channel " << c.channel;
    }

    // With select 2, this switch sends nothing at all for the note, and no burst either.
    make(u"QVMIDISW12");
    setInts({{0, 2}, {1, 1}, {2, 0}});
    send({0x90, 60, 1}, 3);
    EXPECT_EQ(valuesSent(), 0u);
}

TEST_F(MidiModuleTest, MergingSwitchesPassTheSelectedInput)
{
    make(u"QVMIDISW21");
    // Select 1 picks input B on pin 4. Channel 3 limits the burst to zero-based channel 2 on
    // output 5.
    setInts({{0, 1}, {1, 1}, {2, 3}});
    module->process(64);
    EXPECT_EQ(sent(5), (std::vector<Bytes>{allNotesOff(2)}));
    module->clearSent();
    send({0x90, 1, 1}, 3); // A: dropped
    send({0x90, 2, 2}, 4); // B: passes
    EXPECT_EQ(sent(5), (std::vector<Bytes>{{0x90, 2, 2, 0}}));

    make(u"QVMIDISW31");
    // Select 2 passes the third input, pin 5, to output 6.
    setInts({{0, 2}, {1, 0}});
    send({0xB0, 7, 1}, 5);
    send({0xB0, 7, 2}, 3);
    EXPECT_EQ(sent(6), (std::vector<Bytes>{{0xB0, 7, 1, 0}})); // and no burst: SendAllNotesOff 0
}

// ---------------------------------------------------------------------------
// String router

TEST_F(MidiModuleTest, StringRouterSearchOrderTakeOversDropsAndReset)
{
    make(u"QVMIDIROUTER16GTR");
    // Five identical note-ons: each takes the first free string in the search order 4, 5, 3, 2 for
    // note 60.
    for (int i = 0; i < 5; ++i)
        send({0x90, 60, 100});
    EXPECT_EQ(sent(4).size(), 1u); // strings 4, 5, 3, 2; the fifth is dropped
    EXPECT_EQ(sent(5).size(), 1u);
    EXPECT_EQ(sent(3).size(), 1u);
    EXPECT_EQ(sent(2).size(), 1u);
    EXPECT_TRUE(sent(1).empty() && sent(6).empty());
    module->clearSent();
    // The note-off follows the first string that holds note 60.
    send({0x80, 60, 0});
    EXPECT_EQ(sent(4), (std::vector<Bytes>{{0x80, 60, 0, 0}}));

    make(u"QVMIDIROUTER16GTR");
    // Note 76 lands on string 6. Taking the string over ends it with a generated note-off on
    // channel 1 at velocity 0, whatever the input channel.
    send({0x92, 76, 90});
    module->clearSent();
    send({0x92, 80, 90}); // takes string 6 over
    EXPECT_EQ(sent(6), (std::vector<Bytes>{{0x80, 76, 0}, {0x92, 80, 90, 0}}));
    module->clearSent();
    send({0x90, 70, 1}); // string 4
    send({0x90, 71, 1}); // string 5
    send({0x90, 70, 1}); // strings 4, 5, 6 busy: dropped
    EXPECT_EQ(sent(4).size() + sent(5).size() + sent(6).size(), 2u);

    make(u"QVMIDIROUTER16GTR");
    send({0x90, 42, 1});
    module->clearSent();
    // Note 41 displaces note 42 on string 1 in the same way.
    send({0x90, 41, 1}); // takes string 1 over
    EXPECT_EQ(sent(1), (std::vector<Bytes>{{0x80, 42, 0}, {0x90, 41, 1, 0}}));
    send({0x90, 50, 1}); // string 3
    send({0x90, 50, 1}); // string 2
    module->clearSent();
    send({0x90, 50, 1}); // 3, 2, 1 busy: dropped
    send({0xB0, 60, 1}); // never forwarded
    send({0x90, 30, 1}); // outside every range
    EXPECT_EQ(valuesSent(), 0u);

    module->setInt(0, 7, 1); // Reset: strings forgotten, no note-offs
    module->process(64);
    send({0x80, 50, 0}); // its string was forgotten: dropped
    EXPECT_EQ(valuesSent(), 0u);
    send({0x90, 50, 1});
    EXPECT_EQ(sent(3).size(), 1u);
}

// ---------------------------------------------------------------------------
// Retriggers

TEST_F(MidiModuleTest, RetriggerOnePrecedesEveryNoteOnWithItsNoteOff)
{
    make(u"QVMIDINOTERETRIG01");
    // Each note-on is preceded by a generated note-off for the same note, on channel 1 with the
    // same velocity. Neither the note-off nor the controller input reaches pin 1.
    send({0x93, 60, 90});
    send({0x83, 60, 90});
    send({0xB0, 1, 1});
    EXPECT_EQ(sent(1), (std::vector<Bytes>{{0x80, 60, 90}, {0x93, 60, 90, 0}}));
}

TEST_F(MidiModuleTest, RetriggerTwoArmsSoundsAndReleases)
{
    make(u"QVMIDINOTERETRIG02", {5});
    // Pin 2 is the key (36), pin 3 the note played (60), and pin 4 the channel, which appears as
    // nibble 2 in the outputs; pin 5 is the audio trigger.
    setInts({{2, 36}, {3, 60}, {4, 2}});
    fill(5, 0.0f);
    module->streamStop(0, 5);
    // The key press arms the retrigger and sends all-notes-off on that channel from pin 8.
    send({0x90, 36, 100});
    EXPECT_EQ(sent(8), (std::vector<Bytes>{{0xB2, 123, 0}}));
    auto trigger = [&](float v)
    {
        fill(5, v);
        module->streamStop(0, 5);
        module->process(64);
    };
    module->clearSent();
    // Rising to 1.0 sounds note 60 with the key's velocity of 100 on pin 6; falling to 0.5
    // afterwards sounds nothing.
    trigger(1.0f);
    EXPECT_EQ(sent(6), (std::vector<Bytes>{{0x92, 60, 100}}));
    module->clearSent();
    trigger(0.5f);
    EXPECT_TRUE(sent(6).empty());
    // Releasing the key ends the note on pin 7 with the release velocity of 55.
    send({0x80, 36, 55});
    EXPECT_EQ(sent(7), (std::vector<Bytes>{{0x82, 60, 55}}));

    make(u"QVMIDINOTERETRIG02", {5});
    // Pin 1 set to 1 forwards the key press itself and sends no all-notes-off.
    setInts({{1, 1}, {2, 36}});
    send({0x90, 36, 100});
    EXPECT_EQ(sent(6), (std::vector<Bytes>{{0x90, 36, 100, 0}}));
    EXPECT_TRUE(sent(8).empty());
}

// ---------------------------------------------------------------------------
// Munger

TEST_F(MidiModuleTest, MungerMapsBothDataBytesAndForcesTypeAndChannel)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> settings; // pin, value
        Bytes in, out;
    };
    // Pins: 2..5 in ranges, 6 Channel, 7 Status, 8..11 out ranges.
    const std::vector<std::pair<int32_t, int32_t>> identity = {
        {2, 0}, {3, 127}, {4, 0}, {5, 127}, {8, 0}, {9, 127}, {10, 0}, {11, 127}};
    // Reversed maps 60 to 127 − 60 = 67. Narrowed gives 36 + 60 × 12 / 127 ≈ 41.7, which becomes
    // 41. Forcing channel 10 and status 176 makes 0xB9. Extrapolated gives 120 × 127 / 63 ≈ 241.9,
    // which becomes 241 without clamping. An empty input range yields the output low of 33, and a
    // short message is padded with zeros.
    const Case cases[] = {
        {"identity", {}, {0x93, 60, 100}, {0x93, 60, 100}},
        {"reversed", {{8, 127}, {9, 0}}, {0x93, 60, 100}, {0x93, 67, 100}},
        {"narrowed", {{8, 36}, {9, 48}}, {0x93, 60, 100}, {0x93, 41, 100}},
        {"forced", {{6, 10}, {7, 176}}, {0x93, 60, 100}, {0xB9, 60, 100}},
        {"extrapolated", {{3, 63}}, {0x93, 120, 100}, {0x93, 241, 100}},
        {"empty input range", {{4, 5}, {5, 5}, {10, 33}}, {0x93, 60, 100}, {0x93, 60, 33}},
        {"huge ranges",
         {{2, INT32_MIN}, {3, INT32_MAX}, {8, INT32_MIN}, {9, INT32_MAX}},
         {0x93, 60, 100},
         {0x93, 60, 100}},
        {"short message", {}, {0xC5}, {0xC5, 0, 0}},
        // Products beyond 64 bits, each low byte worked out in exact integers.
        {"product past 2^63",
         {{2, INT32_MIN}, {3, INT32_MIN + 1}, {8, INT32_MIN}, {9, INT32_MAX}},
         {0x93, 127, 100},
         {0x93, 129, 100}},
        {"product past 2^63, lower value",
         {{2, INT32_MIN}, {3, INT32_MIN + 1}, {8, INT32_MIN}, {9, INT32_MAX}},
         {0x93, 100, 100},
         {0x93, 156, 100}},
        {"negative span and output",
         {{2, INT32_MIN}, {3, INT32_MIN + 3}, {8, INT32_MAX}, {9, INT32_MIN}},
         {0x93, 127, 100},
         {0x93, 212, 100}},
        {"negative span",
         {{2, 0}, {3, INT32_MIN}, {8, INT32_MIN}, {9, INT32_MAX}},
         {0x93, 127, 100},
         {0x93, 3, 100}},
        {"both negative",
         {{2, 3}, {3, INT32_MIN}, {8, INT32_MAX}, {9, INT32_MIN + 7}},
         {0x93, 1, 100},
         {0x93, 252, 100}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        make(u"QVMIDIMUNGER");
        // The identity mapping, 0 to 127 in and out for both data bytes, is written first, so each
        // case's settings override it.
        for (const auto& [pin, value] : identity)
            module->setInt(0, pin, value);
        for (const auto& [pin, value] : c.settings)
            module->setInt(0, pin, value);
        send(c.in);
        // The munged message is generated rather than forwarded, so it comes out three bytes long.
        EXPECT_EQ(sent(1), (std::vector<Bytes>{c.out}));
    }
}

// ---------------------------------------------------------------------------
// Range filter

TEST_F(MidiModuleTest, RangeFilterSplitsByTypeChannelAndData)
{
    struct Case
    {
        int32_t mode, channelHigh, data2Low;
        Bytes message;
        int passesTo; // 8 PassOut, 9 RejectOut, 0 nowhere
    };
    // Mode 2 passes note-ons and rejects note-offs. A controller whose data 2 of 0 is under
    // data2Low 10 is rejected, and 0x95 falls outside channels 0 to 3. Modes 8 and -1 send the
    // message nowhere. The two-byte messages pass modes 5 and 6 despite data2Low 10.
    const Case cases[] = {
        {2, 15, 0, {0x90, 60, 100}, 8},  {2, 15, 0, {0x80, 60, 100}, 9},
        {5, 15, 10, {0xC0, 5}, 8},       {6, 15, 10, {0xD0, 5}, 8},
        {4, 15, 10, {0xB0, 5, 0}, 9},    {0, 3, 0, {0x95, 60, 100}, 9},
        {0, 15, 0, {0xF8}, 8},           {8, 15, 0, {0x90, 60, 100}, 0},
        {-1, 15, 0, {0x90, 60, 100}, 0}, {7, 15, 0, {0xE0, 0, 64}, 8},
    };
    for (const auto& c : cases)
    {
        make(u"QVMIDIFILTERPLUS");
        setInts(
            {{1, c.mode}, {2, 0}, {3, c.channelHigh}, {4, 0}, {5, 127}, {6, c.data2Low}, {7, 127}});
        send(c.message);
        // Passed and rejected messages are both forwarded, so each comes out padded to four bytes.
        Bytes forwarded = c.message;
        forwarded.resize(4, 0);
        EXPECT_EQ(sent(8), c.passesTo == 8 ? std::vector<Bytes>{forwarded} : std::vector<Bytes>{})
            << "mode " << c.mode;
        EXPECT_EQ(sent(9), c.passesTo == 9 ? std::vector<Bytes>{forwarded} : std::vector<Bytes>{})
            << "mode " << c.mode;
    }
}

// ---------------------------------------------------------------------------
// Message trigger

TEST_F(MidiModuleTest, MessageTriggerSendsOnTriggerUpdatesAndOnChange)
{
    make(u"QVMIDIEVNTMSGTRG");
    // Pin 0 set to 2 yields channel nibble 2 on status 144, and pins 2 and 3 are the data bytes.
    // In mode 2, written on pin 6, these settings alone send nothing.
    setInts({{0, 2}, {1, 144}, {2, 60}, {3, 100}, {6, 2}});
    module->process(64);
    EXPECT_TRUE(sent(4).empty());
    setInts({{5, 0}}); // the value does not matter, only the update
    module->process(64);
    // A second update with the same value sends the message again.
    setInts({{5, 0}});
    module->process(64);
    EXPECT_EQ(sent(4), (std::vector<Bytes>{{0x92, 60, 100}, {0x92, 60, 100}}));
    module->clearSent();
    // Mode 1 sends on change: the mode and data 2, written in one update, send a single message.
    setInts({{6, 1}, {3, 64}});
    module->process(64);
    setInts({{2, 300}}); // low 8 bits
    module->process(64);
    // Only the low 8 bits of 300 are kept: 300 − 256 = 44.
    EXPECT_EQ(sent(4), (std::vector<Bytes>{{0x92, 60, 64}, {0x92, 44, 64}}));
}

// ---------------------------------------------------------------------------
// Bad MIDI into every module of this half

TEST_F(MidiModuleTest, ShortAndOutOfRangeMessagesAreSafe)
{
    // Empty input, truncated messages, out-of-range data and a run of status bytes.
    const std::vector<Bytes> bad = {
        {}, {0x90}, {0x90, 200}, {0x80, 255, 255}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    const struct
    {
        const char16_t* id;
        std::vector<int32_t> midiIns;
        std::initializer_list<int32_t> audio;
    } modules[] = {{u"QVMIDICHORDNOTES", {0}, {}},    {u"QVMIDIKEYCHORDS", {0}, {16}},
                   {u"QVMIDISW12", {3}, {}},          {u"QVMIDISW13", {3}, {}},
                   {u"QVMIDISW21", {3, 4}, {}},       {u"QVMIDISW31", {3, 4, 5}, {}},
                   {u"QVMIDIROUTER16GTR", {0}, {}},   {u"QVMIDINOTERETRIG01", {0}, {}},
                   {u"QVMIDINOTERETRIG02", {0}, {5}}, {u"QVMIDIMUNGER", {0}, {}},
                   {u"QVMIDIFILTERPLUS", {0}, {}}};
    // There are no expectations: each module passes as long as processing the bad input returns.
    // Pin 1 takes modes 0, 1 and 3, as each module reads it.
    for (const auto& m : modules)
        for (int mode : {0, 1, 3})
        {
            make(m.id, m.audio);
            module->setInt(0, 1, mode);
            int32_t t = 0;
            for (int32_t pin : m.midiIns)
                for (const auto& b : bad)
                    module->midi(t++, pin, b);
            module->process(64);
        }
}

} // namespace

// ---------------------------------------------------------------------------
// Panel key and program-change indicator, both sides

namespace
{

TEST_F(MidiModuleTest, PanelKeyLightsFromMidiAndPlaysWhenPressed)
{
    make(u"QVMIDIKEYS");
    // Pin 2 sets the key to 60. MIDI arrives on pin 3, the light leaves on pin 0, and played notes
    // leave on pin 4.
    setInts({{2, 60}});
    auto lit = [&]
    {
        std::vector<float> out;
        for (const auto& item : qvtest::sentOf(*module, qv::SentItem::Kind::Value, 0))
            out.push_back(item.asFloat());
        return out;
    };
    // Note 60 lights the key whatever its channel, note 61 is ignored, and the first note-off
    // darkens it.
    send({0x95, 60, 100}, 3);
    send({0x90, 61, 100}, 3);
    send({0x80, 60, 0}, 3);
    send({0x80, 60, 0}, 3); // already dark: nothing
    EXPECT_EQ(lit(), (std::vector<float>{1.0f, 0.0f}));
    module->clearSent();
    send({0x90, 60, 0}, 3); // velocity 0 while dark: lights, then darkens
    EXPECT_EQ(lit(), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_TRUE(sent(4).empty()); // nothing is forwarded

    // Pressing at 1.0 plays note 60 at velocity 64, 0.0 releases it, and 0.5 sends nothing.
    for (float press : {1.0f, 0.0f, 0.5f})
    {
        module->setFloat(0, 1, press);
        module->process(64);
    }
    EXPECT_EQ(sent(4), (std::vector<Bytes>{{0x90, 60, 64}, {0x80, 60, 64}}));
}

TEST(PanelKeyGui, NormalisesThePanelKeyAndEchoesTheState)
{
    auto pack = qvtest::loadPlugin("NoteTools");
    qv::HostedGui gui(*pack, u"QVMIDIKEYS");
    ASSERT_TRUE(gui.ok());
    // A press on panel pin 0 is passed to KeyState on pin 3.
    gui.deliver(0, qv::bytesOf(1.0f));
    ASSERT_EQ(gui.sent().size(), 1u); // KeyState takes the press
    EXPECT_EQ(gui.sent()[0].pin, 3);
    gui.clearSent();
    gui.deliver(0, qv::bytesOf(0.7f)); // not a key value: back to 0, and KeyState follows
    ASSERT_EQ(gui.sent().size(), 2u);
    EXPECT_EQ(gui.sent()[0].pin, 0);
    EXPECT_EQ(gui.sent()[0].data, qv::bytesOf(0.0f));
    EXPECT_EQ(gui.sent()[1].pin, 3);
    gui.clearSent();
    gui.pinValueArrived(3); // KeyState notified: KeyEcho copies it (0 already: nothing)
    gui.deliver(3, qv::bytesOf(1.0f));
    ASSERT_EQ(gui.sent().size(), 1u);
    EXPECT_EQ(gui.sent()[0].pin, 1);
}

TEST_F(MidiModuleTest, ProgramChangesAndTriggerUpdatesFlipAndPulse)
{
    make(u"QVPRGCHGTOPULSE", {2});
    // A program change at sample 20 drives pin 2 to 1 for ten samples, 20 to 29, and flips the
    // toggle on pin 0.
    module->midi(20, 1, {0xC3, 5});
    module->process(64);
    const float* pulse = module->buffer(2);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(pulse[i], i >= 20 && i < 30 ? 1.0f : 0.0f) << i;
    send({0xB0, 1, 1}, 1); // other messages: nothing
    // Unlike the controller, this program change flips the toggle again and pulses from sample 0.
    send({0xC0, 0}, 1);
    // Updates of pin 3 flip and pulse like program changes, starting at sample 0; the checks of
    // samples 9 and 10 read that pulse from the last block.
    module->setInt(0, 3, 0);
    module->process(64);
    module->setInt(0, 3, 0); // the same value still counts
    module->process(64);
    std::vector<bool> toggles;
    for (const auto& item : qvtest::sentOf(*module, qv::SentItem::Kind::Value, 0))
        toggles.push_back(item.asBool());
    // Four flips: two from program changes and two from trigger updates.
    EXPECT_EQ(toggles, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(module->buffer(2)[9], 1.0f);
    EXPECT_EQ(module->buffer(2)[10], 0.0f);
    EXPECT_EQ(sleepRequests(), 0u);

    auto pack2 = qvtest::loadPlugin("NoteTools");
    qv::HostedGui gui(*pack2, u"QVPRGCHGTOPULSE");
    ASSERT_TRUE(gui.ok());
    // The repeated delivery of the same byte sends nothing; only the first reaches pin 1.
    gui.deliver(0, {1});
    gui.deliver(0, {1});
    ASSERT_EQ(gui.sent().size(), 1u);
    EXPECT_EQ(gui.sent()[0].pin, 1);
    EXPECT_EQ(gui.sent()[0].data, std::vector<uint8_t>{1});
}

} // namespace
