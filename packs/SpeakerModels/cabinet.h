// One cabinet: a fixed FIR filter of about 2.97 ms over a ring of recent
// input samples. The taps are unrolled at compile time into straight-line
// multiply-adds with constant coefficients; omitted (zero) taps cost nothing.
//
// Where SSE is available four output samples are computed together: each tap
// multiplies four consecutive ring samples at once. The ring carries a copy
// of its first three samples past its end, so those four are always
// contiguous whatever the masked start index. Every sample, including the
// few at the end of an odd-sized piece, goes through these single-precision
// lanes, so the output does not depend on where blocks are cut.
//
// Pins: 0 Input (audio in), 1 Output (audio out).
#pragma once

#include <mp/factory.h>
#include <mp/float_mode.h>
#include <mp/pins.h>

#include <cstdint>
#include <iterator>
#include <utility>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define QV_CABINET_SSE 1
#endif

namespace speaker_models
{

// Table: the coefficient of delay FirstDelay + k at entry k.
template <const auto& Table, int FirstDelay, int RingSize> class Cabinet : public mp::MpBase
{
    static_assert((RingSize & (RingSize - 1)) == 0, "the ring is indexed by masking");
    static constexpr size_t kTaps = std::size(Table);
    static constexpr uint32_t kMask = RingSize - 1;
    // Independent partial sums, so the multiply-adds need not wait for
    // each other.
    static constexpr size_t kLanes = 8;

public:
    explicit Cabinet(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, input_);
        declarePin(1, output_);
    }

    // Streams while the input streams; with a still input the ring keeps
    // running for the frame's one-block countdown and the module then sleeps.
    void onPinsChanged() override
    {
        const bool streaming = input_.isStreamActive();
        output_.setStreamActive(streaming);
        selectProcessRoutine(&Cabinet::cabinetRoutine);
        allowSleep(!streaming);
    }

private:
    void cabinetRoutine(int32_t startIndex, int32_t frameCount)
    {
        // Denormal input would make every tap's product denormal.
        mp::FlushDenormals flush;
        const float* in = input_.bufferStart() + startIndex;
        float* out = output_.bufferStart() + startIndex;
        int32_t i = 0;
#if defined(QV_CABINET_SSE)
        for (; i + 4 <= frameCount; i += 4)
        {
            for (uint32_t k = 0; k < 4; ++k)
                write(writeIndex_ + k, in[i + k]);
            _mm_storeu_ps(out + i, convolve4(writeIndex_, std::make_index_sequence<kTaps>()));
            writeIndex_ += 4; // wraps freely; only the low bits are used
        }
        // The last one to three samples take the same four-lane sums, so a
        // sample comes out bit-identical wherever the host cut the block.
        if (const int32_t rest = frameCount - i; rest > 0)
        {
            for (int32_t k = 0; k < rest; ++k)
                write(writeIndex_ + static_cast<uint32_t>(k), in[i + k]);
            alignas(16) float four[4];
            _mm_store_ps(four, convolve4(writeIndex_, std::make_index_sequence<kTaps>()));
            for (int32_t k = 0; k < rest; ++k)
                out[i + k] = four[k];
            writeIndex_ += static_cast<uint32_t>(rest);
            i = frameCount;
        }
#endif
        for (; i < frameCount; ++i)
        {
            write(writeIndex_, in[i]);
            out[i] = static_cast<float>(convolve(writeIndex_, std::make_index_sequence<kTaps>()));
            ++writeIndex_;
        }
    }

    void write(uint32_t index, float sample)
    {
        const uint32_t j = index & kMask;
        ring_[j] = sample;
        if (j < 3)
            ring_[RingSize + j] = sample; // the copy past the end
    }

#if defined(QV_CABINET_SSE)
    // Outputs w .. w + 3: lane k of tap d reads ring[w + k - d].
    template <size_t... K> __m128 convolve4(uint32_t w, std::index_sequence<K...>) const
    {
        __m128 lanes[kLanes];
        for (auto& lane : lanes)
            lane = _mm_setzero_ps();
        (addTap4<K>(lanes, w), ...);
        const __m128 a = _mm_add_ps(_mm_add_ps(lanes[0], lanes[1]), _mm_add_ps(lanes[2], lanes[3]));
        const __m128 b = _mm_add_ps(_mm_add_ps(lanes[4], lanes[5]), _mm_add_ps(lanes[6], lanes[7]));
        return _mm_add_ps(a, b);
    }

    template <size_t K> void addTap4(__m128* lanes, uint32_t w) const
    {
        if constexpr (Table[K] != 0.0f)
        {
            const __m128 samples = _mm_loadu_ps(ring_ + ((w - (FirstDelay + K)) & kMask));
            lanes[K % kLanes] =
                _mm_add_ps(lanes[K % kLanes], _mm_mul_ps(_mm_set1_ps(Table[K]), samples));
        }
    }
#endif

    template <size_t... K> double convolve(uint32_t w, std::index_sequence<K...>) const
    {
        double lanes[kLanes] = {};
        (addTap<K>(lanes, w), ...);
        double sum = 0.0;
        for (double lane : lanes)
            sum += lane;
        return sum;
    }

    template <size_t K> void addTap(double* lanes, uint32_t w) const
    {
        if constexpr (Table[K] != 0.0f)
            lanes[K % kLanes] += static_cast<double>(Table[K]) *
                                 static_cast<double>(ring_[(w - (FirstDelay + K)) & kMask]);
    }

    mp::AudioInPin input_;
    mp::AudioOutPin output_;
    float ring_[RingSize + 3] = {};
    uint32_t writeIndex_ = 0;
};

} // namespace speaker_models
