// The munger's one-division quotient gives the long division's bits for
// every product and divisor the pins can produce.
#include "wide_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

using note_tools::divideLow64;
using note_tools::multiply;
using note_tools::quotientLow64;

TEST(WideMath, TheOneWordQuotientEqualsTheLongDivision)
{
    // Factor and divisor magnitudes reach 2^33 (a difference of two 32-bit pins).
    const std::vector<uint64_t> edges = {0,           1,           2,           3,
                                         7,           127,         128,         255,
                                         0x7FFFFFFF,  0x80000000,  0xFFFFFFFF,  0x100000000,
                                         0x100000001, 0x1FFFFFFFF, 0x200000000, 0x3FFFFFFFF};
    int oneWord = 0, twoWords = 0;
    for (uint64_t a : edges)
        for (uint64_t b : edges)
            for (uint64_t d : edges)
            {
                if (d == 0)
                    continue;
                const auto n = multiply(a, b);
                (n.high == 0 ? oneWord : twoWords)++;
                ASSERT_EQ(quotientLow64(n, d), divideLow64(n, d)) << a << " " << b << " " << d;
            }
    EXPECT_GT(oneWord, 0); // both paths were taken
    EXPECT_GT(twoWords, 0);
}

TEST(WideMath, RandomProductsAroundTheWordBoundaryAgree)
{
    uint64_t seed = 88172645463325252u;
    auto next = [&seed]
    {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 200000; ++i)
    {
        const uint64_t a = next() >> (30 + next() % 34); // 0 .. 2^34 - 1, every width
        const uint64_t b = next() >> (30 + next() % 34);
        const uint64_t d = (next() >> (30 + next() % 34)) | 1;
        const auto n = multiply(a, b);
        ASSERT_EQ(quotientLow64(n, d), divideLow64(n, d)) << a << " " << b << " " << d;
    }
}

} // namespace
