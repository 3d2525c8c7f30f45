// QVFILTERBIQUAD through its pack.
#include "ToneShapers_pins.h"
#include "blow_up.h"
#include "noise.h"
#include "pack_fixture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
namespace biquad
{

using pins::QVFILTERBIQUAD::FilterType;
using pins::QVFILTERBIQUAD::Frequency;
using pins::QVFILTERBIQUAD::Gain;
using pins::QVFILTERBIQUAD::Input;
using pins::QVFILTERBIQUAD::Output;
using pins::QVFILTERBIQUAD::Q;
using pins::QVFILTERBIQUAD::Slope;

constexpr double kRate = 48000.0;

// The filter's design written out independently: coefficients of one section.
struct Section
{
    double b0, b1, b2, a1, a2;
};

double fastPow10Reference(double x)
{
    const auto m = static_cast<int64_t>(3468673.0 * x + 1072632447.0);
    const uint64_t bits = static_cast<uint64_t>(m) << 32;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

Section design(int type, double f, double q, double g)
{
    const double w = 3.1415926 * f / kRate;
    const double K = (105 * w - 10 * w * w * w) / (105 - 45 * w * w + w * w * w * w);
    const double K2 = K * K, r2 = std::sqrt(2.0);
    const double V = fastPow10Reference(std::fabs(g) * 0.05), rV = std::sqrt(2 * V);
    double D, b0, b1, b2, a1, a2;
    const bool cut = g < 0;
    switch (type)
    {
    case 0:
        D = 1 + K / q + K2, b0 = K2, b1 = 2 * K2, b2 = K2, a1 = 2 * (K2 - 1), a2 = 1 - K / q + K2;
        break;
    case 1:
        D = 1 + K / q + K2, b0 = 1, b1 = -2, b2 = 1, a1 = 2 * (K2 - 1), a2 = 1 - K / q + K2;
        break;
    case 2:
        D = 1 + K / q + K2, b0 = K / q, b1 = 0, b2 = -K / q, a1 = 2 * (K2 - 1), a2 = 1 - K / q + K2;
        break;
    case 3:
        D = 1 + K / q + K2, b0 = 1 + K2, b1 = 2 * (K2 - 1), b2 = 1 + K2, a1 = 2 * (K2 - 1),
        a2 = 1 - K / q + K2;
        break;
    case 4:
        if (!cut)
            D = 1 + K / q + K2, b0 = 1 + V * K / q + K2, b1 = 2 * (K2 - 1), b2 = 1 - V * K / q + K2,
            a1 = 2 * (K2 - 1), a2 = 1 - K / q + K2;
        else
            D = 1 + V * K / q + K2, b0 = 1 + K / q + K2, b1 = 2 * (K2 - 1), b2 = 1 - K / q + K2,
            a1 = 2 * (K2 - 1), a2 = 1 - V * K / q + K2;
        break;
    case 5:
        if (!cut)
            D = 1 + r2 * K + K2, b0 = 1 + rV * K + V * K2, b1 = 2 * (V * K2 - 1),
            b2 = 1 - rV * K + V * K2, a1 = 2 * (K2 - 1), a2 = 1 - r2 * K + K2;
        else
            D = 1 + rV * K + V * K2, b0 = 1 + r2 * K + K2, b1 = 2 * (K2 - 1), b2 = 1 - r2 * K + K2,
            a1 = 2 * (V * K2 - 1), a2 = 1 - rV * K + V * K2;
        break;
    default:
        if (!cut)
            D = 1 + r2 * K + K2, b0 = V + rV * K + K2, b1 = 2 * (K2 - V), b2 = V - rV * K + K2,
            a1 = 2 * (K2 - 1), a2 = 1 - r2 * K + K2;
        else
            D = V + rV * K + K2, b0 = 1 + r2 * K + K2, b1 = 2 * (K2 - 1), b2 = 1 - r2 * K + K2,
            a1 = 2 * (K2 - V), a2 = V - rV * K + K2;
    }
    return {b0 / D, b1 / D, b2 / D, a1 / D, a2 / D};
}

double magnitude(const Section& s, double hz, int sections)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / kRate);
    const auto h = (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    return std::pow(std::abs(h), sections);
}

// |DFT| of a response at one frequency.
double measuredMagnitude(const std::vector<float>& response, double hz)
{
    std::complex<double> sum = 0;
    for (size_t n = 0; n < response.size(); ++n)
        sum += static_cast<double>(response[n]) *
               std::polar(1.0, -2 * std::numbers::pi * hz * n / kRate);
    return std::abs(sum);
}

// One section run in double as the module's sections run, rounded to float.
std::vector<float> referenceFilter(const Section& c, const std::vector<float>& input)
{
    std::vector<float> out;
    double s1 = 0, s2 = 0;
    for (float sample : input)
    {
        const double x = sample;
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x + s2 - c.a1 * y;
        s2 = c.b2 * x - c.a2 * y;
        out.push_back(static_cast<float>(y));
    }
    return out;
}

class BiquadTest : public qvtest::ModuleTest
{
protected:
    void make(int32_t blockSize = 64)
    {
        qv::HostOptions options;
        options.sampleRate = static_cast<float>(kRate);
        options.blockSize = blockSize;
        module.reset();
        create("ToneShapers", u"QVFILTERBIQUAD", {Input, Frequency, Q, Gain, Output}, options);
    }

