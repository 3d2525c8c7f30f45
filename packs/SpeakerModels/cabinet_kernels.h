// The cabinet's convolution over its ring of recent input, W output samples
// at a time in single-precision vector lanes (W = 4, 8 or 16).
//
// Every lane computes its own output sample with the same operations in the
// same order: tap k adds coefficient k times the ring sample into partial sum
// k % 8, and the eight partial sums are added as a fixed tree. A multiply and
// an add stay two roundings (this file must be compiled without contraction
// into fused multiply-adds), so the 4-, 8- and 16-lane kernels give the same
// bits for every sample, and the output does not depend on where blocks are
// cut: the last few samples of a piece go through a full set of lanes too.
//
// The ring carries a copy of its first kRingOverhang samples past its end, so
// W consecutive samples are contiguous whatever the masked start index.
//
// All functions run on the audio thread, allocate nothing and make no calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#if defined(__GNUC__) && (defined(__SSE2__) || defined(__x86_64__))
#define QV_CABINET_VECTORS 1
#endif
#if defined(QV_CABINET_VECTORS) && defined(__x86_64__)
#define QV_CABINET_WIDE_VECTORS 1
#endif

namespace speaker_models
{

// Samples copied past the ring's end: enough for the widest kernel.
inline constexpr uint32_t kRingOverhang = 31;

// Stores a sample at the ring position index (masked), with its copy past
// the end when it is one of the first kRingOverhang positions.
template <uint32_t RingSize> inline void writeRing(float* ring, uint32_t index, float sample)
{
    const uint32_t j = index & (RingSize - 1);
    ring[j] = sample;
    if (j < kRingOverhang)
        ring[RingSize + j] = sample;
}

#if defined(QV_CABINET_VECTORS)

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float16 __attribute__((vector_size(64)));

// Table: the coefficient of delay FirstDelay + k at entry k; RingSize is a
// power of two larger than the last delay plus a block of lanes.
template <const auto& Table, int FirstDelay, uint32_t RingSize> struct CabinetKernel
{
    static_assert((RingSize & (RingSize - 1)) == 0, "the ring is indexed by masking");
    static constexpr size_t kTaps = std::size(Table);
    static constexpr uint32_t kMask = RingSize - 1;
    static constexpr size_t kPartialSums = 8;

    // Tap K's contribution to lane k of each of the Count vectors: coefficient
    // K times ring[w + k - delay].
    template <class V, size_t Count, size_t K>
    [[gnu::always_inline]] static inline void addTap(V (*sums)[kPartialSums], const float* ring,
                                                     uint32_t w)
    {
        if constexpr (Table[K] != 0.0f)
        {
            constexpr uint32_t width = sizeof(V) / sizeof(float);
            for (size_t v = 0; v < Count; ++v)
            {
                V samples;
                const uint32_t first = w + static_cast<uint32_t>(v) * width - (FirstDelay + K);
                __builtin_memcpy(&samples, ring + (first & kMask), sizeof samples);
                const V product = Table[K] * samples;
                sums[v][K % kPartialSums] += product;
            }
        }
    }

    // Outputs w .. w + Count * (lanes of V) - 1 into out.
    template <class V, size_t Count, size_t... K>
    [[gnu::always_inline]] static inline void convolve(const float* ring, uint32_t w, float* out,
                                                       std::index_sequence<K...>)
    {
        V sums[Count][kPartialSums] = {};
        (addTap<V, Count, K>(sums, ring, w), ...);
        for (size_t v = 0; v < Count; ++v)
        {
            const V* s = sums[v];
            const V a = (s[0] + s[1]) + (s[2] + s[3]);
            const V b = (s[4] + s[5]) + (s[6] + s[7]);
            const V total = a + b;
            __builtin_memcpy(out + v * (sizeof(V) / sizeof(float)), &total, sizeof total);
        }
    }

    // Writes frames input samples into the ring and their outputs to out,
    // Count vectors of V at a time; writeIndex counts samples and wraps
    // freely (only its low bits are used).
    template <class V, size_t Count>
    [[gnu::always_inline]] static inline void run(float* ring, uint32_t& writeIndex,
                                                  const float* in, float* out, int32_t frames)
    {
        constexpr int32_t lanes = Count * sizeof(V) / sizeof(float);
        static_assert(lanes <= static_cast<int32_t>(kRingOverhang) + 1);
        const auto taps = std::make_index_sequence<kTaps>();
        for (int32_t i = 0; i < frames;)
        {
            const int32_t n = frames - i < lanes ? frames - i : lanes;
            for (int32_t k = 0; k < n; ++k)
                writeRing<RingSize>(ring, writeIndex + static_cast<uint32_t>(k), in[i + k]);
            if (n == lanes)
                convolve<V, Count>(ring, writeIndex, out + i, taps);
            else
            {
                float partial[lanes];
                convolve<V, Count>(ring, writeIndex, partial, taps);
                for (int32_t k = 0; k < n; ++k)
                    out[i + k] = partial[k];
            }
            writeIndex += static_cast<uint32_t>(n);
            i += n;
        }
    }

    static void run4(float* ring, uint32_t& writeIndex, const float* in, float* out, int32_t frames)
    {
        run<Float4, 1>(ring, writeIndex, in, out, frames);
    }

#if defined(QV_CABINET_WIDE_VECTORS)
    [[gnu::target("avx2")]] static void run8(float* ring, uint32_t& writeIndex, const float* in,
                                             float* out, int32_t frames)
    {
        run<Float8, 1>(ring, writeIndex, in, out, frames);
    }

    [[gnu::target("avx512f")]] static void run16(float* ring, uint32_t& writeIndex, const float* in,
                                                 float* out, int32_t frames)
    {
        run<Float16, 2>(ring, writeIndex, in, out, frames);
    }
#endif
};

#endif

} // namespace speaker_models
