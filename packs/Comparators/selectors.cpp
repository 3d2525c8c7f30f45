// QVMINVAL and QVMAXVAL: the smaller or larger of two signals, sample by sample.
//
// When the two are equal or either is NaN the result is B: that is what the
// processor's own min/max instructions give, so the loops vectorise.
#include "Comparators_pins.h"

#include <mp/module_class.h>
#include <mp/pins.h>

namespace
{

// Both selectors have QVMINVAL's pins.
namespace pin = pins::QVMINVAL;
static_assert(pins::QVMAXVAL::kLayout == pin::kLayout);

inline float pickMinimum(float a, float b)
{
    return a < b ? a : b;
}

inline float pickMaximum(float a, float b)
{
    return a > b ? a : b;
}

template <float (*Pick)(float, float)>
inline void selectSamples(const float* a, const float* b, float* out, int32_t frameCount)
{
    int32_t i = 0;
    for (; i + 4 <= frameCount; i += 4)
    {
        out[i] = Pick(a[i], b[i]);
        out[i + 1] = Pick(a[i + 1], b[i + 1]);
        out[i + 2] = Pick(a[i + 2], b[i + 2]);
        out[i + 3] = Pick(a[i + 3], b[i + 3]);
    }
    for (; i < frameCount; ++i)
        out[i] = Pick(a[i], b[i]);
}

// What both selectors share: their pins and their streaming decisions.
class SelectorBase : public mp::MpBase
{
public:
    explicit SelectorBase(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::A, a_);
        declarePin(pin::B, b_);
        declarePin(pin::Out, out_);
    }

protected:
    // Either input streaming makes the output stream; with both still the
    // module computes one more block and sleeps.
    template <class Module> void update(void (Module::*routine)(int32_t, int32_t))
    {
        const bool streaming = a_.isStreamActive() || b_.isStreamActive();
        out_.setStreamActive(streaming);
        selectProcessRoutine(routine);
        allowSleep(!streaming);
    }

    template <float (*Pick)(float, float)> void run(int32_t startIndex, int32_t frameCount)
    {
        selectSamples<Pick>(a_.bufferStart() + startIndex, b_.bufferStart() + startIndex,
                            out_.bufferStart() + startIndex, frameCount);
    }

private:
    mp::AudioInPin a_;
    mp::AudioInPin b_;
    mp::AudioOutPin out_;
};

} // namespace

namespace comparators
{

class Minimum : public SelectorBase
{
public:
    using SelectorBase::SelectorBase;
    void onPinsChanged() override { update(&Minimum::minimumProcess); }

private:
    void minimumProcess(int32_t startIndex, int32_t frameCount)
    {
        run<pickMinimum>(startIndex, frameCount);
    }
};

class Maximum : public SelectorBase
{
public:
    using SelectorBase::SelectorBase;
    void onPinsChanged() override { update(&Maximum::maximumProcess); }

private:
    void maximumProcess(int32_t startIndex, int32_t frameCount)
    {
        run<pickMaximum>(startIndex, frameCount);
    }
};

} // namespace comparators

MP_MODULE_CLASS(comparators::Minimum);
MP_MODULE_CLASS(comparators::Maximum);
