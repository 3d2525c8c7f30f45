// The "Active" switch with its sleep request, a second open, the
// maximum-delay setting and the reset by the gate in polyphonic and mono use.
#include "delay_network_fixture.h"

namespace
{

using namespace dn;

constexpr int32_t kBlock = 64;

std::vector<const qv::SentItem*> statusesOf(const qv::LegacyHostedModule& m, int32_t pin)
{
    std::vector<const qv::SentItem*> out;
    for (const auto& item : m.sent())
        if (item.kind == qv::SentItem::Kind::Streaming && item.pin == pin)
            out.push_back(&item);
    return out;
}

bool silentFrom(const std::vector<float>& out, size_t first = 0)
{
    return std::all_of(out.begin() + static_cast<ptrdiff_t>(first), out.end(),
                       [](float v) { return v == 0.0f; });
}

// A network switched on, with line 1 delaying its input by 10 samples, after
// a block of steady input.
class SwitchTest : public DelayNetworkTest
{
protected:
    void SetUp() override
    {
        Patch s;
        s.controls = singleLine(1.0f);
        create(s);
        runThrough(steady);
    }
    const std::vector<float> steady = std::vector<float>(kBlock, 0.5f);
};

TEST_F(SwitchTest, SwitchedOffItWritesZerosForABlockThenAsksToSleep)
{
    module->clearSent();
    module->setValue(10, kActive, 0);
    const auto out = runThrough(steady);
    EXPECT_NE(out[9], 0.0f);
    EXPECT_TRUE(silentFrom(out, 10));
    EXPECT_EQ(count(qv::SentItem::Kind::RoutineChange), 1u);
    for (int j = 0; j < 4; ++j)
    {
        const auto statuses = statusesOf(*module, outPin(j));
        ASSERT_EQ(statuses.size(), 1u) << j;
        EXPECT_FALSE(statuses[0]->streaming);
        EXPECT_EQ(statuses[0]->time, 10);
    }
    // 54 of the block size's 64 samples have passed; the next block runs out.
    EXPECT_EQ(count(qv::SentItem::Kind::Sleep), 0u);
    for (int b = 0; b < 2; ++b)
    {
        module->clearSent();
        EXPECT_TRUE(silentFrom(runThrough(steady)));
        EXPECT_EQ(count(qv::SentItem::Kind::Sleep), 1u) << b;
        EXPECT_TRUE(module->asleep());
    }
}

// Switched off, the idle routine asks to sleep on every call; switched on
// later in the same block, the module runs on and the request is void.
TEST_F(DelayNetworkTest, ASleepRequestOvertakenByALaterEventLeavesItAwake)
{
    Patch s;
    s.controls = singleLine(1.0f);
    create(s);
    std::vector<float> noise(kBlock, 0.5f);
    module->setValue(0, kActive, 0);
    for (int b = 0; b < 3; ++b)
        runThrough(noise);
    ASSERT_TRUE(module->asleep());
    module->clearSent();
    module->setValue(20, kActive, 1);
    runThrough(noise);
    EXPECT_EQ(count(qv::SentItem::Kind::Sleep), 1u); // asked in the piece before the event
    EXPECT_FALSE(module->asleep());
}

TEST_F(DelayNetworkTest, MaxDelayWhileOffTakesEffectAtTheNextSwitchOn)
{
    Patch s;
    s.controls = singleLine(0.0f); // a delay of 0 reads one buffer length back
    create(s);
    run(kBlock);
    module->setValue(0, kActive, 0);
    run(kBlock);
    module->setValue(0, kMaxDelay, 11);
    run(kBlock);
    EXPECT_EQ(module->allocationsInLastEvents(), 0u);

    module->clearSent();
    module->setValue(0, kActive, 1);
    const auto out = runThrough(impulse(512));
    EXPECT_EQ(firstNonZero(out), 256);
    const auto statuses = statusesOf(*module, outPin(0));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0]->streaming);
}

// Opened a second time, a network that was on (or switched off and asleep)
// falls silent and may sleep; a setting changes nothing until the host
// switches it on again.
class ReopenTest : public SwitchTest, public testing::WithParamInterface<bool>
{
};

