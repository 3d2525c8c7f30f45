// The biquad's sections and its filtering with a coefficient set designed
// for every sample: groups of samples are designed in vector lanes (the
// controls that hold still are designed from once) a few groups ahead of the
// recursion that filters them. Designing and filtering live in one function
// per filter type, streaming controls, section count and lane width, so
// nothing but the recursion's own chain orders the work.
//
// Everything here runs on the audio thread and allocates nothing.
#pragma once

#include "biquad_design.h"
#include "overflow.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tone_shapers
{

constexpr int32_t kMaxSections = 4;

struct Coefficients
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0; // pass-through until a type is known

    bool operator==(const Coefficients&) const = default;
};

// One section in transposed direct form II, with its input already
// multiplied by b0, b1 and b2; s1 and s2 are its states. Returns its output.
[[gnu::always_inline]] inline double sectionStep(double b0x, double b1x, double b2x, double a1,
                                                 double a2, double& s1, double& s2)
{
    const double y = b0x + s1;
    s1 = b1x + s2 - a1 * y;
    s2 = b2x - a2 * y;
    return y;
}

// Sections cascaded sections: one sample in, one out.
template <int Sections>
[[gnu::always_inline]] inline double filterSample(const Coefficients& c, double (&s1)[Sections],
                                                  double (&s2)[Sections], double x)
{
    for (int n = 0; n < Sections; ++n)
        x = sectionStep(c.b0 * x, c.b1 * x, c.b2 * x, c.a1, c.a2, s1[n], s2[n]);
    return x;
}

// Which control inputs stream, a bit each.
enum StreamingControl : int
{
    FrequencyStreams = 1,
    QStreams = 2,
    GainStreams = 4,
};
constexpr int kStreamingCombinations = 8;

// The streaming controls a type's design depends on: types 0-3 ignore the gain.
constexpr int designedStreams(int type, int streams)
{
    return type <= Notch ? streams & ~GainStreams : streams;
}

// Coefficient sets for kRowLength samples, a ring of lane groups, one array
// per coefficient, and the products of the first section's input with b0,
// b1 and b2 (formed in the lanes: the same roundings as one at a time).
constexpr int32_t kRowLength = 16;
// How many lane groups ahead of the recursion the design runs.
constexpr int32_t kDesignAhead = 2;
struct CoefficientRows
{
    alignas(32) double b0[kRowLength], b1[kRowLength], b2[kRowLength], a1[kRowLength],
        a2[kRowLength], b0x[kRowLength], b1x[kRowLength], b2x[kRowLength];
    alignas(32) double y[kRowLength]; // the outputs, rounded to floats in lanes afterwards

    Coefficients at(int32_t j) const { return {b0[j], b1[j], b2[j], a1[j], a2[j]}; }
};

// Consecutive floats in the lanes of V. Converted lane by lane, this is one
// conversion instruction; GCC converts a whole vector in halves.
template <class V> [[gnu::always_inline]] inline V widen(const float* p)
{
    typename LaneTypes<V>::Float f;
    std::memcpy(&f, p, sizeof f);
    if constexpr (sizeof(V) == 2 * sizeof(double))
        return V{f[0], f[1]};
    else
        return V{f[0], f[1], f[2], f[3]};
}

// The first n doubles of a row rounded to floats, in the lanes of V (the
// same rounding as one at a time, off the recursion's ports).
template <class V>
[[gnu::always_inline]] inline void narrowRow(const double* row, int32_t n, float* out)
{
    constexpr int32_t lanes = sizeof(V) / sizeof(double);
    int32_t j = 0;
    for (; j + lanes <= n; j += lanes)
    {
        V d;
        std::memcpy(&d, row + j, sizeof d);
        typename LaneTypes<V>::Float f;
        if constexpr (lanes == 2)
            f = typename LaneTypes<V>::Float{static_cast<float>(d[0]), static_cast<float>(d[1])};
        else
            f = typename LaneTypes<V>::Float{static_cast<float>(d[0]), static_cast<float>(d[1]),
                                             static_cast<float>(d[2]), static_cast<float>(d[3])};
        std::memcpy(out + j, &f, sizeof f);
    }
    for (; j < n; ++j)
        out[j] = static_cast<float>(row[j]);
}

// A control's samples from p in the lanes of V, × 10.
template <class V> [[gnu::always_inline]] inline V controlLanes(const float* p)
{
    return 10.0 * widen<V>(p);
}

template <class V> [[gnu::always_inline]] inline void storeLanes(double* row, V values)
{
    std::memcpy(row, &values, sizeof values);
}
template <class V> [[gnu::always_inline]] inline void storeLanes(double* row, double value)
{
    storeLanes(row, LaneTypes<V>::splat(value));
}

// The inputs of a call or a lane group: the samples to filter and the controls.
struct PieceInputs
{
    const float *input, *frequency, *q, *gain;
};

