// Exact integer arithmetic for the munger's data mapping: a product of two
// magnitudes below 2^34 and the low 64 bits of its quotient.
#pragma once

#include <cstdint>

namespace note_tools
{

// A 128-bit magnitude as two 64-bit words. The target has no 128-bit integer
// and a long double may be a plain double, so the exact product and quotient
// are formed by hand.
struct Wide
{
    uint64_t high = 0, low = 0;
};

inline Wide multiply(uint64_t a, uint64_t b)
{
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    Wide w;
    w.low = (middle << 32) | (p00 & 0xFFFFFFFFu);
    w.high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    return w;
}

// The low 64 bits of n / d, truncated, for a divisor below 2^48: long
// division in 16-bit digits, so the running remainder stays below 2^64.
inline uint64_t divideLow64(Wide n, uint64_t d)
{
    uint64_t remainder = 0, quotient = 0;
    for (int digit = 7; digit >= 0; --digit)
    {
        const uint64_t word = digit >= 4 ? n.high : n.low;
        remainder = (remainder << 16) | ((word >> (16 * (digit & 3))) & 0xFFFFu);
        if (digit < 4)
            quotient |= (remainder / d) << (16 * digit);
        remainder %= d;
    }
    return quotient;
}

// The same quotient; a product that fits one word (any pair of 32-bit
// magnitudes, so every everyday range) takes one division instead of the
// sixteen of the long division, whose result it is then exactly.
inline uint64_t quotientLow64(Wide n, uint64_t d)
{
    return n.high == 0 ? n.low / d : divideLow64(n, d);
}

} // namespace note_tools
