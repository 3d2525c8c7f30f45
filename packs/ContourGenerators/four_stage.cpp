// QVENV4: a breakpoint envelope. Level1 and Level2 are the targets of the
// first two stages; each stage's rate is set by its breakpoint pair, so a
// stage started from another level moves at the same rate.
#include "segment_engine.h"

#include <mp/module_class.h>

#include <cmath>

namespace
{

enum Pin : int32_t
{
    TriggerPin,
    GatePin,
    Level0Pin,    // Level0 .. Level4: 2 .. 6
    Time1Pin = 7, // Time1 .. Time4: 7 .. 10
    OutputLevelPin = 11,
    Curve1Pin = 12, // Curve1 .. Curve4: 12 .. 15
    OutputPin = 16,
    ResetPin,
    RestartModePin,
};

} // namespace

namespace contour
{

class FourStage : public contour::EnvelopeBase
{
public:
    explicit FourStage(mp::IMpUnknown* host)
        : EnvelopeBase(host, trigger_, gate_, outputLevel_, output_, reset_, restartMode_)
    {
        declarePin(TriggerPin, trigger_);
        declarePin(GatePin, gate_);
        for (int32_t i = 0; i < 5; ++i)
            declarePin(Level0Pin + i, levels_[i]);
        for (int32_t i = 0; i < 4; ++i)
            declarePin(Time1Pin + i, times_[i]);
        declarePin(OutputLevelPin, outputLevel_);
        for (int32_t i = 0; i < 4; ++i)
            declarePin(Curve1Pin + i, curves_[i]);
        declarePin(OutputPin, output_);
        declarePin(ResetPin, reset_);
        declarePin(RestartModePin, restartMode_);

        // Stage i runs on Time(i+1) and Curve(i+1) towards Level(i+1); the
        // release (the final stage) always ends at 0. Level4, Time4 and
        // Curve4 belong to a stage that is never entered.
        for (int i = 0; i < contour::StageTable::kStages; ++i)
        {
            table_.time[i] = &times_[i];
            table_.curve[i] = &curves_[i];
            table_.level[i] = &levels_[i + 1];
        }
    }

protected:
    // The breakpoint pair of the stage, read at the block position.
    double stageDistance(int16_t stage, int32_t) const override
    {
        const int32_t pos = currentOffset();
        return std::fabs(static_cast<double>(levels_[stage + 1].bufferStart()[pos]) -
                         static_cast<double>(levels_[stage].bufferStart()[pos]));
    }

private:
    mp::AudioInPin trigger_, gate_, outputLevel_;
    mp::AudioInPin levels_[5], times_[4], curves_[4];
    mp::AudioOutPin output_;
    mp::FloatInPin reset_;
    mp::IntInPin restartMode_;
};

} // namespace contour

MP_MODULE_CLASS(contour::FourStage);
