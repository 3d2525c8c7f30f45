/*
 * Gives the pin classes their behaviour: audio inputs track stream start and stop, audio outputs
 * announce streaming when they start, a smoothed audio pin glides to new values, and MIDI outputs
 * send messages. Streaming changes on either side reach the owning module through
 * adjustStreamingCount, which picks its process routine. The smoothed pin keeps a generator member
 * function that changeValue chooses, and each glide switches it back to constantFill on arrival.
 */
#include "mp/pins.h"

namespace mp
{

// Only stream events matter here. The module's count moves only on a real change, so a repeated
// start is not counted twice. streamChanged_ stays set from this first pass until finishEvent
// clears it.
void AudioInPin::prepareEvent(const TimedEvent* event)
{
    if (event->type != EventStreamStart && event->type != EventStreamStop)
        return;
    streamChanged_ = true;
    const bool streaming = event->type == EventStreamStart;
    if (streaming != streaming_)
    {
        streaming_ = streaming;
        owner_->adjustStreamingCount(streaming);
    }
}

void AudioInPin::finishEvent(const TimedEvent* event)
{
    if (event->type == EventStreamStart || event->type == EventStreamStop)
        streamChanged_ = false;
}

void AudioOutPin::sendInitialState()
{
    if (!streaming_)
    {
        streaming_ = true;
        owner_->adjustStreamingCount(true);
    }
    host()->transferPinStreaming(blockPosition(), pinIndex_, 1);
}

// When v equals the current value, or the transition time is zero, any glide ends at once and
// streaming stops at the event's time. Otherwise streaming starts at that time, either as a
// straight glide that steps by (v - current) * rate or as the curved one.
void SmartAudioPin::changeValue(float v)
{
    const int32_t t = blockPosition();
    if (v == current_)
    {
        generator_ = &SmartAudioPin::constantFill;
        setStreamActive(false, t);
    }
    else if (transitionSamples == 0.0f)
    {
        current_ = v;
        generator_ = &SmartAudioPin::constantFill;
        setStreamActive(false, t);
    }
    else if (curved == 0)
    {
        delta1_ = (v - current_) * rate;
        generator_ = &SmartAudioPin::straightGlide;
        setStreamActive(true, t);
    }
    else
    {
        // Forward differences of d (3x^2 - 2x^3), x = n / f: the cubic from
        // the old value to v over f samples.
        const double f = transitionSamples;
        const double d = static_cast<double>(v) - static_cast<double>(current_);
        const double f3 = f * f * f;
        // Worked case with f = 2 and d = 1: a = 0.5, b = 0 and c = -1.5. The first sample is the
        // old value plus 0.5, which is the cubic at x = 1/2, and stepsLeft_ is 1, so the second
        // sample ends the glide.
        const double a = (3.0 * f - 2.0) * d / f3;
        const double b = 6.0 * (f - 2.0) * d / f3;
        const double c = -12.0 * d / f3;
        current_ = static_cast<float>(current_ + a);
        delta1_ = static_cast<float>(a + b);
        delta2_ = static_cast<float>(b + c);
        delta3_ = static_cast<float>(c);
        stepsLeft_ = static_cast<int32_t>(transitionSamples) - 1;
        generator_ = &SmartAudioPin::curvedGlide;
        setStreamActive(true, t);
    }
}

void SmartAudioPin::startRoutine(int32_t startIndex, int32_t frameCount, bool* canSleep)
{
    setStreamActive(false, startIndex);
    generator_ = &SmartAudioPin::constantFill;
    constantFill(startIndex, frameCount, canSleep);
}

void SmartAudioPin::constantFill(int32_t startIndex, int32_t frameCount, bool*)
{
    detail::fillConstant(bufferStart() + startIndex, frameCount, current_);
}

// Ends a glide at sample j: the value snaps to target_, streaming stops at that sample, and
// samples j onward are filled with target_.
void SmartAudioPin::arrive(int32_t startIndex, int32_t j, int32_t frameCount)
{
    current_ = target_;
    generator_ = &SmartAudioPin::constantFill;
    setStreamActive(false, startIndex + j);
    detail::fillConstant(bufferStart() + startIndex + j, frameCount - j, target_);
}

// Stops at the first sample that reaches or passes target_ in the direction of the step. That
// sample and the rest take target_ exactly, so rounding never overshoots.
void SmartAudioPin::straightGlide(int32_t startIndex, int32_t frameCount, bool* canSleep)
{
    *canSleep = false;
    float* out = bufferStart() + startIndex;
    for (int32_t j = 0; j < frameCount; ++j)
    {
        const float c = current_ + delta1_;
        current_ = c;
        if ((delta1_ > 0.0f && c >= target_) || (delta1_ <= 0.0f && c <= target_))
        {
            arrive(startIndex, j, frameCount);
            return;
        }
        out[j] = c;
    }
}

// Each value is written before the step, so stepsLeft_ counts the samples still to come. Once it
// goes negative, the remaining samples take target_.
void SmartAudioPin::curvedGlide(int32_t startIndex, int32_t frameCount, bool* canSleep)
{
    *canSleep = false;
    float* out = bufferStart() + startIndex;
    for (int32_t j = 0; j < frameCount; ++j)
    {
        out[j] = current_;
        if (--stepsLeft_ < 0)
        {
            arrive(startIndex, j, frameCount);
            return;
        }
        current_ += delta1_;
        delta1_ += delta2_;
        delta2_ += delta3_;
    }
}

// A time of -1 stands for the current event group's time.
int32_t MidiOutPin::sendMidi(const void* data, int32_t size, int32_t time)
{
    if (time == -1)
        time = blockPosition();
    return host()->transferPinValue(time, pinIndex_, size, data);
}

} // namespace mp
