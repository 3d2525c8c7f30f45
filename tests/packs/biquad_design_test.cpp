// The biquad's two-lane coefficient design against its one-set design: every
// lane must give the scalar design's bits, for every type and for the edge
// values of frequency, Q and gain.
#include "biquad_design.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{

using namespace tone_shapers;

// Designs two or four sets at once: Double2 in SSE2, Double4 in AVX2.
template <int Type>
CoefficientSet<Double2> designLanes(const double* hz, const double* q, const double* db,
                                    const DesignRange& r)
{
    // Lane k of each argument comes from entry k of hz, q and db, so each pointer must reach at
    // least two values.
    return designSection<Type>(Double2{hz[0], hz[1]}, Double2{q[0], q[1]}, Double2{db[0], db[1]},
                               r);
}

#if defined(__x86_64__)
// Only call this after a runtime AVX2 check; out receives five rows (b0, b1, b2, a1, a2) of four
// lanes as plain doubles, so the caller never holds a Double4.
template <int Type>
[[gnu::target("avx2")]] void designFourLanes(const double* hz, const double* q, const double* db,
                                             const DesignRange& r, double (*out)[4])
{
    const auto s =
        designSection<Type>(Double4{hz[0], hz[1], hz[2], hz[3]}, Double4{q[0], q[1], q[2], q[3]},
                            Double4{db[0], db[1], db[2], db[3]}, r);
    const Double4 rows[] = {s.b0, s.b1, s.b2, s.a1, s.a2};
    // The 160 bytes of rows match the layout of double[5][4].
    std::memcpy(out, rows, sizeof rows);
}
#endif

template <int Type> void expectLanesMatchScalar(const char* name)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // 11 frequencies × 10 Q values × 11 gains give 1210 cases, each set of edge values crossed
    // with the others.
    const std::vector<double> hz = {-5, 0, nan, 0.001, 20, 440, 1000, 12345.6, 23999, 24000, 1e9};
    const std::vector<double> q = {-1, 0.05, 0.1, 0.707, 2, 40, 1e29, 2e30, inf, nan};
    const std::vector<double> db = {-400, -12, -0.5, -0.0, 0, 3, 12, 6000, inf, -inf, nan};
    // The design range spans 0.0048 Hz to 24000 Hz at 48 kHz; its third value is the sample
    // period.
    const DesignRange range{1e-7 * 48000, 0.5 * 48000, 1.0 / 48000};
    // Two consecutive cases go through the lanes together.
    std::vector<double> caseHz, caseQ, caseDb;
    for (double f : hz)
        for (double r : q)
            for (double g : db)
                caseHz.push_back(f), caseQ.push_back(r), caseDb.push_back(g);
    // Comparing with memcmp demands the same bits: a NaN must match a NaN of the same pattern, and
    // -0.0 differs from 0.0. sizeof got is 40 bytes because got is a reference to the array.
    auto expectSet = [&](size_t i, const double(&got)[5])
    {
        const auto one = designSection<Type>(caseHz[i], caseQ[i], caseDb[i], range);
        const double expected[] = {one.b0, one.b1, one.b2, one.a1, one.a2};
        EXPECT_EQ(std::memcmp(expected, got, sizeof got), 0)
            << name << ": " << caseHz[i] << " Hz, Q " << caseQ[i] << ", " << caseDb[i] << " dB";
    };
    // 1210 is even, so every case is checked in a pair.
    for (size_t i = 0; i + 2 <= caseHz.size(); i += 2)
    {
        const auto s = designLanes<Type>(&caseHz[i], &caseQ[i], &caseDb[i], range);
        for (int k = 0; k < 2; ++k)
            expectSet(i + k, {s.b0[k], s.b1[k], s.b2[k], s.a1[k], s.a2[k]});
    }
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2"))
        return;
    // 1210 / 4 leaves 302 full groups, so the last two cases are checked only in the two-lane
    // pass.
    for (size_t i = 0; i + 4 <= caseHz.size(); i += 4)
    {
        double rows[5][4];
        designFourLanes<Type>(&caseHz[i], &caseQ[i], &caseDb[i], range, rows);
        for (int k = 0; k < 4; ++k)
            expectSet(i + k, {rows[0][k], rows[1][k], rows[2][k], rows[3][k], rows[4][k]});
    }
#endif
}

TEST(BiquadDesign, TheLanesGiveTheScalarBitsForEveryType)
{
    expectLanesMatchScalar<LowPass>("low-pass");
    expectLanesMatchScalar<HighPass>("high-pass");
    expectLanesMatchScalar<BandPass>("band-pass");
    expectLanesMatchScalar<Notch>("notch");
    expectLanesMatchScalar<Peaking>("peaking");
    expectLanesMatchScalar<LowShelf>("low shelf");
    expectLanesMatchScalar<HighShelf>("high shelf");
}

TEST(BiquadDesign, FastPowerOfTenIsExactAtOneAndClamped)
{
    EXPECT_EQ(fastPow10(1.0), 10.0);
    // Exponents below zero are clamped to zero.
    EXPECT_EQ(fastPow10(-3.0), fastPow10(0.0));
    const Double2 low = fastPow10(Double2{1.0, 0.0});
    EXPECT_EQ(low[0], 10.0);
    EXPECT_EQ(low[1], fastPow10(0.0));
    // Each lane is clamped on its own: 1e6 becomes 300 while the 299 lane is untouched.
    const Double2 high = fastPow10(Double2{299.0, 1e6});
    EXPECT_EQ(high[0], fastPow10(299.0));
    EXPECT_EQ(high[1], fastPow10(300.0));
}

} // namespace
