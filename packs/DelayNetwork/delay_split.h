// The four lines' delays in samples, split into whole frames and fractions.
// The product of time factor and pin value is formed in double: in float, a
// delay of 400 000 samples would be read to the nearest 1/32 of a sample.
// The four lines go as one vector, so that no line's part has to be gathered
// from the others through memory. Always inlined (see lanes.h).
#pragma once

#include "lanes.h"

#include <cstdint>

namespace delay_network
{

using IntLanes = int32_t __attribute__((vector_size(16)));

struct SplitDelays
{
    IntLanes frames;
    DoubleLanes fraction;
};

// Delays wrap by the buffer length anyway, so a value beyond the 32-bit range
// saturates and NaN counts as -2^31 (which wraps to offset 0, like a delay of
// 0): the conversion to integers stays defined for any input, at the cost of
// two comparisons and selections. They are ordered so that NaN falls to the
// lower bound.
[[gnu::always_inline]] inline DoubleLanes saturateDelays(DoubleLanes v)
{
    constexpr double kLowest = -2147483648.0;
    constexpr double kHighest = 2147483647.0;
    const DoubleLanes low = kLowest < v ? v : kLowest;
    return low < kHighest ? low : kHighest;
}

// Time factor times each line's pin value; the whole frames are taken toward
// minus infinity when Floored, else toward zero.
template <bool Floored>
[[gnu::always_inline]] inline SplitDelays splitDelays(float timeFactor, FloatLanes pinValues)
{
    const DoubleLanes s = saturateDelays(static_cast<double>(timeFactor) * widen(pinValues));
    IntLanes whole = __builtin_convertvector(s, IntLanes);
    if constexpr (Floored)
        whole += __builtin_convertvector(s < __builtin_convertvector(whole, DoubleLanes), IntLanes);
    return {whole, s - __builtin_convertvector(whole, DoubleLanes)};
}

} // namespace delay_network
