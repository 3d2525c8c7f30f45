// The flush-to-zero scope sets both flags while it lasts and gives back
// exactly the mode it found, whether it had to write the register or not.
#include <mp/float_mode.h>

#include <gtest/gtest.h>

#include <utility>

#if defined(QV_HAVE_MXCSR)
namespace
{

constexpr unsigned kFtz = 0x8000;
constexpr unsigned kDaz = 0x0040;

// Runs one scope under the given starting mode; returns the mode seen inside
// and the one left behind.
std::pair<unsigned, unsigned> scopeUnder(unsigned start)
{
    const unsigned host = _mm_getcsr();
    _mm_setcsr(start);
    unsigned inside = 0;
    {
        mp::FlushDenormals flush;
        inside = _mm_getcsr();
    }
    const unsigned after = _mm_getcsr();
    _mm_setcsr(host);
    return {inside, after};
}

TEST(FlushDenormals, SetsBothFlagsAndRestoresTheModeItFound)
{
    const unsigned plain = _mm_getcsr() & ~(kFtz | kDaz);
    for (unsigned start : {plain, plain | kFtz, plain | kDaz, plain | kFtz | kDaz})
    {
        const auto [inside, after] = scopeUnder(start);
        EXPECT_EQ(inside, start | kFtz | kDaz) << std::hex << start;
        EXPECT_EQ(after, start) << std::hex << start;
    }
}

TEST(FlushDenormals, FlushesADenormalProductInsideTheScopeOnly)
{
    volatile float tiny = 1e-20f;
    const unsigned host = _mm_getcsr();
    _mm_setcsr(host & ~(kFtz | kDaz));
    float inside = 0.0f;
    {
        mp::FlushDenormals flush;
        inside = tiny * tiny; // 1e-40: a denormal result
    }
    const float outside = tiny * tiny;
    _mm_setcsr(host);
    EXPECT_EQ(inside, 0.0f);
    EXPECT_NE(outside, 0.0f);
}

} // namespace
#endif
