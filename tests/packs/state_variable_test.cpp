// QVFILTERSTATEVAR through its pack.
#include "ToneShapers_pins.h"
#include "blow_up.h"
#include "noise.h"
#include "pack_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
namespace state_variable
{

using pins::QVFILTERSTATEVAR::FilterType;
using pins::QVFILTERSTATEVAR::Input;
using pins::QVFILTERSTATEVAR::Output;
using pins::QVFILTERSTATEVAR::Pitch;
using pins::QVFILTERSTATEVAR::Resonance;
using pins::QVFILTERSTATEVAR::Slope;

constexpr float kTwoPi = 6.2831855f;

class StateVariableTest : public qvtest::ModuleTest
{
protected:
    void make(float sampleRate = 48000.0f, int32_t blockSize = 64)
    {
        qv::HostOptions options;
        options.sampleRate = sampleRate;
        options.blockSize = blockSize;
        module.reset();
        create("ToneShapers", u"QVFILTERSTATEVAR", {Input, Pitch, Resonance, Output}, options);
    }

    // Sends the opening state: controls as given, each audio input streaming or still.
    void start(int32_t type, int32_t slope, float pitch, float resonance, bool inputStreams,
               bool pitchStreams = false, bool resonanceStreams = false)
    {
        fill(Pitch, pitch);
        fill(Resonance, resonance);
        module->setInt(0, Slope, slope);
        module->setInt(0, FilterType, type);
        inputStreams ? module->streamStart(0, Input) : module->streamStop(0, Input);
        pitchStreams ? module->streamStart(0, Pitch) : module->streamStop(0, Pitch);
        resonanceStreams ? module->streamStart(0, Resonance) : module->streamStop(0, Resonance);
    }

    std::vector<float> run(const std::vector<float>& input)
    {
        return runThrough(Input, Output, input);
    }

    // Frequency coefficient and damping, read from a one-stage band-pass's
    // impulse response: out[0] = f, out[1] = f - q f² - f³.
    std::pair<float, float> measure(float pitch, float resonance, bool pitchStreams = false)
    {
        start(2, 0, pitch, resonance, true, pitchStreams);
        std::vector<float> impulse(64, 0.0f);
        impulse[0] = 1.0f;
        const auto out = run(impulse);
        const float f = out[0];
        return {f, (f - f * f * f - out[1]) / (f * f)};
    }

