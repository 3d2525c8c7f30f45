/*
 * Tests compareSamples and bestShift on a decaying chirp. A table of single-sample changes is
 * checked against a 1e-6 relative limit, alongside silence and unequal lengths, and slices of one
 * longer chirp, offset by a known lead, must be located by bestShift exactly.
 */
#include "wav_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using qv::test::bestShift;
using qv::test::compareSamples;

// Speech-like material: a decaying chirp that repeats no shift of itself.
std::vector<float> chirp(size_t n)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i);
        x[i] = static_cast<float>(0.8 * std::exp(-t / 3000.0) *
                                  std::sin(0.001 * t * t / 40.0 + t * 0.05));
    }
    return x;
}

struct Case
{
    std::string name;
    size_t at;     // frame changed
    double change; // added to got there
    bool pass;
};

class CompareCases : public testing::TestWithParam<Case>
{
};

TEST_P(CompareCases, PassesOnlyWithinTheLimit)
{
    const Case& c = GetParam();
    const std::vector<float> want = chirp(4096);
    std::vector<float> got = want;
    // Only one frame changes, so a failing case must report exactly that frame; a NaN change makes
    // the sample NaN.
    got[c.at] = static_cast<float>(got[c.at] + c.change);
    const auto result = compareSamples(got, want, 1e-6);
    EXPECT_EQ(result.pass, c.pass);
    // The envelope starts at 0.8 and the sine nears 1 within the first few dozen frames, so the
    // limit is about 7.9e-7: 3e-7 passes, 1e-5 fails.
    EXPECT_NEAR(result.peak, 0.8, 0.05);
    if (!c.pass)
    {
        EXPECT_EQ(result.firstFault, c.at);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CompareCases,
                         testing::Values(Case{"same", 100, 0.0, true},
                                         Case{"rounding", 100, 3e-7, true},
                                         Case{"small_change", 1234, 1e-5, false},
                                         Case{"last_frame", 4095, 0.01, false},
                                         Case{"nan", 7, NAN, false}),
                         [](const auto& info) { return info.param.name; });

TEST(Compare, SilenceWantsExactSilence)
{
    const std::vector<float> want(64, 0.0f);
    std::vector<float> got = want;
    EXPECT_TRUE(compareSamples(got, want, 1e-6).pass);
    // With a silent want the peak, and so the limit, is zero, so even 1e-9 fails.
    got[10] = 1e-9f;
    EXPECT_FALSE(compareSamples(got, want, 1e-6).pass);
}

TEST(Compare, DifferentLengthsFail)
{
    const std::vector<float> want = chirp(100);
    const std::vector<float> got(want.begin(), want.end() - 1);
    EXPECT_FALSE(compareSamples(got, want, 1e-6).pass);
}

class ShiftCases : public testing::TestWithParam<int>
{
};

// A render that starts early or late is found at its shift, exactly.
TEST_P(ShiftCases, FindsTheShift)
{
    const int lead = GetParam();
    const std::vector<float> source = chirp(6000);
    const std::vector<float> want(source.begin() + 100, source.begin() + 5100);
    // got starts lead frames later in the source, so got[i] equals want[i + lead]; the 100-frame
    // margin keeps a lead of -64 inside the source.
    const std::vector<float> got(source.begin() + 100 + lead, source.begin() + 5100 + lead);
    const auto shift = bestShift(got, want, 64);
    EXPECT_EQ(shift.lead, lead);
    // Both slices copy the same samples, so the right shift differs by exactly zero.
    EXPECT_EQ(shift.maxAbsDiff, 0.0);
    // The chirp repeats no shift of itself, so only lead 0 passes without a shift.
    EXPECT_EQ(compareSamples(got, want, 1e-6).pass, lead == 0);
}

INSTANTIATE_TEST_SUITE_P(Leads, ShiftCases, testing::Values(-33, -1, 0, 1, 16, 64));

} // namespace
