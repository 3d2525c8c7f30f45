// The segment engine shared by the envelopes: stages that approach their
// targets exponentially, a sustain stage held while the gate is high, and
// sample-accurate gate and trigger edges.
//
// Each stage's shape is fixed when it starts (the only exponentials); per
// sample a stage routine does one multiply-add and one multiply. Routines are
// chosen at stage set-up by whether OutputLevel (and the sustain level)
// stream, never tested per sample.
#pragma once

#include <mp/factory.h>
#include <mp/pins.h>

namespace contour
{

// What differs between the envelope modules: which pins feed each stage.
struct StageTable
{
    static constexpr int kStages = 3; // attack, decay (then sustain), release
    static constexpr int16_t kSustainStage = 1;
    static constexpr int16_t kFinalStage = 2;

    mp::AudioInPin* time[kStages] = {};
    mp::AudioInPin* curve[kStages] = {};
    mp::AudioInPin* level[kStages] = {}; // null: the stage uses fixedLevel
    float fixedLevel[kStages] = {};
};

class EnvelopeBase : public mp::MpBase
{
public:
    EnvelopeBase(mp::IMpUnknown* host, mp::AudioInPin& trigger, mp::AudioInPin& gate,
                 mp::AudioInPin& outputLevel, mp::AudioOutPin& output, mp::FloatInPin& reset,
                 mp::IntInPin& restartMode);

    int32_t MP_STDCALL open() override;
    void onPinsChanged() override;

protected:
    // The rate distance of a stage: the level change that takes its full time.
    virtual double stageDistance(int16_t stage, int32_t position) const = 0;

    StageTable table_;
    double startLevel_ = 0.0;

private:
    using StageRoutine = void (EnvelopeBase::*)(int32_t start, int32_t count);

    void setupStage(int32_t position);
    void nextStage(int32_t position);
    void onGateOrTrigger(float gate, float trigger, int32_t position);
    // Finishes the current stage at its target and moves on.
    void finishStage(int32_t position);

    void plainDriver(int32_t start, int32_t count);
    void scanningDriver(int32_t start, int32_t count);
    void selectDriver();

    enum class Approach
    {
        Rising,
        Falling,
        Tracking, // a decay towards a streaming sustain level
    };
    template <Approach Kind, bool LevelStreams> void segmentRoutine(int32_t start, int32_t count);
    static StageRoutine segmentRoutineFor(Approach kind, bool levelStreams);
    static StageRoutine sustainRoutineFor(bool sustainStreams, bool levelStreams);
    void followOutputLevel();
    template <bool SustainStreams, bool LevelStreams>
    void sustainRoutine(int32_t start, int32_t count);
    void silentRoutine(int32_t start, int32_t count);
    void nothingRoutine(int32_t, int32_t) { remaining_ = 0; }

    int32_t at(int32_t position) const { return position < 0 ? currentOffset() : position; }
    bool sustainStreams() const;

    mp::AudioInPin& trigger_;
    mp::AudioInPin& gate_;
    mp::AudioInPin& outputLevel_;
    mp::AudioOutPin& output_;
    mp::FloatInPin& reset_;
    mp::IntInPin& restartMode_;

    int16_t stage_ = StageTable::kFinalStage;
    double level_ = 0.0;
    float target_ = 0.0f;
    double coef_ = 0.0;
    double asymptote_ = 0.0;
    Approach approach_ = Approach::Falling; // of the running segment
    bool holding_ = false;
    bool gateState_ = true; // a gate already high at start is not a rise
    bool triggerState_ = false;
    bool scanning_ = false; // the scanning driver is the chosen routine
    StageRoutine stageRoutine_ = &EnvelopeBase::nothingRoutine;
    int32_t remaining_ = 0;
};

} // namespace contour