    const float* table(const char16_t* name, float rate, int32_t size)
    {
        bool isNew = false;
        return static_cast<const float*>(tables.obtain(name, rate, size, isNew));
    }
};

TEST_F(StateVariableTest, SharedTablesHoldTheSemitonesAndCeilingsAndAreFilledOncePerRate)
{
    make(44100.0f);
    EXPECT_EQ(tables.count(), 2u);
    const float* pitch = table(u"QVFILTERSTATEVAR:Pitch", 44100.0f, 736);
    const float* limit = table(u"QVFILTERSTATEVAR:StabilityLimit", 44100.0f, 2056);
    ASSERT_TRUE(pitch && limit);
    EXPECT_FLOAT_EQ(pitch[49 + 60], kTwoPi * 440.0f / 44100.0f); // 5 V
    EXPECT_FLOAT_EQ(pitch[49], kTwoPi * 13.75f / 44100.0f);      // 0 V
    EXPECT_FLOAT_EQ(pitch[49 + 12], kTwoPi * 27.5f / 44100.0f);  // one octave up
    EXPECT_FLOAT_EQ(limit[0], 0.78f);
    EXPECT_NEAR(limit[511], 0.1 * (511 * (511 * 0.000025 + 0.009) + 7.8), 1e-5);

    // A second instance at the same rate reuses the blocks without refilling.
    const_cast<float*>(pitch)[0] = 123.0f;
    auto second = std::make_unique<qv::HostedModule>(*pack, u"QVFILTERSTATEVAR", tables,
                                                     qv::HostOptions{64, 44100.0f});
    ASSERT_NO_THROW(qvtest::openWithAudio(*second, u"QVFILTERSTATEVAR", {})); // no buffers needed
    EXPECT_EQ(tables.count(), 2u);
    EXPECT_EQ(pitch[0], 123.0f);
    // Another rate gets its own pair.
    auto third = std::make_unique<qv::HostedModule>(*pack, u"QVFILTERSTATEVAR", tables,
                                                    qv::HostOptions{64, 96000.0f});
    ASSERT_NO_THROW(qvtest::openWithAudio(*third, u"QVFILTERSTATEVAR", {})); // no buffers needed
    EXPECT_EQ(tables.count(), 4u);
}

struct CoefficientCase
{
    float rate, pitch, resonance;
    bool pitchStreams;
    float f, q;
};

TEST_F(StateVariableTest, PitchAndResonanceMapToCoefficientsWithClampsAndCeiling)
{
    const float l511 = static_cast<float>(0.1 * (511 * (511 * 0.000025 + 0.009) + 7.8));
    const CoefficientCase cases[] = {
        {44100, 0.5f, 0.0f, false, kTwoPi * 440 / 44100, 2.0f},
        {44100, 0.5f, 0.0f, true, kTwoPi * 440 / 44100, 2.0f},
        {48000, 0.6f, 0.0f, false, kTwoPi * 880 / 48000, 2.0f},
        {44100, 1.1f, 0.0f, false, 0.78f, 2.0f}, // capped by the ceiling
        {44100, 5.0f, 0.0f, true, 0.78f, 2.0f},  // above 11 V acts as 11 V
        {48000, -1.0f, 0.0f, false, kTwoPi * 440 * std::exp2(-48.0f / 12 - 5) / 48000, 2.0f},
        {44100, 1.1f, 0.9992f, false, l511, 0.0016f},
        {44100, 1.1f, 3.0f, false, l511, 0.0016f}, // above 0.9992 acts as 0.9992
        {44100, 0.5f, -2.0f, false, kTwoPi * 440 / 44100, 2.0f},
        {44100, 0.5f, 0.5f, false, kTwoPi * 440 / 44100, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "rate " << c.rate << " pitch " << c.pitch << " resonance " << c.resonance);
        make(c.rate);
        const auto [f, q] = measure(c.pitch, c.resonance, c.pitchStreams);
        EXPECT_NEAR(f, c.f, 2e-6f * std::max(1.0f, c.f));
        EXPECT_NEAR(q, c.q, 2e-3f);
    }
}

TEST_F(StateVariableTest, BetweenSemitonesThePitchIsInterpolated)
{
    make(48000);
    // 5 V + half a semitone lies halfway between the two table entries.
    const float expected = 0.5f * kTwoPi * 440 / 48000 * (1.0f + std::exp2(1.0f / 12));
    EXPECT_NEAR(measure(0.5f + 0.5f / 120, 0).first, expected, 1e-6f);
}

TEST_F(StateVariableTest, AResonanceChangeAloneKeepsTheCoefficientAboveTheNewCeiling)
{
    make(44100);
    start(2, 0, 0.9f, 0.9992f, true); // ceiling 1.89: the coefficient is P(9 V), about 1.10
    run(std::vector<float>(64, 0.0f));
    fill(Resonance, 0.0f); // ceiling now 0.78
    module->streamStop(0, Resonance);
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    const float f = run(impulse)[0];
    EXPECT_GT(f, 0.78f);
    EXPECT_NEAR(f, kTwoPi * 440 * std::exp2(4.0f) / 44100, 1e-5f);
}

struct ResonanceDropCase
{
    int type, slope;
    float pitch, resonance; // the coefficient is taken under this resonance,
    float dropTo;           // then only the resonance drops
};

// A coefficient kept from a higher resonance's ceiling would make the loop
// grow with the heavier damping of the lower one, until the state overflowed.
// The filter stays stable and its output finite and bounded.
TEST_F(StateVariableTest, AResonanceDropUnderAKeptHighCoefficientStaysStable)
{
    const ResonanceDropCase cases[] = {
        {2, 0, 0.9f, 0.9992f, 0.0f}, // the coefficient about 1.10, stable up to 0.83 at 0
        {0, 1, 1.1f, 0.9992f, 0.0f}, // at the top ceiling, 1.89
        {1, 0, 1.1f, 0.9992f, 0.5f}, // stable up to 1.24 at 0.5
        {3, 1, 1.1f, 0.8f, 0.1f},
    };
    const std::vector<float> input = qvtest::noise(44100, 3, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.type << " slope " << c.slope << " pitch " << c.pitch
                     << " resonance " << c.resonance << " to " << c.dropTo);
        make(44100);
        start(c.type, c.slope, c.pitch, c.resonance, true);
        run(std::vector<float>(64, 0.0f));
        fill(Resonance, c.dropTo);
        module->streamStop(0, Resonance);
        const auto out = run(input);
        // Noise of 1 through two stages at the lightest damping stays near 5e4.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_LT(std::fabs(out[i]), 1e6f) << "sample " << i; // false for NaN too
    }
}

