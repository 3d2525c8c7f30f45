// One cabinet: a fixed FIR filter of about 2.97 ms over a ring of recent
// input samples. The taps are unrolled at compile time into straight-line
// multiply-adds with constant coefficients; omitted (zero) taps cost nothing.
//
// On x86 the samples go through the vector kernels of cabinet_kernels.h: the
// widest the processor offers (16 lanes with AVX-512, 8 with AVX2, else 4),
// chosen once when the module is created. All widths give the same bits.
// Without SSE each sample is summed in double precision.
#pragma once

#include "SpeakerModels_pins.h"
#include "cabinet_kernels.h"

#include <mp/factory.h>
#include <mp/float_mode.h>
#include <mp/pins.h>

#include <cstdint>
#include <iterator>
#include <utility>

namespace speaker_models
{

#if defined(QV_CABINET_VECTORS)
// Which kernel width runs on this processor.
enum class CabinetLanes
{
    four,
    eight,
    sixteen
};

inline CabinetLanes widestCabinetLanes()
{
#if defined(QV_CABINET_WIDE_VECTORS)
    if (__builtin_cpu_supports("avx512f"))
        return CabinetLanes::sixteen;
    if (__builtin_cpu_supports("avx2"))
        return CabinetLanes::eight;
#endif
    return CabinetLanes::four;
}
#endif

// Every cabinet has these pins; cabinets.cpp checks each one's description.
namespace pin = pins::SE_QVCFB44;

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
        declarePin(pin::Input, input_);
        declarePin(pin::Output, output_);
#if defined(QV_CABINET_VECTORS)
        using Kernel = CabinetKernel<Table, FirstDelay, RingSize>;
        switch (widestCabinetLanes())
        {
#if defined(QV_CABINET_WIDE_VECTORS)
        case CabinetLanes::sixteen:
            kernel_ = &Kernel::run16;
            break;
        case CabinetLanes::eight:
            kernel_ = &Kernel::run8;
            break;
#endif
        default:
            kernel_ = &Kernel::run4;
        }
#endif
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
#if defined(QV_CABINET_VECTORS)
        kernel_(ring_, writeIndex_, in, out, frameCount);
#else
        for (int32_t i = 0; i < frameCount; ++i)
        {
            writeRing<RingSize>(ring_, writeIndex_, in[i]);
            out[i] = static_cast<float>(convolve(writeIndex_, std::make_index_sequence<kTaps>()));
            ++writeIndex_;
        }
#endif
    }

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
    float ring_[RingSize + kRingOverhang] = {};
    uint32_t writeIndex_ = 0;
#if defined(QV_CABINET_VECTORS)
    void (*kernel_)(float*, uint32_t&, const float*, float*, int32_t) = nullptr;
#endif
};

} // namespace speaker_models
