// The four lines side by side in vector lanes. A lane goes through the same
// operations in the same order as a line worked on its own, so the results
// are the same to the bit; the vectors only save instructions. GCC's vector
// extensions keep this portable: where the target's registers are narrower
// (SSE2 on 32-bit x86) the compiler splits the vectors.
//
// Single-precision values of the four lines travel as one FloatLanes, the
// line sums and the delays in samples as one DoubleLanes. The interpolated
// line outputs, the damping units and the outputs go as two pairs of doubles
// (lines 1-2 and lines 3-4), whose conversions to and from float are quicker
// than those of a whole vector and move nothing between register halves: the
// damping states' rounding to float lies on the one chain that runs from
// sample to sample, and the streaming-delay routines ran a tenth faster with
// the interpolation in pairs than in one vector.
//
// Every function here is inlined: the routines are also compiled for wider
// instruction sets, and a vector passed in a call would need one calling
// convention for both.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace delay_network
{

using FloatLanes = float __attribute__((vector_size(16)));
using DoubleLanes = double __attribute__((vector_size(32)));
using DoublePair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

// Lines 1-2 and lines 3-4 in double precision.
struct LinePairs
{
    DoublePair low;
    DoublePair high;
};

[[gnu::always_inline]] inline LinePairs pairsOf(FloatLanes v)
{
    return {__builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), DoublePair),
            __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), DoublePair)};
}

[[gnu::always_inline]] inline LinePairs pairsOf(DoubleLanes v)
{
    return {__builtin_shufflevector(v, v, 0, 1), __builtin_shufflevector(v, v, 2, 3)};
}

[[gnu::always_inline]] inline LinePairs pairsOf(const LinePairs& v)
{
    return v;
}

[[gnu::always_inline]] inline DoubleLanes widen(FloatLanes v)
{
    return __builtin_convertvector(v, DoubleLanes);
}

// Value I of v in every lane.
template <int I> [[gnu::always_inline]] inline DoubleLanes broadcast(DoublePair v)
{
    return __builtin_shufflevector(v, v, I, I, I, I);
}

// Each value rounded to float and widened again.
[[gnu::always_inline]] inline DoublePair roundToFloat(DoublePair v)
{
#if defined(__SSE2__)
    return reinterpret_cast<DoublePair>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(v))));
#else
    return __builtin_convertvector(__builtin_convertvector(v, FloatPair), DoublePair);
#endif
}

[[gnu::always_inline]] inline FloatLanes narrow(DoubleLanes v)
{
    return __builtin_convertvector(v, FloatLanes);
}

// One frame of the delay buffer; frames are only 4-byte aligned.
[[gnu::always_inline]] inline void storeFrame(float* frame, FloatLanes v)
{
    std::memcpy(frame, &v, sizeof v);
}

// Rounds magnitudes far below c to exact zeros so that the recursive lines
// and filters never reach the denormal range. The subtraction and addition
// happen in double so that values of ordinary size keep their float value.
constexpr double kCleanOffset = static_cast<double>(1.0e-5f);

[[gnu::always_inline]] inline FloatLanes clean(DoubleLanes x)
{
    return narrow((x - kCleanOffset) + kCleanOffset);
}

// The same for a pair of lines, as doubles.
[[gnu::always_inline]] inline DoublePair cleanPair(DoublePair x)
{
    return roundToFloat((x - kCleanOffset) + kCleanOffset);
}

} // namespace delay_network
