// The network's routines against the plain per-sample network, and the delay
// side: time modes, readings, buffer lengths, the limiter.
#include "network_comparison.h"

#include <cmath>
#include <set>

namespace
{

using namespace dn;

// All 120 combinations of routing, reading, damping and model, each on noise
// with its own random controls; together they reach the 84 routines.
TEST_F(NetworkTest, EveryRoutineMatchesThePerSampleNetwork)
{
    std::set<se::ProcessEntry> entries;
    int seed = 0;
    for (const bool combined : {true, false})
        for (const int reading : {0, 1, 2})
            for (const bool damped : {false, true})
                for (int model = 0; model < 10; ++model)
                {
                    const Combination k{combined, reading, damped, model};
                    SCOPED_TRACE(describe(k));
                    std::mt19937 rng(static_cast<unsigned>(++seed));
                    const Controls c = randomControls(rng, damped);
                    createFor(k, c);
                    EXPECT_EQ(compare(k, c), 0);
                    entries.insert(module->record()->process);
                }
    EXPECT_EQ(entries.size(), 84u);
}

// "Fraction(full)" reads per sample only while a delay-time pin streams.
TEST_F(NetworkTest, FullAccuracyInterpolatesPerSampleOnlyWhileADelayStreams)
{
    Patch econ;
    econ.accuracy = 1;
    econ.controls = singleLine(2.25f / kSamplesFactor);
    create(econ);
    run(kBlock);
    const se::ProcessEntry blockRate = module->record()->process;

    Patch full = econ;
    full.accuracy = 2;
    create(full);
    run(kBlock);
    EXPECT_EQ(module->record()->process, blockRate);

    module->streamStart(10, delayPin(2));
    module->clearSent();
    run(kBlock);
    EXPECT_NE(module->record()->process, blockRate);
    ASSERT_EQ(module->lastCalls().size(), 2u);
    EXPECT_EQ(module->lastCalls()[0].entry, blockRate);
    EXPECT_EQ(count(qv::SentItem::Kind::RoutineChange), 1u);

    module->streamStop(0, delayPin(2));
    run(kBlock);
    EXPECT_EQ(module->record()->process, blockRate);
}

struct TimeModeCase
{
    int16_t mode;
    long firstOutput; // 100 V at 48 kHz in an 8192-frame buffer
};

TEST_F(NetworkTest, DelayTimesFollowTheTimeModeAndWrap)
{
    // 100 V in seconds is 4 800 000 samples, which wraps to 7680.
    for (const auto& c : {TimeModeCase{kSeconds, 7680}, TimeModeCase{kMilliseconds, 4800},
                          TimeModeCase{kSamples, 100}})
    {
        SCOPED_TRACE(c.mode);
        Patch s;
        s.timeMode = c.mode;
        s.controls = singleLine(10.0f);
        create(s);
        const auto out = runThrough(impulse(8192));
        EXPECT_EQ(firstNonZero(out), c.firstOutput);
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(c.firstOutput)], 1.0f);
    }
}

struct BufferCase
{
    float rate;
    int16_t index;
    long frames;
};

// A delay of 0 reads the frame written a whole buffer ago.
TEST_F(NetworkTest, BufferLengthFollowsIndexAndSampleRate)
{
    for (const auto& c : {BufferCase{44100.0f, 6, 8192}, BufferCase{96000.0f, 6, 16384},
                          BufferCase{96001.0f, 6, 32768}, BufferCase{192001.0f, 6, 65536},
                          BufferCase{48000.0f, 11, 256}, BufferCase{192001.0f, 11, 2048}})
    {
        SCOPED_TRACE(c.rate);
        Patch s;
        s.sampleRate = c.rate;
        s.blockSize = 1024;
        s.maxDelay = c.index;
        s.controls = singleLine(0.0f);
        create(s);
        const auto out = runThrough(impulse(static_cast<size_t>(c.frames) + 1024));
        EXPECT_EQ(firstNonZero(out), c.frames);
    }
}

struct ReadingCase
{
    int16_t accuracy;
    std::vector<float> head; // the first output samples after an impulse
};

TEST_F(NetworkTest, ReadingsOfAFractionalDelay)
{
    // 2.25 samples: whole samples read 2 back; interpolation three quarters
    // of 2 back and a quarter of 3 back.
    for (const auto& c : {ReadingCase{0, {0, 0, 1, 0, 0}}, ReadingCase{1, {0, 0, 0.75f, 0.25f, 0}},
                          ReadingCase{2, {0, 0, 0.75f, 0.25f, 0}}})
    {
        SCOPED_TRACE(c.accuracy);
        Patch s;
        s.accuracy = c.accuracy;
        s.controls = singleLine(2.25f / kSamplesFactor);
        create(s);
        const auto out = runThrough(impulse(kBlock));
        for (size_t m = 0; m < c.head.size(); ++m)
            EXPECT_FLOAT_EQ(out[m], c.head[m]) << m;
    }
}

// 0.8333334 V in seconds at 48 kHz is 400 000.019 samples; a delay formed in
// float would read 400 000.031. An impulse comes out split between the two
// samples around the delay, by its fraction.
TEST_F(NetworkTest, ALongFractionalDelayKeepsItsFraction)
{
    constexpr float kPinValue = 0.8333334f;
    const double v = ReferenceNetwork::delayOf(48000.0f * 10.0f, kPinValue);
    const auto whole = static_cast<size_t>(v);
    for (const int16_t accuracy : {1, 2})
    {
        SCOPED_TRACE(accuracy);
        Patch s;
        s.timeMode = kSeconds;
        s.accuracy = accuracy;
        s.maxDelay = 0; // 524 288 frames
        s.blockSize = 4096;
        s.controls = singleLine(kPinValue);
        create(s);
        if (accuracy == 2)
            module->streamStart(0, delayPin(0));
        // Block-rate reading keeps its fraction as a float between calls.
        const double f = accuracy == 1 ? static_cast<float>(v - static_cast<double>(whole))
                                       : v - static_cast<double>(whole);
        const auto out = runThrough(impulse(whole + 2));
        EXPECT_EQ(firstNonZero(out), static_cast<long>(whole));
        EXPECT_EQ(out[whole], static_cast<float>(1.0 - f));
        EXPECT_EQ(out[whole + 1], static_cast<float>(f));
    }
}

struct LimiterCase
{
    int16_t model;
    float sum;
    float stored;
};

TEST_F(NetworkTest, NonlinearModelsLimitLineOne)
{
    for (const auto& c :
         {LimiterCase{4, 2.0f, -1.0f}, LimiterCase{4, 0.5f, -0.125f}, LimiterCase{4, -1.0f, 1.0f},
          LimiterCase{1, -1.0f, 1.0f}, LimiterCase{7, 0.5f, -0.375f}, LimiterCase{0, 2.0f, 2.0f}})
    {
        SCOPED_TRACE(c.model);
        Patch s;
        s.model = c.model;
        s.controls = singleLine(1.0f / kSamplesFactor);
        create(s);
        const auto out = runThrough(std::vector<float>(8, c.sum));
        EXPECT_FLOAT_EQ(out[1], c.stored);
    }
}

} // namespace
