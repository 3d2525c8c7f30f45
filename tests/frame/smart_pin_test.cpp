// The smoothed output pin: jumps, straight and S-curve glides, and the
// streaming reports at the samples where glides end.
#include "probe_reports.h"

#include <mp/pins.h>

#include <cmath>
#include <type_traits>

namespace
{

// The smoothed pin reads its buffer like every audio pin: it must not hide
// the audio pins' currentValue with an accessor of its own.
static_assert(std::is_same_v<decltype(&mp::SmartAudioPin::currentValue),
                             float (mp::MpAudioPinBase::*)() const>);

enum Pin : int32_t
{
    Value,
    TransitionSamples,
    Rate,
    Curved,
    Out,
    CanSleep,
};

// Hosts the PROBESMART module from the Probe pack. SetUp attaches Out as audio before open, so
// every block writes the pin's samples into a buffer the test can read.
class SmartPinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_EQ(module.attachAudio(Out), mp::ResultOk);
        module.open();
    }

    // Streaming reports of Out as (absolute time, state).
    std::vector<std::pair<int64_t, bool>> streamReports() const
    {
        // Uses absolute times, so a report in the second 64-frame block appears as 64 plus its
        // offset.
        std::vector<std::pair<int64_t, bool>> out;
        for (const auto& item : qvtest::sentOf(module, qv::SentItem::Kind::Streaming, Out))
            out.emplace_back(item.absoluteTime(), item.streaming);
        return out;
    }

    std::vector<float> block(int32_t frames = 64)
    {
        module.process(frames);
        // The samples are copied out because the next process call reuses the same buffer.
        return std::vector<float>(module.buffer(Out), module.buffer(Out) + frames);
    }

    // pack is declared before module, so it is built first; module's initializer dereferences it.
    std::unique_ptr<qv::Pack> pack = qvtest::loadPack(qvtest::probePackPath("Probe"));
    qv::SharedTables tables;
    qv::HostedModule module{*pack, u"PROBESMART", tables};
};

TEST_F(SmartPinTest, FirstGenerateReportsStillAndWritesZeros)
{
    float* out = module.buffer(Out);
    // Filling with 7 shows that the first block writes its own zeros over whatever the buffer
    // held.
    std::fill(out, out + 64, 7.0f);
    const auto samples = block();
    ASSERT_EQ(streamReports(), (std::vector<std::pair<int64_t, bool>>{{0, false}}));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(samples[i], 0.0f) << i;
}

TEST_F(SmartPinTest, TransitionZeroJumpsAndReportsStillAtTheBlockPosition)
{
    module.setFloat(0, TransitionSamples, 0.0f);
    block();
    module.clearSent();
    module.setFloat(9, Value, 5.0f);
    const auto samples = block();
    EXPECT_EQ(samples[8], 0.0f);
    EXPECT_EQ(samples[9], 5.0f);
    EXPECT_EQ(samples[63], 5.0f);
    // A jump reports not-streaming at the event's own sample, 64 + 9, and never reports streaming.
    EXPECT_EQ(streamReports(), (std::vector<std::pair<int64_t, bool>>{{64 + 9, false}}));
}

TEST_F(SmartPinTest, SCurveFollowsTheCubicAndArrivesOnTheFortiethSample)
{
    module.setInt(0, Curved, 1); // transitionSamples keeps its 40
    block();
    module.clearSent();
    module.setFloat(10, Value, 1.0f);
    const auto samples = block();
    // With x = (n + 1) / 40, the first sample has x = 1/40, so 3x² − 2x³ = 120/64000 − 2/64000 =
    // 118/64000.
    EXPECT_FLOAT_EQ(samples[10], 118.0f / 64000.0f);
    for (int n = 0; n < 39; ++n)
    {
        const double x = (n + 1) / 40.0;
        EXPECT_NEAR(samples[10 + n], 3 * x * x - 2 * x * x * x, 2e-6) << n;
        if (n > 0)
        {
            EXPECT_GT(samples[10 + n], samples[10 + n - 1]) << n;
        }
    }
    // n = 39 gives x = 1, so the 40th sample lands exactly on the target, at absolute 64 + 49.
    EXPECT_EQ(samples[10 + 39], 1.0f);
    EXPECT_EQ(samples[63], 1.0f);
    EXPECT_EQ(streamReports(),
              (std::vector<std::pair<int64_t, bool>>{{64 + 10, true}, {64 + 10 + 39, false}}));
}