    // Opening state: controls in physical units; controlsStream makes the
    // module use its per-sample coefficient routines.
    void start(int32_t type, int32_t slope, double hz, double q, double db,
               bool inputStreams = true, bool controlsStream = false)
    {
        fill(Frequency, static_cast<float>(hz / 10));
        fill(Q, static_cast<float>(q / 10));
        fill(Gain, static_cast<float>(db / 10));
        module->setInt(0, FilterType, type);
        module->setInt(0, Slope, slope);
        inputStreams ? module->streamStart(0, Input) : module->streamStop(0, Input);
        for (int32_t pin : {Frequency, Q, Gain})
            controlsStream ? module->streamStart(0, pin) : module->streamStop(0, pin);
    }

    std::vector<float> run(const std::vector<float>& input)
    {
        return runThrough(Input, Output, input);
    }

    std::vector<float> impulseResponse(size_t length = 8192)
    {
        std::vector<float> impulse(length, 0.0f);
        impulse[0] = 1.0f;
        return run(impulse);
    }
};

struct TypeCase
{
    int type;
    double q, db;
};

TEST_F(BiquadTest, EveryTypeAndSectionCountMatchesItsClosedFormResponse)
{
    const TypeCase types[] = {{0, 0.707, 0}, {1, 0.707, 0}, {2, 2.0, 0}, {3, 2.0, 0}, {4, 2.0, 12},
                              {4, 2.0, -12}, {5, 1, 9},     {5, 1, -9},  {6, 1, 6},   {6, 1, -6}};
    for (const auto& t : types)
        for (int slope = 0; slope < 4; ++slope)
        {
            SCOPED_TRACE(testing::Message()
                         << "type " << t.type << " gain " << t.db << " sections " << slope + 1);
            make();
            start(t.type, slope, 1000, t.q, t.db);
            const auto response = impulseResponse();
            const Section s = design(t.type, 1000, t.q, t.db);
            for (double hz : {100.0, 700.0, 1000.0, 3000.0, 12000.0})
            {
                const double expected = magnitude(s, hz, slope + 1);
                EXPECT_NEAR(measuredMagnitude(response, hz), expected, 1e-4 + 1e-4 * expected)
                    << hz << " Hz";
            }
            // The per-sample coefficient routines give the same samples.
            make();
            start(t.type, slope, 1000, t.q, t.db, true, true);
            EXPECT_EQ(impulseResponse(), response);
        }
}

TEST_F(BiquadTest, SectionsMultiplyTheSlope)
{
    double single = 0;
    for (int slope = 0; slope < 4; ++slope)
    {
        make();
        start(0, slope, 1000, 0.707, 0);
        const double db = 20 * std::log10(measuredMagnitude(impulseResponse(), 4000));
        if (slope == 0)
            single = db;
        EXPECT_NEAR(db, (slope + 1) * single, 0.01);
    }
    EXPECT_LT(single, -20.0); // two octaves above the cutoff: about 24 dB down
}

TEST_F(BiquadTest, BoostAndCutAreMirrorImages)
{
    for (int type : {4, 5, 6})
    {
        make();
        start(type, 0, 1000, 1.0, 20);
        const auto boost = impulseResponse();
        make();
        start(type, 0, 1000, 1.0, -20);
        const auto cut = impulseResponse();
        for (double hz : {50.0, 500.0, 1000.0, 2000.0, 15000.0})
            EXPECT_NEAR(measuredMagnitude(boost, hz) * measuredMagnitude(cut, hz), 1.0, 1e-3)
                << "type " << type << " at " << hz << " Hz";
    }
}

TEST_F(BiquadTest, FastPowerOfTenSetsTheShelfGain)
{
    // A low shelf passes DC at V0 = fastPow10(|dB| / 20), or 1 / V0 when cutting.
    const struct
    {
        double db, dcGain;
    } cases[] = {{0, 0.97100782}, {6, 1.93441}, {20, 10.0}, {-20, 0.1}};
    for (const auto& c : cases)
    {
        make();
        start(5, 0, 1000, 0.707, c.db);
        const auto out = run(std::vector<float>(4096, 1.0f));
        EXPECT_NEAR(out.back(), c.dcGain, 1e-5 * c.dcGain) << c.db << " dB";
    }
}

TEST_F(BiquadTest, OutOfRangeSettingsAreClampedOrKept)
{
    const std::vector<float> input = qvtest::noise(512, 3, 0.5f);

    // Q at or below 0.1 acts as 0.1.
    make();
    start(2, 0, 1000, 0.1, 0);
    const auto atMinimum = run(input);
    make();
    start(2, 0, 1000, -3, 0);
    EXPECT_EQ(run(input), atMinimum);

    // An unknown type or section count keeps the filter as it was.
    make();
    start(2, 1, 1000, 2, 0);
    const auto expected = run(input);
    make();
    start(2, 1, 1000, 2, 0);
    auto out = run(std::vector<float>(input.begin(), input.begin() + 64));
    module->setInt(0, FilterType, 7);
    module->setInt(0, Slope, 4);
    const auto rest = run(std::vector<float>(input.begin() + 64, input.end()));
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, expected);

