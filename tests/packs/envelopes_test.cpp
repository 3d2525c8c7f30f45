// QVENVADSR and QVENV4 through their pack.
#include "ContourGenerators_pins.h"
#include "pack_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace
{

namespace adsr = pins::QVENVADSR;

using Signal = std::function<float(int64_t frame)>;

class EnvelopeTest : public qvtest::ModuleTest
{
protected:
    void makeAdsr(float rate = 48000.0f)
    {
        rate_ = rate;
        clock_ = 0;
        streaming_.clear();
        qv::HostOptions options;
        options.sampleRate = rate;
        module.reset();
        create("ContourGenerators", u"QVENVADSR", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, adsr::Output},
               options);
        output_ = adsr::Output;
        // Like a host, give every input its initial state. Defaults: no
        // trigger, fast stages, full sustain, output level 1, straight curves.
        still(adsr::Trigger, 0.0f);
        for (int32_t pin : {adsr::Attack, adsr::Decay, adsr::Release})
            still(pin, 0.0f);
        still(adsr::Sustain, 1.0f);
        still(adsr::OutputLevel, 1.0f);
        for (int32_t pin : {adsr::AttackCurve, adsr::DecayCurve, adsr::ReleaseCurve})
            still(pin, 0.0f);
    }

    void makeEnv4()
    {
        rate_ = 48000.0f;
        clock_ = 0;
        streaming_.clear();
        module.reset();
        create("ContourGenerators", u"QVENV4",
               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        output_ = 16;
        still(0, 0.0f); // no trigger
    }

    // A static input holding value (sent now, at time 0 of the next block).
    void still(int32_t pin, float value)
    {
        fill(pin, value);
        module->streamStop(0, pin);
        streaming_.erase(pin);
    }

    // Runs frames samples with the given streaming inputs and returns the output.
    std::vector<float> run(int64_t frames, std::map<int32_t, Signal> streams = {})
    {
        // Like a host, announce only streams that start.
        for (const auto& [pin, signal] : streams)
            if (streaming_.insert(pin).second)
                module->streamStart(0, pin);
        std::vector<float> out;
        for (int64_t done = 0; done < frames; done += 64)
        {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(64, frames - done));
            for (const auto& [pin, signal] : streams)
                for (int32_t i = 0; i < n; ++i)
                    module->buffer(pin)[i] = signal(clock_ + done + i);
            module->process(n);
            out.insert(out.end(), module->buffer(output_), module->buffer(output_) + n);
        }
        clock_ += frames;
        return out;
    }

    static int64_t firstAtLeast(const std::vector<float>& out, float value, size_t from = 0)
    {
        for (size_t i = from; i < out.size(); ++i)
            if (out[i] >= value)
                return static_cast<int64_t>(i);
        return -1;
    }

    static int64_t firstAtMost(const std::vector<float>& out, float value, size_t from = 0)
    {
        for (size_t i = from; i < out.size(); ++i)
            if (out[i] <= value)
                return static_cast<int64_t>(i);
        return -1;
    }

    float rate_ = 48000.0f;
    std::set<int32_t> streaming_;
    int32_t output_ = adsr::Output;
    int64_t clock_ = 0;
};

Signal stepAt(int64_t at, float before = 0.0f, float after = 1.0f)
{
    return [=](int64_t n) { return n < at ? before : after; };
}

