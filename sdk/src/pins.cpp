#include "mp/pins.h"

namespace mp
{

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

void AudioOutPin::setStreamActive(bool streaming, int32_t time)
{
    if (time == -1)
        time = blockPosition();
    if (streaming != streaming_)
    {
        streaming_ = streaming;
        owner_->adjustStreamingCount(streaming);
    }
    if (!streaming_)
        owner_->restartSleepCountdown();
    host()->transferPinStreaming(time, pinIndex_, streaming_ ? 1 : 0);
}

int32_t MidiOutPin::sendMidi(const void* data, int32_t size, int32_t time)
{
    if (time == -1)
        time = blockPosition();
    return host()->transferPinValue(time, pinIndex_, size, data);
}

} // namespace mp