    // Frequencies at or past half the sample rate, zero, negative or NaN
    // stay finite.
    for (double hz : {24000.0, 30000.0, -500.0, 0.0, double(NAN)})
    {
        make();
        start(0, 3, hz, 0.707, 0);
        for (float y : run(input))
            ASSERT_TRUE(std::isfinite(y)) << hz << " Hz";
    }
}

TEST_F(BiquadTest, AStaticInputSettlesHoldsItsLastOutputAndSleeps)
{
    const struct
    {
        int type;
        float input;
        float held;
    } cases[] = {
        {0, 0.0f, 0.0f}, {0, 0.5f, 0.5f}, {1, 0.0f, 0.0f}, {4, 0.0f, 0.0f}, {2, 0.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " input " << c.input);
        make();
        fill(Input, c.input);
        start(c.type, 1, 1000, 0.707, 0, false);
        std::vector<float> out;
        for (int block = 0; block < 400 && sleepRequests() == 0; ++block)
        {
            module->process(64);
            out.insert(out.end(), module->buffer(Output), module->buffer(Output) + 64);
        }
        ASSERT_EQ(sleepRequests(), 1u);
        // Where the hold begins the output does not jump.
        size_t holdStart = out.size() - 1;
        while (holdStart > 0 && out[holdStart - 1] == out.back())
            --holdStart;
        if (holdStart > 0) // a zero input gives zeros throughout
        {
            EXPECT_NEAR(out[holdStart], out[holdStart - 1], 1e-4f);
        }
        EXPECT_EQ(streamStates(Output), (std::vector<bool>{true, false}));
        EXPECT_NEAR(module->buffer(Output)[63], c.held, 1e-5f);
    }
}

TEST_F(BiquadTest, ValidFrequenciesAndAnInfiniteQGiveTheDesignsCoefficients)
{
    const std::vector<float> input = qvtest::noise(1024, 5, 0.5f);
    const std::vector<float> step(1024, 0.5f);
    const struct
    {
        int type;
        double hz, q;
        const std::vector<float>& input;
    } cases[] = {{1, 0.2, 0.707, step},      {1, 0.5, 0.707, step},     {0, 23520, 0.707, input},
                 {0, 23900, 0.707, input},   {2, 23700, 2.0, input},    {0, 1000, 1e31, input},
                 {0, 1000, INFINITY, input}, {3, 5000, INFINITY, input}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.hz << " Hz, Q " << c.q);
        make();
        start(c.type, 0, c.hz, c.q, 0);
        const auto out = run(c.input);
        const auto expected = referenceFilter(design(c.type, c.hz, c.q, 0), c.input);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 2e-5f) << "sample " << i;
    }
}