TEST_F(EnvelopeTest, AOneSecondAttackReachesFullLevelOnSampleFsWhateverTheCurve)
{
    for (float rate : {48000.0f, 44100.0f})
        for (float curve : {-1.0f, -0.2f, 0.0f, 0.2f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, curve " << curve);
            makeAdsr(rate);
            still(adsr::Attack, 0.75f);
            still(adsr::AttackCurve, curve);
            still(adsr::OutputLevel, 0.8f);
            const auto out = run(static_cast<int64_t>(rate) + 200, {{adsr::Gate, stepAt(10)}});
            const int64_t top = firstAtLeast(out, 0.8f);
            // A strongly curved approach is so flat at its end that the last
            // few samples already round to the full level in single precision.
            const double early = std::fabs(curve) < 0.5f ? 1.0 : 4.0;
            EXPECT_LE(static_cast<double>(top - 10), rate - 1 + 1.0);
            EXPECT_GE(static_cast<double>(top - 10), rate - 1 - early);
            EXPECT_EQ(out[top], 0.8f);
            EXPECT_LT(out[top - 1], 0.8f);
            EXPECT_EQ(out[9], 0.0f);
            EXPECT_GT(out[10], 0.0f); // sample-accurate start
        }
}

TEST_F(EnvelopeTest, RetriggerFromHalfLevelTakesHalfTheAttack)
{
    makeAdsr();
    still(adsr::Sustain, 0.5f);
    run(64, {{adsr::Gate, stepAt(1)}, {adsr::Trigger, stepAt(1 << 30)}}); // to the sustain, fast
    still(adsr::Attack, 0.75f);
    const auto out = run(30000, {{adsr::Gate, stepAt(0)}, {adsr::Trigger, stepAt(clock_ + 100)}});
    EXPECT_EQ(out[99], 0.5f);
    EXPECT_NEAR(static_cast<double>(firstAtLeast(out, 1.0f) - 100), 24000 - 1, 1.0);
}

TEST_F(EnvelopeTest, ReleaseTimeScalesWithTheStartingLevel)
{
    for (float sustain : {0.5f, 0.25f})
    {
        makeAdsr();
        still(adsr::Sustain, sustain);
        still(adsr::Release, 0.75f);
        run(128, {{adsr::Gate, stepAt(1)}});
        const auto out = run(30000, {{adsr::Gate, stepAt(clock_ + 50, 1.0f, 0.0f)}});
        EXPECT_EQ(out[49], sustain);
        EXPECT_NEAR(static_cast<double>(firstAtMost(out, 0.0f) - 50), 48000 * sustain - 1, 1.0);
    }
}

TEST_F(EnvelopeTest, AGateHighBeforeTheStartDoesNotAttack)
{
    makeAdsr();
    still(adsr::Gate, 1.0f);
    auto out = run(256);
    EXPECT_EQ(out[255], 0.0f);
    const auto states = streamStates(adsr::Output);
    EXPECT_EQ(std::count(states.begin(), states.end(), true), 0); // never declared moving
    EXPECT_GE(sleepRequests(), 1u);
    still(adsr::Gate, 0.0f);
    run(64);
    still(adsr::Gate, 1.0f); // a real rise
    out = run(256);
    EXPECT_GT(out[0], 0.0f);
}

TEST_F(EnvelopeTest, AGateFallDuringTheAttackReleasesFromTheLevelReached)
{
    makeAdsr();
    still(adsr::Attack, 0.75f);
    still(adsr::Release, 0.75f);
    const auto out =
        run(30000, {{adsr::Gate, [](int64_t n) { return n >= 10 && n < 12010 ? 1.0f : 0.0f; }}});
    const float reached = out[12009];
    EXPECT_NEAR(reached, 0.25f, 0.01f);
    EXPECT_LT(out[12010], reached);
    EXPECT_GT(out[12010], reached - 0.001f);
    EXPECT_NEAR(static_cast<double>(firstAtMost(out, 0.0f, 12010) - 12010), 48000 * reached, 2.0);
}

TEST_F(EnvelopeTest, SustainFollowsAChangedAndAStreamingLevel)
{
    makeAdsr();
    still(adsr::Sustain, 0.5f);
    run(128, {{adsr::Gate, stepAt(1)}});
    still(adsr::Sustain, 0.3f);
    auto out = run(64, {{adsr::Gate, stepAt(0)}});
    EXPECT_EQ(out[0], 0.3f); // at once
    out = run(64, {{adsr::Gate, stepAt(0)},
                   {adsr::Sustain, [](int64_t n) { return 0.001f * (n % 100); }}});
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ(out[i], 0.001f * ((clock_ - 64 + i) % 100)) << i;
}

TEST_F(EnvelopeTest, ResetAndRestartMode)
{
    // During a long release: back to 0 at once, and the output stops moving.
    makeAdsr();
    still(adsr::Sustain, 0.5f);
    still(adsr::Release, 1.0f);
    still(adsr::Gate, 0.0f);
    run(64);
    still(adsr::Gate, 1.0f);
    run(128);
    still(adsr::Gate, 0.0f);
    run(128);
    module->setFloat(10, adsr::Reset, 1.0f);
    auto out = run(128);
    EXPECT_GT(out[9], 0.4f);
    EXPECT_EQ(out[10], 0.0f);
    EXPECT_EQ(out[127], 0.0f);
    EXPECT_EQ(streamStates(adsr::Output).back(), false);

    // With the gate still high, a reset starts the attack again from 0.
    still(adsr::Gate, 1.0f);
    run(128);
    module->setFloat(10, adsr::Reset, 1.0f);
    out = run(128);
    EXPECT_LT(out[10], 0.1f);
    EXPECT_GT(out[11], out[10]);

    // Restart mode: a delivered gate first resets the level to 0.
    for (int32_t mode : {0, 1})
    {
        makeAdsr();
        still(adsr::Sustain, 0.5f);
        still(adsr::Attack, 0.5f);
        module->setInt(0, adsr::RestartMode, mode);
        still(adsr::Gate, 0.0f);
        run(64);
        still(adsr::Gate, 1.0f);
        run(20000); // to the sustain
        still(adsr::Gate, 0.0f);
        run(1);
        still(adsr::Gate, 1.0f);
        out = run(64);
        EXPECT_EQ(out[0] < 0.01f, mode == 1) << "mode " << mode << " starts at " << out[0];
    }
}

TEST_F(EnvelopeTest, TriggerRisesAreFoundSampleAccuratelyAcrossBlocksAndStages)
{
    makeAdsr();
    still(adsr::Sustain, 0.5f);
    still(adsr::Attack, 0.3f); // 16 ms full scale: 768 samples
    still(adsr::Decay, 0.3f);  // 384 samples from 1.0 down to 0.5
    // Sustaining at a block's last and first sample, in the middle of a
    // decay, and sustaining again.
    const std::vector<int64_t> rises = {2047, 3072, 3072 + 384 + 100, 5000};
    auto trigger = [&](int64_t n)
    {
        for (int64_t r : rises)
            if (n >= r && n < r + 3)
                return 1.0f;
        return 0.0f;
    };
    const auto out = run(8000, {{adsr::Gate, stepAt(1)}, {adsr::Trigger, trigger}});
    // Each rise restarts the attack on its own sample: the output turns
    // upwards exactly there, after the decay or the sustain before it.
    for (int64_t r : rises)
    {
        EXPECT_LE(out[r - 1], out[r - 2] + 1e-7f) << "not yet rising before " << r;
        EXPECT_GT(out[r], out[r - 1]) << "rise at " << r;
    }
    EXPECT_EQ(out[2046], 0.5f); // sustaining before the first rise
}

TEST_F(EnvelopeTest, IdleAndStillSustainStopStreamingAndSleep)
{
    makeAdsr();
    still(adsr::Gate, 0.0f);
    run(128);
    EXPECT_EQ(streamStates(adsr::Output).back(), false);
    const size_t idleSleeps = sleepRequests();
    EXPECT_GE(idleSleeps, 1u);
    still(adsr::Sustain, 0.5f);
    still(adsr::Gate, 1.0f);
    const auto out = run(640);
    EXPECT_EQ(out.back(), 0.5f);
    EXPECT_EQ(streamStates(adsr::Output).back(), false);
    EXPECT_GT(sleepRequests(), idleSleeps);
}

// OutputLevel scales every stage, and a host must hear of each change of the
// output: a new still value while sustaining is announced (a module asleep
// would otherwise hold the old value), a streaming level is followed sample
// by sample, in a sustain and in a segment alike.
TEST_F(EnvelopeTest, OutputLevelChangesAreFollowedAndAnnounced)
{
    makeAdsr();
    still(adsr::Gate, 0.0f);
    run(64);
    still(adsr::Sustain, 0.5f);
    still(adsr::Gate, 1.0f);
    run(640);
    ASSERT_EQ(streamStates(adsr::Output).back(), false); // sustaining
    const size_t announced = streamStates(adsr::Output).size();

    still(adsr::OutputLevel, 0.5f);
    auto out = run(64);
    EXPECT_EQ(out.front(), 0.25f);
    EXPECT_EQ(out.back(), 0.25f);
    EXPECT_EQ(streamStates(adsr::Output).size(), announced + 1) << "the new value is announced";
    EXPECT_EQ(streamStates(adsr::Output).back(), false);

    auto alternating = [](int64_t n) { return n % 2 ? 1.0f : 0.5f; };
    out = run(64, {{adsr::OutputLevel, alternating}});
    EXPECT_EQ(streamStates(adsr::Output).back(), true);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[i], 0.5f * alternating(clock_ - 64 + i)) << "sustain, sample " << i;
    still(adsr::OutputLevel, 0.8f);
    out = run(64);
    EXPECT_EQ(streamStates(adsr::Output).back(), false);
    EXPECT_EQ(out.back(), 0.4f);

    // During a one-second attack the level starts streaming.
    still(adsr::Attack, 0.75f);
    still(adsr::Gate, 0.0f);
    run(64);
    still(adsr::Gate, 1.0f);
    run(64);
    out = run(64, {{adsr::OutputLevel, alternating}});
    for (int i = 1; i + 1 < 64; i += 2)
        ASSERT_GT(out[i], 1.9f * out[i + 1]) << "attack, sample " << i;
}