TEST_P(ReopenTest, AReopenedNetworkIsSilentUntilSwitchedOnAgain)
{
    if (!GetParam()) // switched off before
    {
        module->setValue(0, kActive, 0);
        for (int b = 0; b < 2; ++b)
            runThrough(steady);
        ASSERT_TRUE(module->asleep());
    }
    module->clearSent();
    ASSERT_EQ(module->open(), 0);
    for (int j = 0; j < 4; ++j)
    {
        const auto statuses = statusesOf(*module, outPin(j));
        EXPECT_TRUE(!statuses.empty() && !statuses.back()->streaming) << "reported idle " << j;
    }
    for (int b = 0; b < 2; ++b)
    {
        EXPECT_TRUE(silentFrom(runThrough(steady))) << b;
        EXPECT_TRUE(module->asleep()) << b;
    }

    module->clearSent();
    module->setValue(0, kMaxDelay, kIndexOf256Frames);
    EXPECT_TRUE(silentFrom(runThrough(steady)));
    EXPECT_EQ(count(qv::SentItem::Kind::RoutineChange), 0u);
    EXPECT_TRUE(statusesOf(*module, outPin(0)).empty());

    // The host sends the settings again and switches it on.
    module->clearSent();
    module->setValue(0, kTimeMode, kSamples);
    module->setValue(0, kActive, 1);
    const auto out = runThrough(impulse(kBlock));
    EXPECT_EQ(firstNonZero(out), 10);
    const auto statuses = statusesOf(*module, outPin(0));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0]->streaming);
    EXPECT_FALSE(module->asleep());
}

INSTANTIATE_TEST_SUITE_P(OnOrOff, ReopenTest, testing::Bool());

// Line 1 recirculates an impulse every 10 samples.
Patch ringingLine(int16_t monoMode)
{
    Patch s;
    s.monoMode = monoMode;
    s.controls = singleLine(1.0f);
    s.controls.feedback[0][0] = 0.9f;
    return s;
}

class GateTest : public DelayNetworkTest
{
protected:
    // A gate event at sample at of a block with the gate at value; returns
    // whether the ring is still there after it.
    bool ringsAfterGate(float value, int32_t at = 5)
    {
        fill(kGate, value);
        module->setStatus(at, kGate, se::PinChanged);
        const auto out = runThrough(std::vector<float>(kBlock, 0.0f));
        return std::any_of(out.begin() + at, out.end(), [](float v) { return v != 0.0f; });
    }
    void strike() { runThrough(impulse(kBlock)); }
};

struct GateCase
{
    int16_t mono;
    bool notified;
    float gate;
    bool resets;
};

TEST_F(GateTest, PositiveGateClearsTheNetworkInPolyModeOrOncePerNotifyInMonoMode)
{
    for (const auto& c : {GateCase{0, false, 1.0f, true}, GateCase{0, false, 0.0f, false},
                          GateCase{0, false, -1.0f, false}, GateCase{1, false, 1.0f, false},
                          GateCase{1, true, 1.0f, true}, GateCase{1, true, 0.0f, false}})
    {
        SCOPED_TRACE(testing::Message()
                     << "mono " << c.mono << " notified " << c.notified << " gate " << c.gate);
        create(ringingLine(c.mono));
        strike();
        if (c.notified)
            module->notify();
        EXPECT_EQ(ringsAfterGate(c.gate), !c.resets);
    }
}

// A reset clears the damping units' memory with the lines: from the gate on
// the outputs are exactly 0 until the next input, under a low-pass and a
// high-pass unit alike. Line 2 rings, so that line 1's shape plays no part.
TEST_F(GateTest, AResetSilencesTheDampingUnitsToo)
{
    for (const int16_t model : {0, 3}) // line 2 low-pass, high-pass
    {
        SCOPED_TRACE(model);
        Patch s;
        s.model = model;
        s.controls.feed[1] = 1.0f;
        s.controls.send[1] = 1.0f;
        s.controls.delay[1] = 1.0f; // 10 samples
        s.controls.feedback[1][1] = 0.9f;
        s.controls.damping[1] = 0.5f;
        create(s);
        strike();
        EXPECT_FALSE(ringsAfterGate(1.0f));
        strike();
        EXPECT_TRUE(ringsAfterGate(0.0f));
    }
}

TEST_F(GateTest, MonoModeResetsOnlyOnTheFirstGateAfterNotify)
{
    create(ringingLine(1));
    strike();
    module->notify();
    EXPECT_FALSE(ringsAfterGate(1.0f));
    strike();
    EXPECT_TRUE(ringsAfterGate(1.0f));
    module->notify();
    EXPECT_FALSE(ringsAfterGate(1.0f));
}

TEST_F(GateTest, ABlockSizeAnnouncedAfterOpenWaitsForTheNextOpen)
{
    // The host's buffers keep the size of the open; the gate's value at
    // sample 20 is read there even after a smaller size is announced.
    create(ringingLine(0));
    strike();
    module->dispatch(se::OpSetBlockSize, 0, 16);
    EXPECT_FALSE(ringsAfterGate(1.0f, 20));
}

} // namespace
