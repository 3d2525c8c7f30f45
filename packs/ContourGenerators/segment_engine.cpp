#include "segment_engine.h"

#include <cmath>

namespace contour
{

EnvelopeBase::EnvelopeBase(mp::IMpUnknown* host, mp::AudioInPin& trigger, mp::AudioInPin& gate,
                           mp::AudioInPin& outputLevel, mp::AudioOutPin& output,
                           mp::FloatInPin& reset, mp::IntInPin& restartMode)
    : MpBase(host), trigger_(trigger), gate_(gate), outputLevel_(outputLevel), output_(output),
      reset_(reset), restartMode_(restartMode)
{
}

int32_t EnvelopeBase::open()
{
    stage_ = StageTable::kFinalStage;
    stageRoutine_ = &EnvelopeBase::nothingRoutine;
    return mp::ResultOk;
}

bool EnvelopeBase::sustainStreams() const
{
    const mp::AudioInPin* sustain = table_.level[StageTable::kSustainStage];
    return sustain && sustain->isStreamActive();
}

void EnvelopeBase::selectDriver()
{
    scanning_ = gate_.isStreamActive() || trigger_.isStreamActive();
    if (scanning_)
        selectProcessRoutine(&EnvelopeBase::scanningDriver);
    else
        selectProcessRoutine(&EnvelopeBase::plainDriver);
}

void EnvelopeBase::setupStage(int32_t position)
{
    const int32_t pos = at(position);
    const bool finalStage = stage_ == StageTable::kFinalStage;
    const mp::AudioInPin* levelPin = finalStage ? nullptr : table_.level[stage_];
    target_ =
        finalStage ? 0.0f : (levelPin ? levelPin->bufferStart()[pos] : table_.fixedLevel[stage_]);
    const bool levelStreams = outputLevel_.isStreamActive();
    bool streams = true;

    if (holding_)
    {
        level_ = target_;
        if (stage_ == StageTable::kSustainStage)
        {
            stageRoutine_ = sustainRoutineFor(sustainStreams(), levelStreams);
            streams = sustainStreams() || levelStreams;
        }
        else
        {
            stageRoutine_ = &EnvelopeBase::silentRoutine;
            streams = false;
        }
    }
    else
    {
        if (static_cast<float>(target_ - level_) == 0.0f)
        {
            nextStage(position);
            return;
        }
        const double d = stageDistance(stage_, pos);
        const float t = table_.time[stage_]->bufferStart()[pos];
        const float c = table_.curve[stage_]->bufferStart()[pos];
        double k = std::fabs(static_cast<double>(c)) * 10.0;
        if (!(k > 0.001))
            k = 0.001;
        float fs = 0.0f;
        dspHost()->querySampleRate(&fs);
        const double fullTime = std::pow(10.0, 10.0 * t * 0.4 - 3.0);
        const double x = k / (fullTime * fs * d);
        double coef = c <= 0.0f ? std::expm1(x) : -std::expm1(-x);
        const double y = d / -std::expm1(-k) - d;
        // A zero or wrong-signed distance, or a time or curve that is not a
        // number, would never converge: the segment ends at once instead.
        if (!(d > 0.0) || !std::isfinite(coef) || !std::isfinite(y) || !(x >= 0.0))
        {
            finishStage(position);
            return;
        }
        const bool rising = target_ > level_;
        const double offset = rising ? y : -y;
        approach_ = rising                            ? Approach::Rising
                    : stage_ == 1 && sustainStreams() ? Approach::Tracking
                                                      : Approach::Falling;
        stageRoutine_ = segmentRoutineFor(approach_, levelStreams);
        if (c < 0.0f)
        {
            coef = -coef;
            asymptote_ = level_ - offset;
        }
        else
        {
            asymptote_ = target_ + offset;
        }
        coef_ = coef;
    }
    selectDriver();
    output_.setStreamActive(streams, position);
}

EnvelopeBase::StageRoutine EnvelopeBase::sustainRoutineFor(bool sustainStreams, bool levelStreams)
{
    static constexpr StageRoutine sustain[2][2] = {
        {&EnvelopeBase::sustainRoutine<false, false>, &EnvelopeBase::sustainRoutine<false, true>},
        {&EnvelopeBase::sustainRoutine<true, false>, &EnvelopeBase::sustainRoutine<true, true>}};
    return sustain[sustainStreams][levelStreams];
}

EnvelopeBase::StageRoutine EnvelopeBase::segmentRoutineFor(Approach kind, bool levelStreams)
{
    static constexpr StageRoutine segment[3][2] = {
        {&EnvelopeBase::segmentRoutine<Approach::Rising, false>,
         &EnvelopeBase::segmentRoutine<Approach::Rising, true>},
        {&EnvelopeBase::segmentRoutine<Approach::Falling, false>,
         &EnvelopeBase::segmentRoutine<Approach::Falling, true>},
        {&EnvelopeBase::segmentRoutine<Approach::Tracking, false>,
         &EnvelopeBase::segmentRoutine<Approach::Tracking, true>}};
    return segment[static_cast<int>(kind)][levelStreams];
}

// OutputLevel scales every stage: a stream start or stop, or a new still
// value, takes effect at once. A sustain's output says whether it streams
// now, or that it holds a new value, so the host neither misses the change
// nor lets the module sleep through it; a segment's output streams anyway.
void EnvelopeBase::followOutputLevel()
{
    const bool levelStreams = outputLevel_.isStreamActive();
    if (!holding_)
    {
        if (stageRoutine_ != &EnvelopeBase::nothingRoutine)
            stageRoutine_ = segmentRoutineFor(approach_, levelStreams);
        return;
    }
    if (stage_ != StageTable::kSustainStage)
        return; // silent whatever the level
    stageRoutine_ = sustainRoutineFor(sustainStreams(), levelStreams);
    output_.setStreamActive(sustainStreams() || levelStreams);
}

void EnvelopeBase::finishStage(int32_t position)
{
    level_ = target_;
    nextStage(position);
}

void EnvelopeBase::nextStage(int32_t position)
{
    holding_ = true;
    if (stage_ < StageTable::kFinalStage)
    {
        const bool gateHigh = gate_.bufferStart()[at(position)] > 0.0f;
        if (stage_ != StageTable::kSustainStage || !gateHigh)
        {
            holding_ = false;
            ++stage_;
        }
    }
    startLevel_ = level_;
    setupStage(position);
}

void EnvelopeBase::onGateOrTrigger(float gate, float trigger, int32_t position)
{
    const bool gateHigh = gate > 0.0f;
    const bool triggerHigh = trigger > 0.0f;
    if (triggerHigh != triggerState_)
    {
        triggerState_ = triggerHigh;
        if (triggerHigh && gateHigh)
            gateState_ = false; // the gate below counts as a new rise
    }
    if (gateHigh != gateState_)
    {
        gateState_ = gateHigh;
        if (gateHigh)
        {
            stage_ = -1; // the attack starts from the current level
        }
        else if (stage_ != StageTable::kSustainStage)
        {
            stage_ = StageTable::kFinalStage - 1; // into the release from the current level
        }
        nextStage(position);
    }
}

void EnvelopeBase::onPinsChanged()
{
    bool reset = reset_.wasUpdated() && reset_.currentValue() > 0.0f;
    const bool edgeEvent = gate_.streamChanged() || trigger_.streamChanged();
    if (restartMode_.currentValue() == 1 && edgeEvent &&
        (gate_.currentValue() > 0.0f || trigger_.currentValue() > 0.0f))
        reset = true;
    if (reset)
    {
        level_ = 0.0;
        gateState_ = false;
        triggerState_ = false;
        stage_ = StageTable::kFinalStage;
        setupStage(-1);
    }
    if (edgeEvent || reset)
    {
        if (gate_.isStreamActive() || trigger_.isStreamActive())
        {
            scanning_ = true;
            selectProcessRoutine(&EnvelopeBase::scanningDriver);
            return;
        }
        onGateOrTrigger(gate_.currentValue(), trigger_.currentValue(), -1);
        if (scanning_)
            setupStage(-1);
        return;
    }
    if (outputLevel_.streamChanged())
        followOutputLevel();
    // A changed time or level of the running stage takes effect at once.
    if (stage_ >= 0 && (!holding_ || stage_ < StageTable::kFinalStage))
    {
        const int16_t s = stage_;
        const mp::AudioInPin* timePin = table_.time[s];
        const mp::AudioInPin* levelPin = table_.level[s]; // the final stage's too, if it has one
        if ((timePin && timePin->streamChanged()) || (levelPin && levelPin->streamChanged()))
            setupStage(-1);
    }
}

void EnvelopeBase::plainDriver(int32_t start, int32_t count)
{
    (this->*stageRoutine_)(start, count);
    while (remaining_ > 0)
        (this->*stageRoutine_)(start + count - remaining_, remaining_);
}

void EnvelopeBase::scanningDriver(int32_t start, int32_t count)
{
    const float* gate = gate_.bufferStart();
    const float* trigger = trigger_.bufferStart();
    const int32_t end = start + count;
    int32_t i = start;
    while (i < end)
    {
        int32_t j = i;
        while (j < end && (gate[j] > 0.0f) == gateState_ && (trigger[j] > 0.0f) == triggerState_)
            ++j;
        if (j > i)
            plainDriver(i, j - i);
        if (j == end)
            break;
        onGateOrTrigger(gate[j], trigger[j], j);
        i = j;
    }
}

// A segment approaching its target. Rising and falling segments end where
// they reach the target; a decay towards a streaming sustain level ends where
// it meets that level, or where a step would take it upwards. A decay that
// ends on the last sample of a call stays installed, at the sustain level it
// met; when that level lies beyond the segment's asymptote (a sustain that
// jumped above where an accelerating decay began), every further step leads
// away from it, without bound.
template <EnvelopeBase::Approach Kind, bool LevelStreams>
void EnvelopeBase::segmentRoutine(int32_t start, int32_t count)
{
    const float* g = outputLevel_.bufferStart();
    const float* sustain = Kind == Approach::Tracking
                               ? table_.level[StageTable::kSustainStage]->bufferStart()
                               : nullptr;
    float* out = output_.bufferStart();
    const double target = target_;
    const double a = asymptote_;
    const double c = coef_;
    const float g0 = g[start];
    double level = level_;
    const int32_t end = start + count;
    for (int32_t i = start; i < end; ++i)
    {
        const float gain = LevelStreams ? g[i] : g0;
        const double before = level;
        level += (a - level) * c;
        double goal = target;
        bool arrived;
        if constexpr (Kind == Approach::Rising)
            arrived = level >= target;
        else if constexpr (Kind == Approach::Falling)
            arrived = level <= target;
        else
            goal = sustain[i], arrived = goal >= level || level > before;
        if (arrived)
        {
            out[i] = static_cast<float>(goal * gain);
            level_ = goal;
            remaining_ = end - (i + 1);
            if (remaining_ > 0)
                nextStage(i + 1);
            return;
        }
        out[i] = static_cast<float>(level * gain);
    }
    level_ = level;
    remaining_ = 0;
}

template <bool SustainStreams, bool LevelStreams>
void EnvelopeBase::sustainRoutine(int32_t start, int32_t count)
{
    const float* g = outputLevel_.bufferStart();
    const float* sustain = table_.level[StageTable::kSustainStage]->bufferStart();
    float* out = output_.bufferStart();
    const float g0 = g[start];
    const float s0 = sustain[start];
    const int32_t end = start + count;
    for (int32_t i = start; i < end; ++i)
        out[i] = (SustainStreams ? sustain[i] : s0) * (LevelStreams ? g[i] : g0);
    if (count > 0)
        level_ = SustainStreams ? sustain[end - 1] : s0;
    remaining_ = 0;
}

void EnvelopeBase::silentRoutine(int32_t start, int32_t count)
{
    float* out = output_.bufferStart();
    for (int32_t i = start; i < start + count; ++i)
        out[i] = 0.0f;
    remaining_ = 0;
}

} // namespace contour
