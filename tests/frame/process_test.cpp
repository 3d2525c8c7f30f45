// The block loop: event groups, the three passes, routine pieces and sleep.
#include "probe_fixture.h"

using namespace mp;
using qv::SentItem;
using qvtest::reports;
using qvtest::sentOf;
using qvtest::tagSequence;

namespace
{

class ProcessTest : public qvtest::ProbeTest
{
protected:
    // Starts input A streaming and clears what that block sent.
    void startStreaming()
    {
        module.streamStart(0, probe::InA);
        module.process(64);
        module.clearSent();
    }

    std::vector<qvtest::Report> all(const std::string& tags = "") const { return reportsOf(tags); }
};

TEST_F(ProcessTest, EventsAtZeroComeBeforeAnySampleAndTheRoutineRunsOnce)
{
    module.streamStart(0, probe::InA);
    module.process(64);
    // Stream start (count 1), onPinsChanged, output starts (count 2), one piece.
    EXPECT_EQ(tagSequence(all()), "ACAR");
    const auto pieces = all("R");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].fields[0], 0);
    EXPECT_EQ(pieces[0].fields[1], 64);
}

TEST_F(ProcessTest, NullEventListRunsTheRoutineOnceOverTheBlock)
{
    startStreaming();
    module.process(48);
    const auto r = all();
    ASSERT_EQ(tagSequence(r), "R");
    EXPECT_EQ(r[0].fields[0], 0);
    EXPECT_EQ(r[0].fields[1], 48);
}

TEST_F(ProcessTest, SimultaneousEventsFormOneGroupWithAllPreHandlersFirst)
{
    startStreaming();
    module.setInt(10, probe::IntIn, 7);
    module.setFloat(10, probe::FloatIn, 2.5f);
    module.setBool(10, probe::BoolIn, true);
    module.process(64);

    const auto r = all("RHC");
    ASSERT_EQ(tagSequence(r), "RHHHCR");
    EXPECT_EQ(r[0].fields, (std::vector<int32_t>{0, 10, 0}));
    float twoAndHalf = 2.5f;
    int32_t bits;
    std::memcpy(&bits, &twoAndHalf, 4);
    // The first handler already sees every value of the group.
    EXPECT_EQ(r[1].fields[0], probe::IntIn);
    EXPECT_EQ(r[1].fields[3], 7);
    EXPECT_EQ(r[1].fields[4], bits);
    EXPECT_EQ(r[1].fields[5], 1);
    EXPECT_EQ(r[2].fields[0], probe::FloatIn);
    EXPECT_EQ(r[3].fields[0], probe::BoolIn);
    EXPECT_EQ(r[4].fields[0], 7); // all three flagged as updated
    EXPECT_EQ(r[5].fields, (std::vector<int32_t>{10, 54, 0}));
    for (const auto& report : all())
    {
        if (report.tag == 'R')
            continue;
        EXPECT_EQ(report.time, module.clock() - 64 + 10);
    }
}

TEST_F(ProcessTest, MidiAndStartGroupsDoNotRunOnPinsChanged)
{
    startStreaming();
    const std::vector<uint8_t> noteOn = {0x90, 60, 100};
    std::vector<uint8_t> longMessage(12);
    for (size_t i = 0; i < longMessage.size(); ++i)
        longMessage[i] = static_cast<uint8_t>(0xF0 + i);
    module.midi(5, probe::MidiIn, noteOn);
    module.midi(9, probe::MidiIn, longMessage);
    module.start(20);
    module.process(64);

    // The start group makes the idle second output stream (A) and sends no onPinsChanged.
    EXPECT_EQ(tagSequence(all()), "RMRMRAR");
    const auto midi = all("M");
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_EQ(midi[0].fields, (std::vector<int32_t>{probe::MidiIn, 3}));
    EXPECT_EQ(midi[0].bytes, noteOn);
    EXPECT_EQ(midi[1].fields, (std::vector<int32_t>{probe::MidiIn, 12}));
    EXPECT_EQ(midi[1].bytes, longMessage);
    // The start group sent the outputs' state instead.
    EXPECT_FALSE(sentOf(module, SentItem::Kind::Streaming).empty());
}

TEST_F(ProcessTest, PiecesCoverTheBlockExactlyBetweenGroups)
{
    startStreaming();
    module.setInt(0, probe::IntIn, 1 + 100);
    module.setInt(3, probe::IntIn, 2 + 100);
    module.setInt(3, probe::FloatIn, 0);
    module.setInt(40, probe::IntIn, 3 + 100);
    module.process(50);
    int32_t expectedStart = 0;
    std::vector<int32_t> starts;
    for (const auto& r : all("R"))
    {
        EXPECT_EQ(r.fields[0], expectedStart);
        expectedStart += r.fields[1];
        starts.push_back(r.fields[0]);
    }
    EXPECT_EQ(expectedStart, 50);
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 3, 40}));
    EXPECT_EQ(all("C").size(), 3u);

    // The routine wrote the sum of its inputs over every piece.
    float* a = module.buffer(probe::InA);
    for (int i = 0; i < 64; ++i)
        a[i] = static_cast<float>(i);
    module.process(64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(module.buffer(probe::Out)[i], static_cast<float>(i));
}

TEST_F(ProcessTest, AnEventAtTheBlockEndEndsTheBlockBeforeItsGroup)
{
    startStreaming();
    module.setInt(64, probe::IntIn, 5);
    module.process(64);
    EXPECT_EQ(tagSequence(all()), "R");
}

