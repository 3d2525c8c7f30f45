// QVENVADSR: attack, decay, sustain, release.
#include "segment_engine.h"

#include <mp/module_class.h>

#include <cmath>

namespace
{

enum Pin : int32_t
{
    TriggerPin,
    GatePin,
    AttackPin,
    DecayPin,
    SustainPin,
    ReleasePin,
    OutputLevelPin,
    AttackCurvePin,
    DecayCurvePin,
    ReleaseCurvePin,
    OutputPin,
    ResetPin,
    RestartModePin,
};

} // namespace

namespace contour
{

class Adsr : public contour::EnvelopeBase
{
public:
    explicit Adsr(mp::IMpUnknown* host)
        : EnvelopeBase(host, trigger_, gate_, outputLevel_, output_, reset_, restartMode_)
    {
        declarePin(TriggerPin, trigger_);
        declarePin(GatePin, gate_);
        declarePin(AttackPin, attack_);
        declarePin(DecayPin, decay_);
        declarePin(SustainPin, sustain_);
        declarePin(ReleasePin, release_);
        declarePin(OutputLevelPin, outputLevel_);
        declarePin(AttackCurvePin, attackCurve_);
        declarePin(DecayCurvePin, decayCurve_);
        declarePin(ReleaseCurvePin, releaseCurve_);
        declarePin(OutputPin, output_);
        declarePin(ResetPin, reset_);
        declarePin(RestartModePin, restartMode_);

        table_.time[0] = &attack_;
        table_.time[1] = &decay_;
        table_.time[2] = &release_;
        table_.curve[0] = &attackCurve_;
        table_.curve[1] = &decayCurve_;
        table_.curve[2] = &releaseCurve_;
        table_.level[1] = &sustain_;
        table_.fixedLevel[0] = 1.0f;
    }

protected:
    // Full scale is 0 to 1: the attack covers what is left to 1, the decay the
    // way down to the sustain level, the release the way down to 0.
    double stageDistance(int16_t stage, int32_t position) const override
    {
        if (stage == 0)
            return 1.0 - startLevel_;
        if (stage == 1)
            return std::fabs(startLevel_ - static_cast<double>(sustain_.bufferStart()[position]));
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