// The design's terms of the controls that hold still, made once per call.
struct HeldTerms
{
    FrequencyTerms<double> frequency;
    QTerms<double> q;
    GainTerms<double> gain;
};

template <int Type> HeldTerms heldTerms(const PieceInputs& in, const DesignRange& range)
{
    return {frequencyTerms(10.0 * static_cast<double>(in.frequency[0]), range),
            qTerms(10.0 * static_cast<double>(in.q[0])),
            gainTerms<Type>(10.0 * static_cast<double>(in.gain[0]))};
}

// Designs the sets of the samples in the lanes of at into the rows at j.
template <int Type, int Streams, class V>
[[gnu::always_inline]] inline void designLanes(const PieceInputs& at, const HeldTerms& held,
                                               const DesignRange& range, CoefficientRows& rows,
                                               int32_t j)
{
    auto frequency = [&]
    {
        if constexpr ((Streams & FrequencyStreams) != 0)
            return frequencyTerms(controlLanes<V>(at.frequency), range);
        else
            return held.frequency;
    };
    auto q = [&]
    {
        if constexpr ((Streams & QStreams) != 0)
            return qTerms(controlLanes<V>(at.q));
        else
            return held.q;
    };
    auto gain = [&]
    {
        if constexpr ((Streams & GainStreams) != 0)
            return gainTerms<Type>(controlLanes<V>(at.gain));
        else
            return held.gain;
    };
    const auto s = designFromTerms<Type>(frequency(), q(), gain());
    const V b0 = lanesOf<V>(s.b0), b1 = lanesOf<V>(s.b1), b2 = lanesOf<V>(s.b2);
    const V x = widen<V>(at.input);
    storeLanes<V>(rows.b0 + j, b0);
    storeLanes<V>(rows.b1 + j, b1);
    storeLanes<V>(rows.b2 + j, b2);
    storeLanes<V>(rows.a1 + j, s.a1);
    storeLanes<V>(rows.a2 + j, s.a2);
    storeLanes<V>(rows.b0x + j, b0 * x);
    storeLanes<V>(rows.b1x + j, b1 * x);
    storeLanes<V>(rows.b2x + j, b2 * x);
}

// Designs the sets of the lane group that starts at sample i of a call of
// count samples into the rows at offset j. A group that runs past the call's
// end is padded with zeros: nothing past the buffers is read.
template <int Type, int Streams, class V>
[[gnu::always_inline]] inline void designGroup(const PieceInputs& in, int32_t i, int32_t count,
                                               const HeldTerms& held, const DesignRange& range,
                                               CoefficientRows& rows, int32_t j)
{
    constexpr int32_t lanes = sizeof(V) / sizeof(double);
    PieceInputs at{in.input + i, in.frequency + i, in.q + i, in.gain + i};
    float tail[4][lanes];
    if (i + lanes > count) [[unlikely]]
    {
        for (int32_t k = 0; k < lanes; ++k)
        {
            const bool inside = i + k < count;
            tail[0][k] = inside ? in.input[i + k] : 0.0f;
            tail[1][k] = inside ? in.frequency[i + k] : 0.0f;
            tail[2][k] = inside ? in.q[i + k] : 0.0f;
            tail[3][k] = inside ? in.gain[i + k] : 0.0f;
        }
        at = {tail[0], tail[1], tail[2], tail[3]};
    }
    designLanes<Type, Streams, V>(at, held, range, rows, j);
}

// Sample j of the designed rows through the sections.
template <int Sections>
[[gnu::always_inline]] inline double filterDesignedSample(const CoefficientRows& r, int32_t j,
                                                          double (&s1)[Sections],
                                                          double (&s2)[Sections])
{
    double x = sectionStep(r.b0x[j], r.b1x[j], r.b2x[j], r.a1[j], r.a2[j], s1[0], s2[0]);
    for (int n = 1; n < Sections; ++n)
        x = sectionStep(r.b0[j] * x, r.b1[j] * x, r.b2[j] * x, r.a1[j], r.a2[j], s1[n], s2[n]);
    return x;
}

// One call of the filter whose coefficients are designed for every sample.
struct PerSampleCall
{
    PieceInputs inputs; // count samples each
    float* output;
    int32_t count; // at least 1
    DesignRange range;
    double (*states)[2]; // kMaxSections (s1, s2) pairs
    Coefficients* last;  // receives the last sample's coefficients
    bool* overflowed;    // receives whether an output sample overflowed
};