TEST_F(EnvelopeTest, OutputStaysFiniteForEveryInput)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {nan, inf, -inf, 5.0f, -5.0f})
    {
        makeAdsr();
        for (int32_t pin : {adsr::Attack, adsr::Decay, adsr::Release, adsr::AttackCurve,
                            adsr::DecayCurve, adsr::ReleaseCurve})
            still(pin, bad);
        if (std::isfinite(bad)) // a sustain level outside 0 to 1 makes wrong-signed distances
            still(adsr::Sustain, bad);
        const auto out =
            run(4000, {{adsr::Gate, [](int64_t n) { return (n / 1000) % 2 ? 0.0f : 1.0f; }},
                       {adsr::Trigger, [](int64_t n) { return n % 700 < 5 ? 1.0f : 0.0f; }}});
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << "input " << bad << " sample " << i;
    }
}

namespace env4 = pins::QVENV4;

class FourStageTest : public EnvelopeTest
{
protected:
    void setUpBreakpoints(float level4 = 0.0f, float time4 = 0.75f, float curve4 = 0.0f)
    {
        makeEnv4();
        const float levels[] = {0.0f, 1.0f, 0.5f, 0.0f, level4};
        for (int i = 0; i < 5; ++i)
            still(env4::Level0 + i, levels[i]);
        for (int i = 0; i < 3; ++i)
            still(env4::Time1 + i, 0.75f);
        still(env4::Time4, time4);
        still(env4::OutputLevel, 1.0f);
        for (int i = 0; i < 3; ++i)
            still(env4::Curve1 + i, 0.0f);
        still(env4::Curve4, curve4);
    }
};

