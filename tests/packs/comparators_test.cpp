// QVMINVAL and QVMAXVAL through their pack.
#include "pack_fixture.h"

#include <cmath>
#include <limits>

namespace
{

constexpr int32_t A = 0;
constexpr int32_t B = 1;
constexpr int32_t Out = 2;
const float NaN = std::numeric_limits<float>::quiet_NaN();

struct SelectCase
{
    float a, b;
    float min, max;
};

// When equal, or with a NaN anywhere, the answer is B.
const SelectCase kCases[] = {
    {1.0f, 2.0f, 1.0f, 2.0f},     {2.0f, 1.0f, 1.0f, 2.0f}, {0.0f, -0.0f, -0.0f, -0.0f},
    {-0.0f, 0.0f, 0.0f, 0.0f},    {NaN, 3.0f, 3.0f, 3.0f},  {3.0f, NaN, NaN, NaN},
    {-5.0f, -5.0f, -5.0f, -5.0f},
};
constexpr int kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

class SelectorTest : public qvtest::ModuleTest,
                     public ::testing::WithParamInterface<const char16_t*>
{
protected:
    void SetUp() override { create("Comparators", GetParam(), {A, B, Out}); }
    bool isMinimum() const { return std::u16string(GetParam()) == u"QVMINVAL"; }
};

TEST_P(SelectorTest, EverySampleFollowsTheOneSampleRule)
{
    // Cycle the cases through the block so they land in the four-sample steps
    // and in the remainders of pieces of every length.
    float* a = module->buffer(A);
    float* b = module->buffer(B);
    for (int i = 0; i < 64; ++i)
    {
        a[i] = kCases[i % kCaseCount].a;
        b[i] = kCases[i % kCaseCount].b;
    }
    module->streamStart(0, A);
    module->streamStart(0, B);
    module->midi(5, 99, {0x90}); // an unknown pin still cuts the block: pieces 0-4, 5-10, 11-63
    module->midi(11, 99, {0x90});
    module->process(64);
    const float* out = module->buffer(Out);
    for (int i = 0; i < 64; ++i)
    {
        const auto& c = kCases[i % kCaseCount];
        const float expected = isMinimum() ? c.min : c.max;
        EXPECT_TRUE(qvtest::sameBits(out[i], expected) ||
                    (std::isnan(out[i]) && std::isnan(expected)))
            << "sample " << i << ": a=" << c.a << " b=" << c.b << " gave " << out[i];
    }
}

TEST_P(SelectorTest, OnlyBStreamingKeepsTheOutputStreamingAwake)
{
    module->streamStop(0, A);
    module->streamStart(0, B);
    for (int i = 0; i < 4; ++i)
        module->process(64);
    EXPECT_EQ(streamStates(Out), std::vector<bool>{true});
    EXPECT_EQ(sleepRequests(), 0u);
}

TEST_P(SelectorTest, BothStillComputesOneMoreBlockThenSleeps)
{
    fill(A, 1.0f);
    fill(B, 2.0f);
    module->streamStart(0, A);
    module->process(64);
    module->streamStop(20, A);
    module->process(64);
    EXPECT_EQ(sleepRequests(), 0u);
    fill(Out, -9.0f);
    module->process(64);
    EXPECT_EQ(sleepRequests(), 1u);
    EXPECT_EQ(streamStates(Out), (std::vector<bool>{true, false}));
    // 44 samples after the stop in the first block, 20 in this one.
    const float* out = module->buffer(Out);
    const float expected = isMinimum() ? 1.0f : 2.0f;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], i < 20 ? expected : -9.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(Selectors, SelectorTest, ::testing::Values(u"QVMINVAL", u"QVMAXVAL"),
                         [](const auto& info) { return qv::toUtf8(info.param); });

} // namespace

// With guard zones the module gets the block between them and never writes
// into them, even for a call shorter than the block.
class GuardZoneTest : public qvtest::ModuleTest
{
};

TEST_F(GuardZoneTest, TheModuleWritesOnlyTheFramesOfItsCall)
{
    qv::HostOptions options;
    options.blockSize = 16;
    options.guardFrames = 4;
    create("Comparators", u"QVMAXVAL", {A, B, Out}, options);
    const float mark = -1234.5f;
    for (int32_t pin : {A, B, Out})
        std::fill(module->buffer(pin) - 4, module->buffer(pin) + 16 + 4, mark);
    fill(A, 1.0f);
    fill(B, 2.0f);
    module->streamStart(0, A);
    module->process(10);
    const float* out = module->buffer(Out);
    for (int32_t t = -4; t < 20; ++t)
        EXPECT_EQ(out[t], t >= 0 && t < 10 ? 2.0f : mark) << t;
}