TEST_F(BiquadTest, ASettledFilterStaysSettledThroughEventsThatChangeNothing)
{
    enum Poke
    {
        SameType,
        SameSlope,
        GainStreamStart,
    };
    const int types[] = {1, 2, 6}; // high-pass, band-pass, high shelf
    for (int type : types)
        for (Poke poke : {SameType, SameSlope, GainStreamStart})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " poke " << poke);
            make();
            fill(Input, 0.5f);
            start(type, 0, 5000, 0.707, 6, false);
            for (int block = 0; block < 400 && sleepRequests() == 0; ++block)
                module->process(64);
            ASSERT_EQ(sleepRequests(), 1u);
            const float held = module->buffer(Output)[63];
            module->clearSent();

            if (poke == SameType)
                module->setInt(10, FilterType, type);
            else if (poke == SameSlope)
                module->setInt(10, Slope, 0);
            else
                module->streamStart(10, Gain);
            for (int block = 0; block < 8; ++block)
            {
                module->process(64);
                for (int i = 0; i < 64; ++i)
                    ASSERT_NEAR(module->buffer(Output)[i], held, 1e-6f)
                        << "block " << block << " sample " << i;
            }
            if (poke != GainStreamStart) // nothing to follow: the output never restarts
            {
                EXPECT_TRUE(streamStates(Output).empty());
            }
        }
}

TEST_F(BiquadTest, AfterHoldingAStreamingInputRestartsFromZeroState)
{
    std::vector<float> input(256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.3f * static_cast<float>(i));
    make();
    start(0, 0, 1000, 0.707, 0);
    const auto fresh = run(input);

    make();
    fill(Input, 0.0f);
    start(0, 0, 1000, 0.707, 0, false);
    for (int block = 0; block < 10 && sleepRequests() == 0; ++block)
        module->process(64);
    ASSERT_EQ(sleepRequests(), 1u);
    module->streamStart(0, Input);
    EXPECT_EQ(run(input), fresh);
}

TEST_F(BiquadTest, AnOverflowedStateRecoversWithinTwelveCalls)
{
    make();
    start(5, 0, 1000, 0.707, 6000); // +6000 dB shelf: 1e300 times the input
    for (float y : run(std::vector<float>(256, 3e38f)))
        ASSERT_EQ(y, 0.0f); // every call overflows from its first sample on
    fill(Gain, 0.0f);
    module->streamStop(0, Gain);
    const auto out = run(std::vector<float>(64 * 14, 0.25f));
    EXPECT_NEAR(out.back(), 0.25f * 0.97100782f, 1e-4f);
}

// How a case drives the filter past the float range with finite inputs.
enum class Drive
{
    CutoffSwing, // a 200 Hz sine of +-1000 Hz on the cutoff (per-sample coefficients)
    GainNoise,   // noise of +-100 dB on the gain (per-sample coefficients)
    Blast,       // still controls, the input a step to 1e36 and then to 3e38
};

struct BlowUpCase
{
    Drive drive;
    int type, slope;
    double q, db;
    bool inputStreams; // else it holds 0.5
};

class BiquadBlowUpTest : public BiquadTest
{
protected:
    void begin(const BlowUpCase& c)
    {
        make();
        fill(Input, 0.5f);
        start(c.type, c.slope, 1000, c.q, c.db, c.inputStreams, c.drive != Drive::Blast);
    }

