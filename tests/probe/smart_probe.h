// PROBESMART: drives one smoothed output from control inputs, for the tests.
// Pins: 0 Value, 1 TransitionSamples, 2 Rate (float in); 3 Curved (int in);
// 4 Out (smoothed audio out); 5 CanSleep (bool out: the last generate's flag).
#pragma once

#include <mp/factory.h>
#include <mp/pins.h>

namespace probe
{

class PROBESMART : public mp::MpBase
{
public:
    explicit PROBESMART(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, value_);
        declarePin(1, transitionSamples_);
        declarePin(2, rate_);
        declarePin(3, curved_);
        declarePin(4, out_);
        declarePin(5, canSleep_);
    }

    // Like the pack's converters: generate runs from the first block on.
    int32_t MP_STDCALL open() override
    {
        allowSleep(false);
        selectProcessRoutine(&PROBESMART::generateRoutine);
        return mp::ResultOk;
    }

    void onPinsChanged() override
    {
        if (transitionSamples_.wasUpdated())
            out_.transitionSamples = transitionSamples_.currentValue();
        if (rate_.wasUpdated())
            out_.rate = rate_.currentValue();
        if (curved_.wasUpdated())
            out_.curved = curved_.currentValue();
        if (value_.wasUpdated())
            out_.setValue(value_.currentValue());
    }

private:
    void generateRoutine(int32_t start, int32_t count)
    {
        bool canSleep = true;
        out_.generate(start, count, &canSleep);
        canSleep_ = canSleep;
        allowSleep(canSleep);
    }

    mp::FloatInPin value_, transitionSamples_, rate_;
    mp::IntInPin curved_;
    mp::SmartAudioPin out_;
    mp::BoolOutPin canSleep_;
};

} // namespace probe
