// QVSAMPLERATE: a signal of one tenth of the host's sample rate.
//
// Only whether Sync streams matters.
#include "HostInfo_pins.h"

#include <mp/module_class.h>
#include <mp/pins.h>

namespace host_info
{

namespace pin = pins::QVSAMPLERATE;

class SampleRate : public mp::MpBase
{
public:
    explicit SampleRate(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::Sync, sync_);
        declarePin(pin::Rate, rate_);
    }

    void onPinsChanged() override
    {
        const bool streaming = sync_.isStreamActive();
        rate_.setStreamActive(streaming);
        selectProcessRoutine(&SampleRate::fillRate);
        allowSleep(!streaming);
    }

private:
    // The host may change its rate between blocks, so ask on every call.
    void fillRate(int32_t startIndex, int32_t frameCount)
    {
        float sampleRate = 0.0f;
        dspHost()->querySampleRate(&sampleRate);
        const float value = sampleRate * 0.1f;
        float* out = rate_.bufferStart() + startIndex;
        for (int32_t i = 0; i < frameCount; ++i)
            out[i] = value;
    }

    mp::AudioInPin sync_;
    mp::AudioOutPin rate_;
};

} // namespace host_info

MP_MODULE_CLASS(host_info::SampleRate);
