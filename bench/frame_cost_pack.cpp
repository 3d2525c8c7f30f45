// FRAMECOST: an audio input, an audio output and an int input; its routine
// writes nothing, so driving it measures the frame alone.
#include <mp/module_class.h>
#include <mp/pins.h>

namespace
{

class FRAMECOST : public mp::MpBase
{
public:
    explicit FRAMECOST(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, in_);
        declarePin(1, out_);
        declarePin(2, setting_);
    }

    void onPinsChanged() override
    {
        out_.setStreamActive(in_.isStreamActive());
        selectProcessRoutine(&FRAMECOST::nothing);
    }

private:
    void nothing(int32_t, int32_t) {}

    mp::AudioInPin in_;
    mp::AudioOutPin out_;
    mp::IntInPin setting_;
};

const mp::Registry registry{mp::dsp<FRAMECOST>(u"FRAMECOST")};

} // namespace