TEST_F(FourStageTest, BreakpointPairsSetTheStageRatesAndStageFourDoesNothing)
{
    auto gate = [](int64_t n) { return n >= 10 && n < 96010 ? 1.0f : 0.0f; };
    setUpBreakpoints();
    const auto out = run(150000, {{env4::Gate, gate}});
    const int64_t top = firstAtLeast(out, 1.0f);
    EXPECT_NEAR(static_cast<double>(top - 10), 48000 - 1, 1.0); // 0 -> 1: 1 s
    EXPECT_NEAR(static_cast<double>(firstAtMost(out, 0.5f, top) - 10), 72000 - 1,
                2.0); // 1 -> 0.5: 0.5 s
    EXPECT_NEAR(static_cast<double>(firstAtMost(out, 0.0f, top) - 10), 96000 + 24000 - 1,
                2.0); // the release from 0.5 runs at the 0.5 -> 0 rate: 0.5 s

    setUpBreakpoints(0.9f, 0.1f, -1.0f);
    EXPECT_EQ(run(150000, {{env4::Gate, gate}}), out);
}

TEST_F(FourStageTest, EqualBreakpointsFinishTheStageAtOnce)
{
    setUpBreakpoints();
    still(env4::Level0, 1.0f); // Level0 = Level1: no rate for stage 0
    const auto out = run(2000, {{env4::Gate, stepAt(1)}});
    EXPECT_GT(out[1], 0.999f); // at its target at once, already decaying
    for (float y : out)
        ASSERT_TRUE(std::isfinite(y));
}

