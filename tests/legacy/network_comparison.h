// The delay network run beside the per-sample reference network on noise:
// random controls, streaming delays, and a fixture that feeds both and counts
// the samples where they differ.
#pragma once

#include "delay_network_fixture.h"
#include "reference_network.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace dn
{

inline constexpr int32_t kBlock = 64;
inline constexpr int kBlocks = 5;
inline constexpr float kSamplesFactor = 10.0f; // "Samples" mode: the pin value times 10

inline float uniform(std::mt19937& rng, float low, float high)
{
    return std::uniform_real_distribution<float>(low, high)(rng);
}

// Random static controls; delays of up to 400 samples, so that some wrap in
// a 256-frame buffer.
inline Controls randomControls(std::mt19937& rng, bool damped)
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
inline float modulatedDelay(const Controls& c, int j, int64_t m)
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

inline std::string describe(const Combination& k)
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

inline bool sameOutput(float got, float want, bool exact)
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
                std::array<double, 4> delays{};
                for (int j = 0; j < 4; ++j)
                    delays[j] =
                        ReferenceNetwork::delayOf(kSamplesFactor, module->buffer(delayPin(j))[m]);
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

} // namespace dn
