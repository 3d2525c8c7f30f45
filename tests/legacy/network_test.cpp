// The network's routines against the plain per-sample network, and the delay
// side: time modes, readings, buffer lengths, the limiter.
#include "delay_network_fixture.h"
#include "reference_network.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <set>

namespace
{

using namespace dn;

constexpr int32_t kBlock = 64;
constexpr int kBlocks = 5;
constexpr int16_t kIndexOf256Frames = 11;
constexpr float kSamplesFactor = 10.0f; // "Samples" mode: the pin value times 10

float uniform(std::mt19937& rng, float low, float high)
{
    return std::uniform_real_distribution<float>(low, high)(rng);
}

// Random static controls; delays of up to 400 samples, so that some wrap in
// a 256-frame buffer.
Controls randomControls(std::mt19937& rng, bool damped)
{
    Controls c;
    for (int j = 0; j < 4; ++j)
    {
        c.feed[j] = uniform(rng, -1.0f, 1.0f);
        c.send[j] = uniform(rng, -1.0f, 1.0f);
        c.delay[j] = uniform(rng, 0.5f, 400.0f) / kSamplesFactor;
        c.damping[j] = damped ? uniform(rng, 0.0f, 1.0f) : 0.0f;
        for (int i = 0; i < 4; ++i)
            c.feedback[i][j] = uniform(rng, -0.5f, 0.5f);
    }
    if (damped)
        c.damping[0] = uniform(rng, 0.05f, 1.0f);
    return c;
}

// A delay-time pin that streams: each line swings around its own length.
float modulatedDelay(const Controls& c, int j, int64_t m)
{
    const double swing = 15.0 * std::sin(2.0 * std::numbers::pi * m / 73.0 + j);
    return static_cast<float>(c.delay[j] + swing / kSamplesFactor);
}

struct Combination
{
    bool combined;
    int reading; // 0 whole, 1 block fraction, 2 sample fraction
    bool damped;
    int model;
};

std::string describe(const Combination& k)
{
    return std::string(k.combined ? "combined" : "separate") + " reading " +
           std::to_string(k.reading) + (k.damped ? " damped" : " undamped") + " model " +
           std::to_string(k.model);
}

// How a comparison feeds the module: block lengths (each at most kBlock), an
// optional event inside every block that splits the host's call there, and
// whether the outputs must match to the bit or within float rounding.
struct Feed
{
    std::vector<int32_t> blocks = std::vector<int32_t>(kBlocks, kBlock);
    int32_t splitAt = 0; // 0: no split
    bool exact = false;
};

bool sameOutput(float got, float want, bool exact)
{
    if (exact)
        return std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want);
    const float tolerance = 1e-5f * std::max(1.0f, std::abs(want));
    return std::abs(got - want) <= tolerance;
}

class NetworkTest : public DelayNetworkTest
{
protected:
    // Runs the module and the reference side by side; returns the number of
    // samples that differ (to the bit, or beyond float rounding).
    int compare(const Combination& k, const Controls& c, const Feed& feed = {})
    {
        const ReadMode mode = k.reading == 0   ? ReadMode::Whole
                              : k.reading == 1 ? ReadMode::BlockFraction
                                               : ReadMode::SampleFraction;
        ReferenceNetwork reference(256, k.combined, mode, k.damped, k.model);
        std::mt19937 noise(7);
        int mismatches = 0;
        int64_t start = 0;
        for (const int32_t n : feed.blocks)
        {
            std::vector<float> input(static_cast<size_t>(n));
            for (float& u : input)
                u = uniform(noise, -1.0f, 1.0f);
            fillBlock(k, c, input, start);
            if (feed.splitAt > 0 && feed.splitAt < n) // the same model again: a call boundary
                module->setValue(feed.splitAt, kModel, static_cast<int16_t>(k.model));
            run(n);
            for (int32_t m = 0; m < n; ++m)
            {
                std::array<float, 4> delays{};
                for (int j = 0; j < 4; ++j)
                    delays[j] = kSamplesFactor * module->buffer(delayPin(j))[m];
                const auto expected = reference.step(input[static_cast<size_t>(m)], c, delays);
                for (int j = 0; j < 4; ++j)
                {
                    const float got = module->buffer(outPin(j))[m];
                    const float want = k.combined && j > 0 ? 7.0f : expected[j];
                    if (!sameOutput(got, want, feed.exact) && mismatches++ < 3)
                        ADD_FAILURE() << "sample " << start + m << " output " << j + 1 << ": "
                                      << got << " instead of " << want;
                }
            }
            start += n;
        }
        return mismatches;
    }

    // The block's input, its streaming delays and the marks on the outputs
    // that a combined network must leave alone.
    void fillBlock(const Combination& k, const Controls& c, const std::vector<float>& input,
                   int64_t start)
    {
        std::copy(input.begin(), input.end(), module->buffer(kInput));
        for (int32_t m = 0; m < static_cast<int32_t>(input.size()); ++m)
            for (int j = 0; j < 4; ++j)
            {
                if (k.reading == 2)
                    module->buffer(delayPin(j))[m] = modulatedDelay(c, j, start + m);
                if (k.combined && j > 0)
                    module->buffer(outPin(j))[m] = 7.0f; // must stay untouched
            }
    }

    void createFor(const Combination& k, const Controls& c)
    {
        Patch s;
        s.separate = !k.combined;
        s.accuracy = static_cast<int16_t>(k.reading);
        s.model = static_cast<int16_t>(k.model);
        s.maxDelay = kIndexOf256Frames;
        s.controls = c;
        create(s);
        if (k.reading == 2)
            for (int j = 0; j < 4; ++j)
                module->streamStart(0, delayPin(j));
    }
};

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

// Delays in samples that bring the lines next to the frame being written: 1
// reads the frame written one sample before, 0 the one a whole buffer back,
// and an interpolated 0.5 both. The streaming delays swing 1.5 samples around
// these, below zero too.
TEST_F(NetworkTest, RoutinesKeepThePerSampleArithmeticToTheBit)
{
    const std::array<std::array<float, 4>, 5> delaySets = {{{1.0f, 1.0f, 1.0f, 1.0f},
                                                            {0.0f, 2.0f, 3.0f, 5.0f},
                                                            {0.5f, 1.5f, 2.25f, 7.75f},
                                                            {2.0f, 3.5f, 17.25f, 300.0f},
                                                            {41.0f, 97.5f, 130.0f, 255.0f}}};
    const Feed ragged{{1, 7, 64, 33, 2, 64, 50, 64, 13}, 5, true};
    unsigned seed = 100;
    // Models 0 to 3 reach every damping kind, 0, 1, 4 and 7 every shape.
    for (const bool combined : {true, false})
        for (const int reading : {0, 1, 2})
            for (const bool damped : {false, true})
                for (const int model : {0, 1, 2, 3, 4, 7})
                    for (const auto& delays : delaySets)
                    {
                        const Combination k{combined, reading, damped, model};
                        SCOPED_TRACE(describe(k) + " delay " + std::to_string(delays[0]));
                        std::mt19937 rng(++seed);
                        Controls c = randomControls(rng, damped);
                        for (int j = 0; j < 4; ++j)
                            c.delay[j] = delays[j] / kSamplesFactor;
                        createFor(k, c);
                        EXPECT_EQ(compare(k, c, ragged), 0);
                    }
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