TEST_F(FourStageTest, StreamingLevel2IsFollowedWhileSustaining)
{
    setUpBreakpoints();
    still(env4::Time1, 0.0f);
    still(env4::Time2, 0.0f);
    run(256, {{env4::Gate, stepAt(1)}});
    const auto out = run(64, {{env4::Gate, stepAt(0)},
                              {env4::Level2, [](int64_t n) { return 0.3f + 0.001f * (n % 50); }}});
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ(out[i], 0.3f + 0.001f * ((clock_ - 64 + i) % 50));
}

TEST_F(FourStageTest, ALevel3ChangeDuringTheReleaseSetsItsRateAnew)
{
    // Sustain at 0.5; the release follows a strong curve (k = 10) whose time
    // constant is tFull fs |Level3 - Level2| / k: 0.1 s x 48 kHz x 0.5 / 10 =
    // 240 samples, reaching 0 after about ten of them (2400 samples).
    auto releaseLength = [&](bool moveLevel3)
    {
        setUpBreakpoints();
        still(env4::Time1, 0.0f);
        still(env4::Time2, 0.0f);
        still(env4::Time3, 0.5f);
        still(env4::Curve3, 1.0f);
        auto gate = [](int64_t n) { return n >= 1 && n < 1024 ? 1.0f : 0.0f; };
        auto out = run(1024 + 3 * 64, {{env4::Gate, gate}});
        if (moveLevel3)
            still(env4::Level3, 0.4f);
        const auto rest = run(4000, {{env4::Gate, gate}});
        out.insert(out.end(), rest.begin(), rest.end());
        return static_cast<double>(firstAtMost(out, 0.0f, 1024) - 1024);
    };
    EXPECT_NEAR(releaseLength(false), 2399, 2);
    // After 192 samples the level is 0.5 e^(-192/240) = 0.225; with the pair
    // 0.1 apart the time constant is 48 samples and the asymptote 4.54e-6
    // below 0, so 0 comes ln(0.225 / 4.54e-6) x 48 = 519 samples later.
    EXPECT_NEAR(releaseLength(true), 192 + 519, 4);
}

struct SustainJumpCase
{
    bool fourStage;
    float curve; // of the decay
    float jump;  // the streaming sustain level the decay meets
};

// A decay meets a streaming sustain level that just jumped above where the
// decay started, on the last sample of a call. The sustain level is held from
// there on, at any curve, instead of running away from the segment's asymptote.
TEST_F(FourStageTest, ADecayMeetingASustainJumpAtTheEndOfACallHoldsTheSustain)
{
    const SustainJumpCase cases[] = {
        {false, -1.0f, 1.5f}, {false, -0.3f, 1.2f}, {false, 1.0f, 1.5f}, {true, -1.0f, 1.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.fourStage ? "QVENV4" : "QVENVADSR") << ", curve "
                                        << c.curve << ", sustain to " << c.jump);
        const int32_t sustain = c.fourStage ? int32_t{env4::Level2} : int32_t{adsr::Sustain};
        if (c.fourStage)
        {
            setUpBreakpoints();
            still(env4::Level2, 0.2f);
            still(env4::Time1, 0.0f);
            still(env4::Time2, 0.2f);
            still(env4::Curve2, c.curve);
        }
        else
        {
            makeAdsr();
            still(adsr::Decay, 0.2f);
            still(adsr::DecayCurve, c.curve);
        }
        // Attack 1 ms (48 samples), decay 6.3 ms full scale (240 samples from
        // 1.0 down to 0.2). The sustain jumps on sample 127, the last of the
        // second block of 64, while the decay is on its way.
        const int32_t gate = c.fourStage ? int32_t{env4::Gate} : int32_t{adsr::Gate};
        const auto out = run(8192, {{gate, stepAt(1)}, {sustain, stepAt(127, 0.2f, c.jump)}});
        EXPECT_LT(out[126], 1.0f);
        EXPECT_GT(out[126], 0.2f);
        for (size_t i = 127; i < out.size(); ++i)
            ASSERT_EQ(out[i], c.jump) << "sample " << i;
    }
}

} // namespace