// One Chamberlin stage per step, written out here as the reference.
std::vector<float> referenceFilter(const std::vector<float>& in, int type, int stages, float f,
                                   float q)
{
    float low[2] = {}, band[2] = {};
    std::vector<float> out;
    for (float x : in)
    {
        for (int s = 0; s < stages; ++s)
        {
            low[s] += f * band[s];
            const float high = x - q * band[s] - low[s];
            band[s] += f * high;
            x = type == 0 ? low[s] : type == 1 ? high : type == 2 ? band[s] : low[s] + high;
        }
        out.push_back(x);
    }
    return out;
}

TEST_F(StateVariableTest, AllTwentyFourRoutinesFilterAlike)
{
    const std::vector<float> input = qvtest::noise(1000, 7, 0.5f);
    for (int type = 0; type < 4; ++type)
        for (int slope = 0; slope < 2; ++slope)
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " slope " << slope);
            make(48000);
            start(type, slope, 0.5f, 0.5f, true);
            const auto still = run(input);
            const auto reference =
                referenceFilter(input, type, slope + 1, kTwoPi * 440 / 48000, 1.0f);
            for (size_t i = 0; i < input.size(); i += 37)
                EXPECT_NEAR(still[i], reference[i], 1e-5f) << i;
            // Streaming controls holding the same values give the same output.
            for (int mode = 1; mode <= 3; ++mode)
            {
                make(48000);
                start(type, slope, 0.5f, 0.5f, true, mode & 1, mode & 2);
                EXPECT_EQ(run(input), still) << "pitch streams " << (mode & 1)
                                             << ", resonance streams " << ((mode & 2) != 0);
            }
        }
}

TEST_F(StateVariableTest, StreamingPitchSweepsTheCoefficientPerSample)
{
    make(48000);
    start(2, 0, 0.5f, 0.0f, true, true);
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    float* pitch = module->buffer(Pitch);
    pitch[0] = 0.6f; // the first sample already uses its own pitch
    EXPECT_NEAR(run(impulse)[0], kTwoPi * 880 / 48000, 1e-6f);
}

struct SettleCase
{
    int type, slope;
    float input, held;
};

TEST_F(StateVariableTest, AStaticInputSettlesStopsStreamingAndSleeps)
{
    const SettleCase cases[] = {
        {0, 0, 0.0f, 0.0f}, {0, 1, 0.0f, 0.0f}, {1, 0, 0.0f, 0.0f}, {1, 1, 0.0f, 0.0f},
        {2, 0, 0.0f, 0.0f}, {2, 1, 0.0f, 0.0f}, {3, 0, 0.0f, 0.0f}, {3, 1, 0.0f, 0.0f},
        {0, 0, 0.5f, 0.5f}, {0, 1, 0.5f, 0.5f}, {3, 0, 0.5f, 0.5f}, {3, 1, 0.5f, 0.5f},
        {1, 0, 0.5f, 0.0f}, {2, 1, 0.5f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.type << " slope " << c.slope << " input " << c.input);
        make(48000);
        fill(Input, c.input);
        start(c.type, c.slope, 0.7f, 0.3f, false);
        for (int block = 0; block < 400 && sleepRequests() == 0; ++block)
            module->process(64);
        ASSERT_EQ(sleepRequests(), 1u);
        EXPECT_EQ(streamStates(Output), (std::vector<bool>{true, false}));
        EXPECT_NEAR(module->buffer(Output)[63], c.held, 1e-5f);
    }
}

