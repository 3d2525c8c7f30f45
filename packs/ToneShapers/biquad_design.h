// The biquad's coefficient design, written once for a number type T that is
// either double (one coefficient set) or a vector of doubles (one set per
// lane: Double2 with SSE2, Double4 with AVX2). Every lane goes through the same IEEE operations
// in the same order as the scalar design, so both give the same bits; the power of ten converts
// through 32-bit integers in the vector form, which is exact because its argument is clamped to
// values below 2^31.
//
// Pure functions; they run on the audio thread and allocate nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tone_shapers
{

enum FilterType
{
    LowPass,
    HighPass,
    BandPass,
    Notch,
    Peaking,
    LowShelf,
    HighShelf,
};

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

// The integer and float vectors of the same lane count.
template <class V> struct LaneTypes;
template <> struct LaneTypes<Double2>
{
    typedef int64_t Int64 __attribute__((vector_size(16)));
    typedef int32_t Int32 __attribute__((vector_size(8)));
    typedef float Float __attribute__((vector_size(8)));
    static Double2 splat(double x) { return Double2{x, x}; }
};
template <> struct LaneTypes<Double4>
{
    typedef int64_t Int64 __attribute__((vector_size(32)));
    typedef int32_t Int32 __attribute__((vector_size(16)));
    typedef float Float __attribute__((vector_size(16)));
    [[gnu::always_inline]] static Double4 splat(double x) { return Double4{x, x, x, x}; }
};

// A vector of doubles (not a scalar).
template <class V>
concept DoubleLanes = !std::is_arithmetic_v<V>;

// Beyond this Q the terms scaled by M^2 q could overflow (and an infinite Q
// would give inf - inf); there K/Q is formed by a division instead.
constexpr double kLargeQ = 1e30;

// Normalised coefficients: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
template <class T> struct CoefficientSet
{
    T b0, b1, b2, a1, a2;
};

// What the design needs from the sample rate.
struct DesignRange
{
    double minFrequency, maxFrequency, inverseRate;
};

inline double splat(double x, double)
{
    return x;
}
template <DoubleLanes V> [[gnu::always_inline]] inline V splat(double x, V)
{
    return LaneTypes<V>::splat(x);
}

inline double magnitude(double x)
{
    return std::fabs(x);
}
template <DoubleLanes V> [[gnu::always_inline]] inline V magnitude(V x)
{
    typename LaneTypes<V>::Int64 bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= INT64_MAX;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

inline double squareRoot(double x)
{
    return std::sqrt(x);
}
// Lane by lane, which GCC makes one vector square root where errno is not
// set (the pack builds with -fno-math-errno; the roundings are the same).
template <DoubleLanes V> [[gnu::always_inline]] inline V squareRoot(V x)
{
    if constexpr (sizeof(V) == 2 * sizeof(double))
        return V{std::sqrt(x[0]), std::sqrt(x[1])};
    else
        return V{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
}

inline bool anyLargeQ(double q)
{
    return !(q < kLargeQ);
}
// Q is never NaN here (it is clamped first). The lanes of the comparison are
// all ones where Q is below kLargeQ; combined in registers, not one by one
// through memory.
template <DoubleLanes V> [[gnu::always_inline]] inline bool anyLargeQ(V q)
{
    const auto below = q < LaneTypes<V>::splat(kLargeQ);
    if constexpr (sizeof(V) == 2 * sizeof(double))
        return (below[0] & below[1]) == 0;
    else
        return (below[0] & below[1] & below[2] & below[3]) == 0;
}

// 10^x through the bit pattern of a double: exact at 1, a few per cent off
// elsewhere (10^0 gives 0.97100782). That inaccuracy is part of the sound.
constexpr int64_t kPow10One = 1072632447;
constexpr int64_t kPow10Slope = 1076101120 - kPow10One; // hi(10.0) - kPow10One
// Arguments beyond 300 would overflow the exponent bits; the integer stays
// below 2^31 there.
constexpr double kPow10Limit = 300.0;

template <class T> [[gnu::always_inline]] inline T pow10HighWord(T x)
{
    const T zero = splat(0.0, x);
    const T limit = splat(kPow10Limit, x);
    x = x > zero ? (x < limit ? x : limit) : zero;
    return static_cast<double>(kPow10Slope) * x + static_cast<double>(kPow10One);
}

inline double fastPow10(double x)
{
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(pow10HighWord(x))) << 32;
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}
template <DoubleLanes V> [[gnu::always_inline]] inline V fastPow10(V x)
{
    using Int32 = typename LaneTypes<V>::Int32;
    using Int64 = typename LaneTypes<V>::Int64;
    const Int32 high = __builtin_convertvector(pow10HighWord(x), Int32);
    // Widened lane by lane: one instruction, where GCC widens a whole vector
    // in halves.
    Int64 wide;
    if constexpr (sizeof(V) == 2 * sizeof(double))
        wide = Int64{high[0], high[1]};
    else
        wide = Int64{high[0], high[1], high[2], high[3]};
    const Int64 bits = wide << 32;
    V result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// The lanes of V from a value that is either V already or one double for
// every lane.
template <class V> [[gnu::always_inline]] inline V lanesOf(V x)
{
    return x;
}
template <DoubleLanes V> [[gnu::always_inline]] inline V lanesOf(double x)
{
    return LaneTypes<V>::splat(x);
}

// What the design takes from the frequency: K = n / m approximates tan(w).
template <class F> struct FrequencyTerms
{
    F n, m;
};
template <class F>
[[gnu::always_inline]] inline FrequencyTerms<F> frequencyTerms(F hz, const DesignRange& range)
{
    const F fMin = splat(range.minFrequency, hz);
    const F fMax = splat(range.maxFrequency, hz);
    const F f = hz > fMin ? (hz < fMax ? hz : fMax) : fMin;
    const F w = 3.1415926 * f * range.inverseRate;
    const F w2 = w * w;
    return {105.0 * w - 10.0 * w * w2, 105.0 - 45.0 * w2 + w2 * w2};
}

// What the design takes from Q: Q itself, the factor every term is scaled
// by, and whether any lane's Q is beyond kLargeQ.
template <class Q> struct QTerms
{
    Q q, scale;
    bool large;
};
template <class Q> [[gnu::always_inline]] inline QTerms<Q> qTerms(Q qRaw)
{
    const Q qMin = splat(0.1, qRaw);
    const Q q = qRaw > qMin ? qRaw : qMin;
    const Q largeQ = splat(kLargeQ, qRaw);
    return {q, q < largeQ ? q : splat(1.0, qRaw), anyLargeQ(q)};
}

// What the design takes from the gain (types 4-6): V0, √(2·V0) (shelves
// only) and whether it boosts.
template <class G> struct GainTerms
{
    G v0, rootV;
    decltype(G{} >= G{}) boost;
};
template <int Type, class G> [[gnu::always_inline]] inline GainTerms<G> gainTerms(G g)
{
    const G v0 = fastPow10(magnitude(g) * 0.05);
    const G rootV = Type == LowShelf || Type == HighShelf ? squareRoot(2.0 * v0) : v0;
    return {v0, rootV, g >= splat(0.0, g)}; // NaN gain cuts by the 0 dB value
}

// What a design gives for these control types: one set (double) when every
// control it uses is one double, otherwise one set per lane.
template <int Type, class F, class Q, class G>
using DesignLanes =
    std::conditional_t<Type <= Notch, decltype(F{} * Q{}), decltype(F{} * Q{} * G{})>;

// The coefficients from the terms of each control. Each is a double or lanes:
// the terms of a control that holds still can be made once, as doubles, and
// serve every lane with the same bits. The gain is not used by types 0-3.
template <int Type, class F, class Q, class G>
[[gnu::always_inline]] inline CoefficientSet<DesignLanes<Type, F, Q, G>>
designFromTerms(const FrequencyTerms<F>& ft, const QTerms<Q>& qt, const GainTerms<G>& gt)
{
    using T = decltype(F{} * Q{});
    using R = DesignLanes<Type, F, Q, G>;
    // Every coefficient is a ratio with the same denominator, so all terms
    // are scaled by M²·q: then K/Q, K and K² need no division of their own
    // and one reciprocal normalises everything. A huge or infinite Q is
    // scaled by M² alone, with K/Q divided out.
    const F n = ft.n, m = ft.m;
    const T one = m * m * qt.scale; // 1
    const T k = n * m * qt.scale;   // K
    const T k2 = n * n * qt.scale;  // K²
    T kq = lanesOf<T>(n * m);       // K / Q
    if (qt.large)
        kq = qt.q < splat(kLargeQ, qt.q) ? kq : lanesOf<T>(n * m / qt.q);

    R b0, b1, b2, a0, a1, a2;
    if constexpr (Type <= Notch)
    {
        a0 = one + kq + k2;
        a1 = 2.0 * (k2 - one);
        a2 = one - kq + k2;
        if constexpr (Type == LowPass)
            b0 = k2, b1 = 2.0 * k2, b2 = k2;
        else if constexpr (Type == HighPass)
            b0 = one, b1 = -2.0 * one, b2 = one;
        else if constexpr (Type == BandPass)
            b0 = kq, b1 = splat(0.0, one), b2 = -kq;
        else
            b0 = one + k2, b1 = 2.0 * (k2 - one), b2 = one + k2;
    }
    else
    {
        const G v0 = gt.v0, rootV = gt.rootV;
        // Each design as (numerator, denominator) of the boost; a cut swaps them.
        R n0, n1, n2, d0, d1, d2;
        if constexpr (Type == Peaking)
        {
            n0 = one + v0 * kq + k2, n1 = lanesOf<R>(2.0 * (k2 - one)), n2 = one - v0 * kq + k2;
            d0 = lanesOf<R>(one + kq + k2), d1 = lanesOf<R>(2.0 * (k2 - one)),
            d2 = lanesOf<R>(one - kq + k2);
        }
        else
        {
            const double root2 = 1.4142135623730951;
            d0 = lanesOf<R>(one + root2 * k + k2), d1 = lanesOf<R>(2.0 * (k2 - one)),
            d2 = lanesOf<R>(one - root2 * k + k2);
            if constexpr (Type == LowShelf)
                n0 = one + rootV * k + v0 * k2, n1 = 2.0 * (v0 * k2 - one),
                n2 = one - rootV * k + v0 * k2;
            else
            {
                const R v = v0 * one;
                n0 = v + rootV * k + k2, n1 = 2.0 * (k2 - v), n2 = v - rootV * k + k2;
            }
        }
        const auto boost = gt.boost;
        b0 = boost ? n0 : d0, b1 = boost ? n1 : d1, b2 = boost ? n2 : d2;
        a0 = boost ? d0 : n0, a1 = boost ? d1 : n1, a2 = boost ? d2 : n2;
    }
    const R inv = 1.0 / a0;
    return {b0 * inv, b1 * inv, b2 * inv, a1 * inv, a2 * inv};
}

// Frequency in hertz, Q and gain in decibels (as 10 × the pin values), each a
// double or lanes.
template <int Type, class F, class Q, class G>
[[gnu::always_inline]] inline CoefficientSet<DesignLanes<Type, F, Q, G>>
designSection(F hz, Q q, G g, const DesignRange& range)
{
    return designFromTerms<Type>(frequencyTerms(hz, range), qTerms(q), gainTerms<Type>(g));
}

} // namespace tone_shapers