TEST_F(SmartPinTest, StraightGlideStepsByRateAndStopsWhereItWouldPass)
{
    module.setFloat(0, Rate, 0.25f);
    block();
    module.clearSent();
    module.setFloat(0, Value, 1.0f);
    const auto samples = block();
    // Each sample adds the rate 0.25; the fourth step lands exactly on 1.0 and the glide ends
    // there, at 64 + 3.
    EXPECT_EQ(samples[0], 0.25f);
    EXPECT_EQ(samples[1], 0.5f);
    EXPECT_EQ(samples[2], 0.75f);
    EXPECT_EQ(samples[3], 1.0f);
    EXPECT_EQ(samples[63], 1.0f);
    EXPECT_EQ(streamReports(),
              (std::vector<std::pair<int64_t, bool>>{{64, true}, {64 + 3, false}}));
}

TEST_F(SmartPinTest, AGlideCarriesOverBlocksAndKeepsTheModuleAwake)
{
    module.setInt(0, Curved, 1);
    module.setFloat(0, TransitionSamples, 100.0f);
    // The setup block is 16 frames, so the glide starts at absolute 16 and ends 99 samples later,
    // spanning 7 of the 8 blocks.
    block(16);
    module.clearSent();
    module.setFloat(0, Value, -2.0f);
    std::vector<float> all;
    for (int b = 0; b < 8; ++b)
    {
        const auto s = block(16);
        all.insert(all.end(), s.begin(), s.end());
    }
    for (size_t i = 1; i < 99; ++i)
        EXPECT_LT(all[i], all[i - 1]) << i; // falling all the way across the blocks
    EXPECT_EQ(all[99], -2.0f);
    EXPECT_EQ(streamReports(),
              (std::vector<std::pair<int64_t, bool>>{{16, true}, {16 + 99, false}}));
    // While gliding the module may not sleep; once arrived it may.
    const auto flags = qvtest::sentOf(module, qv::SentItem::Kind::Value, CanSleep);
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_FALSE(flags[0].asBool());
    EXPECT_TRUE(flags[1].asBool());
}

TEST_F(SmartPinTest, ATransitionShorterThanOneSampleArrivesAtOnce)
{
    module.setInt(0, Curved, 1);
    module.setFloat(0, TransitionSamples, 0.5f);
    block();
    module.setFloat(20, Value, 3.0f);
    const auto samples = block();
    // A transition under one sample gives no intermediate steps; the target appears at the event's
    // sample.
    EXPECT_EQ(samples[20], 3.0f);
}

TEST_F(SmartPinTest, SettingTheCurrentValueEndsAGlideWhereItIs)
{
    module.setFloat(0, Rate, 0.01f);
    block();
    module.setFloat(0, Value, 1.0f);
    block(10); // ten steps: 0.1
    module.clearSent();
    // Ten steps of 0.01 add up to a float close to 0.1 but not equal to it, so this assignment
    // still glides.
    module.setFloat(0, Value, 0.1f); // close to where it is, but not equal
    block(1);
    const float here = module.buffer(Out)[0];
    // Assigning the exact value now on the output stops the glide in place, and the last streaming
    // report is false.
    module.setFloat(0, Value, here);
    const auto samples = block(8);
    for (float s : samples)
        EXPECT_EQ(s, here);
    EXPECT_EQ(streamReports().back().second, false);
}

} // namespace