TEST_F(StateVariableTest, AnEventAfterSettlingResumesFromTheStoredState)
{
    make(48000);
    fill(Input, 0.5f);
    start(0, 1, 0.7f, 0.3f, false);
    for (int block = 0; block < 400 && sleepRequests() == 0; ++block)
        module->process(64);
    ASSERT_EQ(sleepRequests(), 1u);
    module->setInt(0, Slope, 1); // wakes it without changing anything
    module->process(64);
    EXPECT_EQ(streamStates(Output).back(), true);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(module->buffer(Output)[i], 0.5f, 1e-5f) << i;
}

// How a case drives the filter past the float range with finite inputs.
enum class Drive
{
    PitchNoise, // Pitch noise over its whole range at 10 V resonance, input noise of 10
    Blast,      // still controls at the top, the input a step to 1e35 and then to 3e38
};

struct BlowUpCase
{
    Drive drive;
    int type, slope;
    bool resonanceStreams; // it holds 10 V either way
    bool inputStreams;     // else it holds 10
};

class StateVariableBlowUpTest : public StateVariableTest
{
protected:
    void begin(const BlowUpCase& c)
    {
        make(48000);
        fill(Input, 10.0f);
        const bool noise = c.drive == Drive::PitchNoise;
        start(c.type, c.slope, noise ? 0.5f : 1.1f, 1.0f, c.inputStreams, noise,
              c.resonanceStreams);
    }

    // The inputs of block b; noise after the blast, so the filter can recover.
    void feedBlock(const BlowUpCase& c, int b)
    {
        const auto seed = static_cast<unsigned>(b);
        if (c.inputStreams)
        {
            const bool blast = c.drive == Drive::Blast;
            const auto noise = qvtest::noise(64, seed, blast ? 0.5f : 10.0f);
            std::copy(noise.begin(), noise.end(), module->buffer(Input));
            if (blast && b < 2)
                fill(Input, b == 0 ? 1e35f : 3e38f);
        }
        if (c.drive == Drive::PitchNoise)
        {
            // -4 V .. 11 V
            const auto pitch = qvtest::noise(64, seed + 100000, 0.75f);
            for (int i = 0; i < 64; ++i)
                module->buffer(Pitch)[i] = pitch[static_cast<size_t>(i)] + 0.35f;
        }
    }
};

// A stage whose state overflowed gives infinity or NaN from then on. Every
// sample stays finite: from the first one that overflowed to the end of that
// call the output is silent, and then both stages restart from rest, so the
// next block is what a fresh filter gives, a signal again.
TEST_F(StateVariableBlowUpTest, ABlowUpIsSilentUntilTheFilterRestartsFromRest)
{
    std::vector<BlowUpCase> cases;
    for (int type = 0; type < 4; ++type)
        for (int slope = 0; slope < 2; ++slope)
        {
            cases.push_back({Drive::PitchNoise, type, slope, false, true});
            cases.push_back({Drive::Blast, type, slope, false, true});
        }
    cases.push_back({Drive::PitchNoise, 0, 1, true, true});
    cases.push_back({Drive::PitchNoise, 0, 0, false, false}); // a still input
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "drive " << static_cast<int>(c.drive) << " type " << c.type << " slope "
                     << c.slope << " resonance streams " << c.resonanceStreams << " input streams "
                     << c.inputStreams);
        qvtest::expectSilenceUntilRestart(
            [&]() -> qv::HostedModule&
            {
                begin(c);
                return *module;
            },
            Output, [&](int b) { feedBlock(c, b); }, 4000);
    }
}

TEST_F(StateVariableTest, SettingsOutOfRangeKeepTheCurrentFilter)
{
    std::vector<float> input(256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.05f * static_cast<float>(i));
    make(48000);
    start(2, 1, 0.6f, 0.2f, true);
    const auto expected = run(input);
    make(48000);
    start(2, 1, 0.6f, 0.2f, true);
    auto out = run(std::vector<float>(input.begin(), input.begin() + 64));
    module->setInt(0, FilterType, 9);
    module->setInt(0, Slope, -3);
    const auto rest = run(std::vector<float>(input.begin() + 64, input.end()));
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, expected);
}

} // namespace state_variable
} // namespace