TEST_F(ProcessTest, EventTimesOutsideTheBlockOrOutOfOrderAreHeldToIt)
{
    // A misbehaving host's list: before the block, after an earlier event,
    // and past the block's end. They act at 0, 30, 30 and 64.
    startStreaming();
    const int32_t times[] = {-5, 30, 10, 100};
    TimedEvent events[4] = {};
    for (int i = 0; i < 4; ++i)
    {
        events[i].time = times[i];
        events[i].type = EventPinUpdate;
        events[i].pinIndex = probe::IntIn;
        events[i].size = 4;
        const int32_t value = 100 + i;
        std::memcpy(events[i].inlineData, &value, 4);
        events[i].next = i < 3 ? &events[i + 1] : nullptr;
    }
    module.plugin()->process(64, events);
    std::vector<std::pair<int32_t, int32_t>> pieces;
    for (const auto& r : all("R"))
        pieces.emplace_back(r.fields[0], r.fields[1]);
    EXPECT_EQ(pieces, (std::vector<std::pair<int32_t, int32_t>>{{0, 30}, {30, 34}}));
    EXPECT_EQ(all("C").size(), 2u); // the events at 10 and 30 form one group
}

TEST_F(ProcessTest, EventsForUndeclaredPinsAndUnknownTypesAreSkipped)
{
    startStreaming();
    int32_t value = 1;
    module.rawEvent(4, EventPinUpdate, 99, &value, 4);
    module.rawEvent(4, EventStreamStart, -1, nullptr, 0);
    module.rawEvent(8, 250, probe::IntIn, &value, 4);
    module.process(64);
    EXPECT_EQ(tagSequence(all()), "RRR");
    EXPECT_EQ(module.attachAudio(probe::PinCount), ResultFail);
    EXPECT_EQ(module.attachAudio(-1), ResultFail);
}

// Samples the routine ran after the given absolute frame.
int64_t samplesAfter(const std::vector<qvtest::Report>& pieces, int64_t frame)
{
    int64_t n = 0;
    for (const auto& r : pieces)
        if (r.time >= frame)
            n += r.fields[1];
    return n;
}

TEST_F(ProcessTest, AfterAStreamStopTheModuleRunsOneMoreHostBlockThenSleeps)
{
    startStreaming();
    const int64_t stopAt = module.clock() + 20;
    module.streamStop(20, probe::InA);
    module.process(64);
    EXPECT_TRUE(sentOf(module, SentItem::Kind::Sleep).empty());
    module.process(64);
    ASSERT_EQ(sentOf(module, SentItem::Kind::Sleep).size(), 1u);
    EXPECT_EQ(module.sent().back().kind, SentItem::Kind::Sleep);
    EXPECT_EQ(samplesAfter(all("R"), stopAt), 64);
    EXPECT_TRUE(module.asleep());
}

TEST_F(ProcessTest, SleepIsAnnouncedOnlyInTheLastPieceOfABlock)
{
    startStreaming();
    module.streamStop(0, probe::InA);
    module.process(32); // 32 of the 64 countdown samples
    module.clearSent();
    // Remaining 32 spread over the piece before the MIDI group and the last one.
    module.midi(10, probe::MidiIn, {0x80, 60, 0});
    module.process(64);
    EXPECT_EQ(tagSequence(all()), "RMR");
    EXPECT_EQ(samplesAfter(all("R"), 0), 32);
    EXPECT_EQ(module.sent().back().kind, SentItem::Kind::Sleep);

    // Asleep with the countdown spent: a piece before a group is still run in
    // full, and the request comes again at the end without samples.
    module.clearSent();
    module.midi(10, probe::MidiIn, {0x80, 60, 0});
    module.process(64);
    EXPECT_EQ(tagSequence(all()), "RM");
    EXPECT_EQ(all("R")[0].fields[1], 10);
    EXPECT_EQ(module.sent().back().kind, SentItem::Kind::Sleep);
}

TEST_F(ProcessTest, BeforeAnyRoutineIsChosenTheModuleIdlesAndSleeps)
{
    module.process(64);
    EXPECT_TRUE(all().empty());
    EXPECT_EQ(sentOf(module, SentItem::Kind::Sleep).size(), 1u);
}

TEST_F(ProcessTest, SleepModeOverridesTheStreamingCount)
{
    // Allowed: sleeps at once although an input streams.
    module.streamStart(0, probe::InA);
    module.setInt(0, probe::IntIn, probe::CommandAllowSleep);
    module.process(64);
    EXPECT_TRUE(all("R").empty());
    EXPECT_EQ(sentOf(module, SentItem::Kind::Sleep).size(), 1u);

    // Forbidden: keeps running although nothing streams.
    module.clearSent();
    module.streamStop(0, probe::InA);
    module.setInt(0, probe::IntIn, probe::CommandForbidSleep);
    for (int i = 0; i < 4; ++i)
        module.process(64);
    EXPECT_TRUE(sentOf(module, SentItem::Kind::Sleep).empty());
    EXPECT_EQ(samplesAfter(all("R"), 0), 4 * 64);
}

TEST_F(ProcessTest, StreamingCountFollowsRealChangesOnly)
{
    module.streamStart(0, probe::InA);
    module.streamStart(0, probe::InB);
    module.process(64);
    module.streamStart(0, probe::InA); // no change
    module.process(64);
    module.streamStop(0, probe::InA);
    module.process(64);
    std::vector<int32_t> counts;
    for (const auto& r : all("A"))
        counts.push_back(r.fields[1]);
    // A, B, then the output; A stops.
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 3, 2}));
}

} // namespace
