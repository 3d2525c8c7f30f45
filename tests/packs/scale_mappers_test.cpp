// The eight unit converters through their pack.
#include "pack_fixture.h"

#include <cmath>

namespace
{

// Checks the ScaleMappers converters by streaming known inputs through a block and reading the
// output buffer: most use pin 0 in and pin 1 out, while the two level converters also take a
// reference on pin 1 and write to pin 2. convert builds a fresh module per call, fills the inputs
// with one constant and returns the first output sample after checking every sample of the block
// has the same bits. Other tests sweep a 4096-frame block against double-precision formulas, chain
// inverse pairs, and watch stream states and sleep requests as inputs start and stop.
constexpr int32_t Input = 0;

// Converts one constant value (with a reference for the level converters)
// through a whole streaming block; every sample of the block must agree.
class ConverterTest : public qvtest::ModuleTest
{
protected:
    float convert(const std::u16string& id, float s, float r = 1.0f)
    {
        // Only the two level converters read a reference, so only they get a third pin and write
        // to pin 2.
        const bool referenced = id == u"QVDBTOVOLT" || id == u"QVVOLTTODB";
        const int32_t output = referenced ? 2 : 1;
        module.reset();
        if (referenced)
            create("ScaleMappers", id, {0, 1, 2});
        else
            create("ScaleMappers", id, {0, 1});
        fill(Input, s);
        if (referenced)
            fill(1, r);
        // The input is marked streaming so the whole block is converted rather than a held value.
        module->streamStart(0, Input);
        module->process(64);
        const float* out = module->buffer(output);
        for (int i = 1; i < 64; ++i)
            EXPECT_TRUE(qvtest::sameBits(out[i], out[0])) << "sample " << i;
        return out[0];
    }
};

struct ConversionCase
{
    const char16_t* id;
    float input;
    float reference;
    float expected;
    // Zero means the result must equal expected exactly.
    float tolerance; // absolute
};

TEST_F(ConverterTest, KnownPointsAndFixedValues)
{
    // Per the case comments, samples hold a tenth of the unit: 0.5 is 5 V and 44 is 440 Hz. Inputs
    // at or below zero give fixed values instead of logarithms: -111.1111 for frequency, -1.5 for
    // both time inverses, and dB is held between -15 and 15 with 0 for negative amplitude.
    const ConversionCase cases[] = {
        {u"QVVOLTTOHZ", 0.5f, 0, 44.0f, 0},     // 5 V is 440 Hz
        {u"QVVOLTTOHZ", 0.0f, 0, 1.375f, 0},    // 0 V is 13.75 Hz
        {u"QVVOLTTOHZ", 0.6f, 0, 88.0f, 4e-5f}, // one octave up (0.6f is inexact)
        {u"QVHZTOVOLT", 44.0f, 0, 0.5f, 1e-6f},
        {u"QVHZTOVOLT", 0.0f, 0, -111.1111f, 0},
        {u"QVHZTOVOLT", -1.0f, 0, -111.1111f, 0},
        {u"QVVOLTTOTIME", 0.0f, 0, 0.000984f, 1e-6f}, // 9.84 ms
        {u"QVVOLTTOTIME", 1.0f, 0, 1.00794f, 1e-5f},  // 10.08 s
        {u"QVTIMETOVOLT", 0.1f, 0, 0.66666f, 1e-6f},  // 1 s
        {u"QVTIMETOVOLT", 0.0f, 0, -1.5f, 0},
        {u"QVTIMETOVOLT", -0.2f, 0, -1.5f, 0},
        {u"QVVOLTTOTIMEENV", 0.0f, 0, 0.0001f, 1e-9f}, // 1 ms
        {u"QVVOLTTOTIMEENV", 0.75f, 0, 0.1f, 1e-7f},   // 1 s
        {u"QVVOLTTOTIMEENV", 1.0f, 0, 1.0f, 1e-6f},    // 10 s
        {u"QVTIMETOVOLTENV", 0.0001f, 0, 0.0f, 1e-6f},
        {u"QVTIMETOVOLTENV", 0.1f, 0, 0.75f, 1e-6f},
        {u"QVTIMETOVOLTENV", 0.0f, 0, -1.5f, 0},
        {u"QVDBTOVOLT", 0.0f, 0.3f, 0.3f, 0},     // 0 dB passes the reference
        {u"QVDBTOVOLT", 2.0f, 0.3f, 3.0f, 1e-6f}, // 20 dB is ten times
        {u"QVDBTOVOLT", -2.0f, 0.5f, 0.05f, 1e-8f},
        {u"QVVOLTTODB", 0.3f, 0.3f, 0.0f, 0},
        {u"QVVOLTTODB", 0.0f, 0.3f, -15.0f, 0},   // silence: -150 dB
        {u"QVVOLTTODB", -0.3f, 0.3f, 0.0f, 0},    // negative amplitude: 0 dB
        {u"QVVOLTTODB", 1.0f, 0.1f, 2.0f, 1e-6f}, // ten times is 20 dB
        {u"QVVOLTTODB", 0.5f, 0.0f, 15.0f, 0},    // no reference: the +150 dB ceiling
        {u"QVVOLTTODB", 0.5f, -1.0f, 15.0f, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(qv::toUtf8(c.id) + " input " + std::to_string(c.input) + " reference " +
                     std::to_string(c.reference));
        const float got = convert(c.id, c.input, c.reference);
        if (c.tolerance == 0)
            EXPECT_EQ(got, c.expected);
        else
            EXPECT_NEAR(got, c.expected, c.tolerance);
    }
}

// The formulas evaluated with pow and log10 in double, rounded to float.
struct Formula
{
    const char16_t* id;
    double (*reference)(double s, double r);
    // Inputs are swept from low to high inclusive; the log formulas start above 0 so they stay
    // finite.
    float low, high; // input range swept
};

TEST_F(ConverterTest, MatchesTheFormulasAcrossTheRangeToTheLastBit)
{
    const Formula formulas[] = {
        {u"QVVOLTTOHZ", [](double s, double) { return 1.375 * std::pow(2.0, 10 * s); }, -1, 1.2f},
        {u"QVHZTOVOLT",
         [](double s, double)
         { return double(0.1f) * double(3.321928f) * (std::log10(10 * s) - double(1.1383027f)); },
         0.01f, 2000},
        {u"QVVOLTTOTIME",
         [](double s, double) { return double(0.1f) * std::pow(2.0, 10 * s - double(6.666666f)); },
         -1, 1.5f},
        {u"QVTIMETOVOLT",
         [](double s, double)
         { return double(0.1f) * (double(3.321928f) * std::log10(10 * s) + double(6.6666f)); },
         0.0001f, 100},
        {u"QVVOLTTOTIMEENV",
         [](double s, double) { return double(0.1f) * std::pow(10.0, 10 * s * double(0.4f) - 3); },
         -1, 1.5f},
        {u"QVTIMETOVOLTENV",
         [](double s, double) { return double(0.1f) * 2.5 * (std::log10(10 * s) + 3); }, 0.0001f,
         100},
        {u"QVDBTOVOLT",
         [](double s, double r) { return r * std::pow(10.0, 10 * s * double(0.05f)); }, -12, 4},
        {u"QVVOLTTODB", [](double s, double r) { return double(0.1f) * 20 * std::log10(s / r); },
         0.00001f, 10},
    };
    // One block of 4096 frames, set by the block size option, covers the whole sweep at once.
    constexpr int32_t kFrames = 4096;
    for (const auto& f : formulas)
    {
        SCOPED_TRACE(qv::toUtf8(f.id));
        const bool referenced =
            f.id == std::u16string(u"QVDBTOVOLT") || f.id == std::u16string(u"QVVOLTTODB");
        qv::HostOptions options;
        options.blockSize = kFrames;
        module.reset();
        if (referenced)
            create("ScaleMappers", f.id, {0, 1, 2}, options);
        else
            create("ScaleMappers", f.id, {0, 1}, options);
        float* in = module->buffer(0);
        for (int32_t i = 0; i < kFrames; ++i)
            in[i] = f.low + (f.high - f.low) * static_cast<float>(i) / (kFrames - 1);
        if (referenced)
            fill(1, 0.37f);
        module->streamStart(0, 0);
        module->process(kFrames);
        const float* out = module->buffer(referenced ? 2 : 1);
        int mismatches = 0;
        for (int32_t i = 0; i < kFrames; ++i)
        {
            // Uses the float actually in the buffer, so module and formula see the same input
            // bits.
            const float expected = static_cast<float>(f.reference(in[i], 0.37f));
            // All mismatches are counted, but only the first five are reported.
            if (!qvtest::sameBits(out[i], expected) && mismatches++ < 5)
                ADD_FAILURE() << "input " << in[i] << ": " << out[i] << " vs " << expected;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(ConverterTest, InversePairsRoundTrip)
{
    // 0.125 is exact in float, so v reaches 1.0 exactly: 13 values from -0.5.
    for (float v = -0.5f; v <= 1.0f; v += 0.125f)
    {
        SCOPED_TRACE(v);
        EXPECT_NEAR(convert(u"QVHZTOVOLT", convert(u"QVVOLTTOHZ", v)), v, 2e-6f);
        EXPECT_NEAR(convert(u"QVTIMETOVOLTENV", convert(u"QVVOLTTOTIMEENV", v)), v, 2e-6f);
        // The octave pair's offsets differ by 0.000066 V, 0.0000066 in samples.
        EXPECT_NEAR(convert(u"QVTIMETOVOLT", convert(u"QVVOLTTOTIME", v)), v - 0.0000066f, 2e-6f);
        // Both level converters use reference 0.25, so dB to volts and back should return v.
        EXPECT_NEAR(convert(u"QVVOLTTODB", convert(u"QVDBTOVOLT", v, 0.25f), 0.25f), v, 2e-6f);
    }
}

struct ReferencedCase
{
    const char16_t* id;
    double (*formula)(double s, double r);
    float input, reference; // still values; streaming pins vary around them
    bool inputStreams, referenceStreams;
};

// The output of a level converter depends on both inputs: it streams, and
// the module stays awake, while either streams; with both still it holds the
// converted value and sleeps.
TEST_F(ConverterTest, LevelConvertersFollowWhicheverInputStreams)
{
    // Same formulas as the sweep test with the constants folded: 10 * s * 0.05 is s * 0.5.
    const auto dbToVolt = [](double s, double r) { return r * std::pow(10.0, s * 0.5); };
    const auto voltToDb = [](double s, double r) { return 2.0 * std::log10(s / r); };
    const ReferencedCase cases[] = {
        {u"QVDBTOVOLT", dbToVolt, -0.6f, 0.5f, false, true},
        {u"QVDBTOVOLT", dbToVolt, -0.6f, 0.5f, true, false},
        {u"QVDBTOVOLT", dbToVolt, -0.6f, 0.5f, true, true},
        {u"QVDBTOVOLT", dbToVolt, -0.6f, 0.5f, false, false},
        {u"QVVOLTTODB", voltToDb, 0.25f, 0.5f, false, true},
        {u"QVVOLTTODB", voltToDb, 0.25f, 0.5f, true, false},
        {u"QVVOLTTODB", voltToDb, 0.25f, 0.5f, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(qv::toUtf8(c.id) + (c.inputStreams ? " Input streams" : " Input still") +
                     (c.referenceStreams ? ", Reference streams" : ", Reference still"));
        module.reset();
        create("ScaleMappers", c.id, {0, 1, 2});
        c.inputStreams ? module->streamStart(0, 0) : module->streamStop(0, 0);
        c.referenceStreams ? module->streamStart(0, 1) : module->streamStop(0, 1);
        const bool streams = c.inputStreams || c.referenceStreams;
        // Both still: one block, after which the module sleeps.
        for (int block = 0; block < (streams ? 4 : 1); ++block)
        {
            float* in = module->buffer(0);
            float* ref = module->buffer(1);
            for (int i = 0; i < 64; ++i)
            {
                // The wobble factor stays between 0.5 and 1.5, so streamed inputs vary without
                // reaching zero or changing sign.
                const float wobble =
                    1.0f + 0.5f * std::sin(0.1f * static_cast<float>(block * 64 + i));
                in[i] = c.inputStreams ? c.input * wobble : c.input;
                ref[i] = c.referenceStreams ? c.reference * wobble : c.reference;
            }
            module->process(64);
            // Each sample is checked against its own input and reference, so a streaming output
            // tracks both per sample.
            for (int i = 0; i < 64; ++i)
                ASSERT_NEAR(module->buffer(2)[i], c.formula(in[i], ref[i]), 1e-5)
                    << "block " << block << " sample " << i;
        }
        // One stream state is sent on the output, true if either input streams.
        EXPECT_EQ(streamStates(2), std::vector<bool>{streams});
        EXPECT_EQ(sleepRequests(), streams ? 0u : 1u);
    }
}

// While the input streams no sleep is requested; after the stop, one block fills the output with
// the held value, 0.5 giving 44 throughout, the output stream goes from true to false and one
// sleep follows.
TEST_F(ConverterTest, StreamingInputNeverSleepsAndAStopSettlesTheOutput)
{
    create("ScaleMappers", u"QVVOLTTOHZ", {0, 1});
    module->streamStart(0, Input);
    for (int block = 0; block < 3; ++block)
    {
        fill(Input, 0.1f * block);
        module->process(64);
    }
    EXPECT_EQ(sleepRequests(), 0u);
    fill(Input, 0.5f);
    module->streamStop(0, Input);
    module->process(64);
    EXPECT_EQ(streamStates(1), (std::vector<bool>{true, false}));
    EXPECT_EQ(module->buffer(1)[0], 44.0f);
    EXPECT_EQ(module->buffer(1)[63], 44.0f);
    EXPECT_EQ(sleepRequests(), 1u);
}

TEST_F(ConverterTest, ExponentialConvertersPassOverflowAndUnderflowOn)
{
    // 100 puts 1000 in the exponent, past float's range, giving infinity; -100 underflows to 0.
    EXPECT_TRUE(std::isinf(convert(u"QVVOLTTOHZ", 100.0f)));
    EXPECT_EQ(convert(u"QVVOLTTOHZ", -100.0f), 0.0f);
}

} // namespace
