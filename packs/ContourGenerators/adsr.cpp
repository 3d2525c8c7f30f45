// QVENVADSR: attack, decay, sustain, release.
#include "ContourGenerators_pins.h"
#include "segment_engine.h"

#include <mp/module_class.h>

#include <cmath>

namespace
{

namespace pin = pins::QVENVADSR;

} // namespace

namespace contour
{

// Supplies EnvelopeBase's stage table and stage distances, while EnvelopeBase runs the stages
// themselves: stage 0 is the attack, 1 the decay and 2 the release.
class Adsr : public contour::EnvelopeBase
{
public:
    explicit Adsr(mp::IMpUnknown* host)
        : EnvelopeBase(host, trigger_, gate_, outputLevel_, output_, reset_, restartMode_)
    {
        declarePin(pin::Trigger, trigger_);
        declarePin(pin::Gate, gate_);
        declarePin(pin::Attack, attack_);
        declarePin(pin::Decay, decay_);
        declarePin(pin::Sustain, sustain_);
        declarePin(pin::Release, release_);
        declarePin(pin::OutputLevel, outputLevel_);
        declarePin(pin::AttackCurve, attackCurve_);
        declarePin(pin::DecayCurve, decayCurve_);
        declarePin(pin::ReleaseCurve, releaseCurve_);
        declarePin(pin::Output, output_);
        declarePin(pin::Reset, reset_);
        declarePin(pin::RestartMode, restartMode_);

        // Each stage reads its time and curve from its own pins, at the position being set up.
        table_.time[0] = &attack_;
        table_.time[1] = &decay_;
        table_.time[2] = &release_;
        table_.curve[0] = &attackCurve_;
        table_.curve[1] = &decayCurve_;
        table_.curve[2] = &releaseCurve_;
        // Only the decay's target is a pin, the sustain level. The attack aims at the fixed level
        // 1, and setupStage ends the final stage at 0.
        table_.level[1] = &sustain_;
        table_.fixedLevel[0] = 1.0f;
    }

protected:
    // Full scale is 0 to 1: the attack covers what is left to 1, the decay the
    // way down to the sustain level, the release the way down to 0.
    double stageDistance(int16_t stage, int32_t position) const override
    {
        // The attack covers what is left up to 1: starting from 0.25 it covers 0.75.
        if (stage == 0)
            return 1.0 - startLevel_;
        // The decay covers the distance to the sustain level read at that position: from 1 to a
        // sustain of 0.4, that is 0.6.
        if (stage == 1)
            return std::fabs(startLevel_ - static_cast<double>(sustain_.bufferStart()[position]));
        // The release covers its start level down to 0: from 0.4, that is 0.4.
        return startLevel_;
    }

private:
    mp::AudioInPin trigger_, gate_, attack_, decay_, sustain_, release_, outputLevel_;
    mp::AudioInPin attackCurve_, decayCurve_, releaseCurve_;
    mp::AudioOutPin output_;
    mp::FloatInPin reset_;
    mp::IntInPin restartMode_;
};

} // namespace contour

MP_MODULE_CLASS(contour::Adsr);
