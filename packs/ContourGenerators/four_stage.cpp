// QVENV4: a breakpoint envelope. Level1 and Level2 are the targets of the
// first two stages; each stage's rate is set by its breakpoint pair, so a
// stage started from another level moves at the same rate.
#include "ContourGenerators_pins.h"
#include "segment_engine.h"

#include <mp/module_class.h>

#include <cmath>

namespace
{

namespace pin = pins::QVENV4;
// The stages address their pins as runs from the first.
static_assert(pin::Level4 == pin::Level0 + 4 && pin::Time4 == pin::Time1 + 3 &&
              pin::Curve4 == pin::Curve1 + 3);

} // namespace

namespace contour
{

class FourStage : public contour::EnvelopeBase
{
public:
    explicit FourStage(mp::IMpUnknown* host)
        : EnvelopeBase(host, trigger_, gate_, outputLevel_, output_, reset_, restartMode_)
    {
        declarePin(pin::Trigger, trigger_);
        declarePin(pin::Gate, gate_);
        for (int32_t i = 0; i < 5; ++i)
            declarePin(pin::Level0 + i, levels_[i]);
        for (int32_t i = 0; i < 4; ++i)
            declarePin(pin::Time1 + i, times_[i]);
        declarePin(pin::OutputLevel, outputLevel_);
        for (int32_t i = 0; i < 4; ++i)
            declarePin(pin::Curve1 + i, curves_[i]);
        declarePin(pin::Output, output_);
        declarePin(pin::Reset, reset_);
        declarePin(pin::RestartMode, restartMode_);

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