// Filters a call; returns its last output.
template <int Type, int Streams, int Sections, class V>
[[gnu::always_inline]] inline double filterPerSampleIn(const PerSampleCall& call)
{
    const PieceInputs in = call.inputs;
    const DesignRange range = call.range;
    const HeldTerms held = heldTerms<Type>(in, range);
    // The states in locals, so they stay in registers through the loop.
    double s1[Sections], s2[Sections];
    for (int n = 0; n < Sections; ++n)
        s1[n] = call.states[n][0], s2[n] = call.states[n][1];
    // Software pipelined by lane groups: the design of the group
    // kDesignAhead groups on comes before this group's recursion in program
    // order, so the out-of-order core overlaps the two; a whole piece's
    // design queued behind the recursion did not fit its window.
    constexpr int32_t lanes = sizeof(V) / sizeof(double);
    constexpr int32_t ahead = kDesignAhead * lanes;
    static_assert(kRowLength % lanes == 0 && ahead + lanes <= kRowLength);
    CoefficientRows rows; // a ring of lane groups
    for (int32_t i = 0; i < ahead && i < call.count; i += lanes)
        designGroup<Type, Streams, V>(in, i, call.count, held, range, rows, i);
    double y = 0.0;
    int32_t j = 0, last = 0;
    OverflowWatch<uint64_t> watch;
    float* const output = call.output; // kept in a register, not read again after each store
    for (int32_t i = 0; i < call.count; i += lanes)
    {
        if (i + ahead < call.count)
            designGroup<Type, Streams, V>(in, i + ahead, call.count, held, range, rows,
                                          (j + ahead) % kRowLength);
        const int32_t n = std::min(lanes, call.count - i);
        if (n == lanes) [[likely]]
        {
#pragma GCC unroll 4
            for (int32_t k = 0; k < lanes; ++k)
                rows.y[j + k] = y = filterDesignedSample<Sections>(rows, j + k, s1, s2);
        }
        else
            for (int32_t k = 0; k < n; ++k)
                rows.y[j + k] = y = filterDesignedSample<Sections>(rows, j + k, s1, s2);
        narrowRow<V>(rows.y + j, n, output + i);
        if (n == lanes) [[likely]]
            watch.look(output + i, lanes); // lanes is even
        last = j + n - 1;
        j = (j + lanes) % kRowLength;
    }
    for (int k = 0; k < Sections; ++k)
        call.states[k][0] = s1[k], call.states[k][1] = s2[k];
    *call.last = rows.at(last);
    for (int32_t i = call.count - call.count % lanes; i < call.count; ++i)
        watch.see(output[i]); // the last group, when the call ends within it
    *call.overflowed = watch.overflowed();
    return y;
}

template <int Type, int Streams, int Sections> double filterPerSampleSse2(const PerSampleCall& call)
{
    return filterPerSampleIn<Type, Streams, Sections, Double2>(call);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_BIQUAD_AVX2 1
template <int Type, int Streams, int Sections>
[[gnu::target("avx2")]] double filterPerSampleAvx2(const PerSampleCall& call)
{
    return filterPerSampleIn<Type, Streams, Sections, Double4>(call);
}
#endif

using PerSampleFilter = double (*)(const PerSampleCall&);
constexpr size_t kPerSampleFilters = (HighShelf + 1) * kStreamingCombinations * kMaxSections;
using PerSampleFilters = std::array<PerSampleFilter, kPerSampleFilters>;

// Entry (type × kStreamingCombinations + streams) × kMaxSections + sections - 1.
constexpr size_t perSampleEntry(int type, int streams, int sections)
{
    return (static_cast<size_t>(type) * kStreamingCombinations + static_cast<size_t>(streams)) *
               kMaxSections +
           static_cast<size_t>(sections - 1);
}
constexpr int entryType(size_t i)
{
    return static_cast<int>(i / (kStreamingCombinations * kMaxSections));
}
constexpr int entryStreams(size_t i)
{
    return designedStreams(entryType(i),
                           static_cast<int>(i / kMaxSections % kStreamingCombinations));
}
constexpr int entrySections(size_t i)
{
    return static_cast<int>(i % kMaxSections) + 1;
}

template <size_t... I> constexpr PerSampleFilters sse2PerSampleFilters(std::index_sequence<I...>)
{
    return {&filterPerSampleSse2<entryType(I), entryStreams(I), entrySections(I)>...};
}
#if defined(QV_BIQUAD_AVX2)
template <size_t... I> constexpr PerSampleFilters avx2PerSampleFilters(std::index_sequence<I...>)
{
    return {&filterPerSampleAvx2<entryType(I), entryStreams(I), entrySections(I)>...};
}
#endif

// The per-sample filters with the widest lanes this processor has, indexed
// by perSampleEntry.
inline const PerSampleFilter* perSampleFilters()
{
    static constexpr PerSampleFilters sse2 =
        sse2PerSampleFilters(std::make_index_sequence<kPerSampleFilters>());
#if defined(QV_BIQUAD_AVX2)
    static constexpr PerSampleFilters avx2 =
        avx2PerSampleFilters(std::make_index_sequence<kPerSampleFilters>());
    if (__builtin_cpu_supports("avx2"))
        return avx2.data();
#endif
    return sse2.data();
}

} // namespace tone_shapers