    // The inputs of block b; noise after the blast, so the filter can recover.
    void feedBlock(const BlowUpCase& c, int b)
    {
        const auto seed = static_cast<unsigned>(b);
        if (c.inputStreams)
        {
            const float level = c.drive != Drive::Blast ? 0.0f : b == 0 ? 1e36f : 3e38f;
            const auto noise = qvtest::noise(64, seed, 0.5f);
            std::copy(noise.begin(), noise.end(), module->buffer(Input));
            if (b < 2 && level > 0)
                fill(Input, level);
        }
        if (c.drive == Drive::CutoffSwing)
            for (int i = 0; i < 64; ++i)
                module->buffer(Frequency)[i] =
                    100.0f * std::sin(2.0f * std::numbers::pi_v<float> * 200.0f *
                                      static_cast<float>(b * 64 + i) / 48000.0f);
        if (c.drive == Drive::GainNoise)
        {
            const auto gain = qvtest::noise(64, seed + 100000, 10.0f);
            std::copy(gain.begin(), gain.end(), module->buffer(Gain));
        }
    }
};

// A recursion that overflowed gives infinity or NaN from then on. Every
// sample stays finite: from the first one that overflowed to the end of that
// call the output is silent, and then the sections restart from rest, so the
// next block is what a fresh filter gives, a signal again.
TEST_F(BiquadBlowUpTest, ABlowUpIsSilentUntilTheFilterRestartsFromRest)
{
    std::vector<BlowUpCase> cases;
    for (int slope = 0; slope < 4; ++slope)
    {
        cases.push_back({Drive::CutoffSwing, 0, slope, 10, 0, true});
        cases.push_back({Drive::GainNoise, 5, slope, 0.707, 0, true});
        cases.push_back({Drive::Blast, 0, slope, 10, 0, true});
    }
    cases.push_back({Drive::CutoffSwing, 2, 0, 10, 0, false}); // band-pass, still input
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "drive " << static_cast<int>(c.drive) << " type " << c.type << " slope "
                     << c.slope << " input streams " << c.inputStreams);
        qvtest::expectSilenceUntilRestart(
            [&]() -> qv::HostedModule&
            {
                begin(c);
                return *module;
            },
            Output, [&](int b) { feedBlock(c, b); }, 4000);
    }
}

// The output can overflow while the state ends the call back within the
// float range: the cutoff swing grows it past the range, and right after the
// first sample that overflowed the cutoff jumps to a quarter of the sample
// rate at Q 0.5, where the design's a1 and a2 are all but zero and the
// sections forget the state within a few samples. The call is still silent
// from that sample on, and the sections restart from rest.
TEST_F(BiquadBlowUpTest, AnOutputThatOverflowedIsSilentThoughTheStateFallsBackInTheCall)
{
    const BlowUpCase swing{Drive::CutoffSwing, 0, 0, 10, 0, true};
    begin(swing);
    qvtest::BlowUp first;
    ASSERT_TRUE(qvtest::runToSilence(
        *module, Output, [&](int b) { feedBlock(swing, b); }, 4000, first));
    ASSERT_GE(first.block, 0) << "the filter never overflowed";
    ASSERT_LT(first.silentFrom, 60) << "too few samples left in the block to fall back";

    const qvtest::BlockFeed collapse = [&](int b)
    {
        feedBlock(swing, b);
        std::fill_n(module->buffer(Q), 64, 1.0f); // Q 10
        if (b == first.block)
            for (int i = first.silentFrom + 1; i < 64; ++i)
                module->buffer(Frequency)[i] = 1200.0f, module->buffer(Q)[i] = 0.05f;
    };
    begin(swing);
    qvtest::BlowUp found;
    ASSERT_TRUE(qvtest::runToSilence(*module, Output, collapse, first.block + 1, found));
    EXPECT_EQ(found.block, first.block);
    EXPECT_EQ(found.silentFrom, first.silentFrom);
    collapse(found.block + 1);
    module->process(64);
    const std::vector<float> next(module->buffer(Output), module->buffer(Output) + 64);
    begin(swing);
    collapse(found.block + 1);
    module->process(64);
    EXPECT_EQ(std::vector<float>(module->buffer(Output), module->buffer(Output) + 64), next);
}

#if defined(__SSE__)
TEST_F(BiquadTest, DenormalsAreFlushedOnlyWhileItRuns)
{
    make();
    start(0, 0, 1000, 0.707, 0);
    const unsigned before = _mm_getcsr();
    const auto out = run(std::vector<float>(256, 1e-40f)); // a denormal input
    EXPECT_EQ(_mm_getcsr(), before);
    for (float y : out)
        ASSERT_EQ(y, 0.0f);
}
#endif

} // namespace biquad
} // namespace
