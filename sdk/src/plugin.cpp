// The module base: its event loop and the pins' own behaviour.
#include "mp/plugin.h"

#include "mp/pins.h"

#include <stdexcept>

namespace mp
{

// The constructor throws when there is no host or the host gives no IMpDspHost. Otherwise the
// reference is kept until the destructor releases it.
MpPluginBase::MpPluginBase(IMpUnknown* host)
{
    void* dspHost = nullptr;
    if (host)
        host->queryInterface(IID_IMpDspHost, &dspHost);
    if (!dspHost)
        throw std::runtime_error("host Interfaces not supported");
    host_ = static_cast<IMpDspHost*>(dspHost);
}

MpPluginBase::~MpPluginBase()
{
    if (host_)
        host_->release();
    pins_.clear();
    pinsByIndex_.clear();
}

int32_t MpPluginBase::queryInterface(const MpGuid& iid, void** outObject)
{
    if (iid == IID_IMpUnknown || iid == IID_IMpPlugin)
    {
        *outObject = static_cast<IMpPlugin*>(this);
        addRef();
        return ResultOk;
    }
    *outObject = nullptr;
    return ResultNoSupport;
}

int32_t MpPluginBase::addRef()
{
    return ++refCount_;
}

// At a count of zero the object deletes itself, so nothing may touch it after a call that returns
// 0.
int32_t MpPluginBase::release()
{
    if (--refCount_ == 0)
    {
        delete this;
        return 0;
    }
    return refCount_;
}

// The buffer is handed to the pin declared at that index. An undeclared index answers ResultFail.
int32_t MpPluginBase::attachBuffer(int32_t pinIndex, float* buffer)
{
    MpPinBase* pin = findPin(pinIndex);
    if (!pin)
        return ResultFail;
    pin->attachBuffer(buffer);
    return ResultOk;
}

// pins_ is ordered by index, which gives the ascending order.
void MpPluginBase::sendInitialOutputs()
{
    for (auto& [index, pin] : pins_)
        if (pin->directionCode() == DirectionOut)
            pin->sendInitialState();
}

// Outputs keep a null handler. A negative index goes into pins_ but not into pinsByIndex_, so
// findPin, and with it event handling and attachBuffer, never reaches that pin. Declaring index 5
// first sizes the vector to 6, with nulls at 0..4. Declaring an index again replaces the earlier
// pin in both tables.
void MpPluginBase::declarePin(int32_t pinIndex, MpPinBase& pin, PinEventHandler handler)
{
    if (!handler && pin.directionCode() == DirectionIn)
        handler = pin.defaultChangeHandler();
    pin.bind(pinIndex, this, handler);
    pins_[pinIndex] = &pin;
    if (pinIndex >= 0)
    {
        if (static_cast<size_t>(pinIndex) >= pinsByIndex_.size())
            pinsByIndex_.resize(static_cast<size_t>(pinIndex) + 1, nullptr);
        pinsByIndex_[static_cast<size_t>(pinIndex)] = &pin;
    }
}

void MpPluginBase::midiDispatch(const TimedEvent* event)
{
    onMidiInput(event->pinIndex, eventPayload(*event), event->size);
}

// A negative index, one past the vector's end, or an index with no declared pin all answer null.
MpPinBase* MpPluginBase::findPin(int32_t pinIndex) const
{
    if (pinIndex < 0 || static_cast<size_t>(pinIndex) >= pinsByIndex_.size())
        return nullptr;
    return pinsByIndex_[static_cast<size_t>(pinIndex)];
}

// ---------------------------------------------------------------------------

namespace
{
// Relies on the pin event types being numbered contiguously from EventPinUpdate to EventMidi.
bool isPinEvent(int32_t type)
{
    return type >= EventPinUpdate && type <= EventMidi;
}

// A value or stream event, which the first and third passes of a group see.
// A MIDI message has neither state to take nor flag to clear: only its
// handler runs, which spares each message two lookups and two calls.
bool carriesPinState(int32_t type)
{
    return isPinEvent(type) && type != EventMidi;
}

// An event's time as the block can honour it: a host may send a time past
// the block's end (taken as its end) or before the previous event (taken as
// that event's time, 0 for the first), and no routine may then touch memory
// outside the buffers.
int32_t eventTime(const TimedEvent* event, int32_t earliest, int32_t frameCount)
{
    // Worked case with frameCount 64 and earliest 10: a time of 70 gives 64, a time of 5 gives 10,
    // and a time of 30 stays 30.
    const int32_t t = event->time;
    return t > frameCount ? frameCount : (t < earliest ? earliest : t);
}
} // namespace

// Walks the event list in order. It runs the routine over each gap before an event time, then
// handles all events sharing that time as one group. Worked case with 64 frames and events at 0,
// 16 and 16: the group at 0 is handled, routine(0, 16) runs, the group of two at 16 is handled,
// and routine(16, 48) runs after the list ends. lastSegment_ is false only during gap calls.
int32_t MpBase::process(int32_t frameCount, const TimedEvent* events)
{
    int32_t position = 0;
    int32_t remaining = frameCount;
    // A pin never time-stamps with an earlier block's position.
    blockPosition_ = 0;

    const TimedEvent* event = events;
    while (event)
    {
        const int32_t t = eventTime(event, position, frameCount);
        if (t - position > 0)
        {
            lastSegment_ = false;
            (this->*currentRoutine_)(position, t - position);
            lastSegment_ = true;
            remaining -= t - position;
            // A group stamped at frameCount is left unhandled in this block.
            if (remaining <= 0)
                return ResultOk; // an event at frameCount ends the block
            position = t;
        }
        blockPosition_ = t;
        const TimedEvent* end = event;
        // A later event stamped earlier than t is clamped up to t and joins this group.
        while (end && eventTime(end, t, frameCount) == t)
            end = end->next;
        handleGroup(event, end);
        event = end;
    }
    (this->*currentRoutine_)(position, remaining);
    return ResultOk;
}

// Every prepare runs before any apply, and every apply before any finish. A start event sends the
// initial outputs during the apply pass. onPinsChanged therefore sees all of the group's pins in
// their new state while stream flags are still set. Events for undeclared pins are skipped.
void MpBase::handleGroup(const TimedEvent* first, const TimedEvent* end)
{
    bool valuesChanged = false;
    for (const TimedEvent* e = first; e != end; e = e->next)
    {
        if (!carriesPinState(e->type))
            continue;
        if (MpPinBase* pin = findPin(e->pinIndex))
        {
            pin->prepareEvent(e);
            // This is set for any prepared event, whether or not the value actually differed.
            valuesChanged = true;
        }
    }
    for (const TimedEvent* e = first; e != end; e = e->next)
    {
        if (e->type == EventStart)
            sendInitialOutputs();
        else if (isPinEvent(e->type))
            if (MpPinBase* pin = findPin(e->pinIndex))
                pin->applyEvent(e);
    }
    if (valuesChanged)
        onPinsChanged();
    for (const TimedEvent* e = first; e != end; e = e->next)
    {
        if (!carriesPinState(e->type))
            continue;
        if (MpPinBase* pin = findPin(e->pinIndex))
            pin->finishEvent(e);
    }
}

// When some stream is running and sleep is not explicitly allowed, the chosen routine runs
// directly. Otherwise the sleep check takes over. With sleepMode_ 0 the check hands straight back
// to the chosen routine, because mode 0 never permits sleep.
void MpBase::adjustStreamingCount(bool increase)
{
    streamingCount_ += increase ? 1 : -1;
    if (streamingCount_ != 0 && sleepMode_ != 1)
        currentRoutine_ = chosenRoutine_;
    else
        currentRoutine_ = &MpBase::sleepCheckProcess;
}

// The current routine is replaced only while it is the chosen one. If the sleep check is current,
// it stays in front and switches to the new routine once sleep is no longer allowed.
void MpBase::selectRoutine(ProcessRoutine routine)
{
    if (currentRoutine_ == chosenRoutine_)
        currentRoutine_ = routine;
    chosenRoutine_ = routine;
}

// Runs chosenRoutine_ in pieces of at most sleepCountdown_ frames. A spent countdown announces
// sleep only in a block's final segment and rearms to the segment's length in an earlier one.
// Worked case with countdown 100 and 64-frame blocks without events: the first block runs 64
// frames, leaving 36. The next block runs 36 frames, announces sleep and leaves its last 28 frames
// unrun.
void MpBase::sleepCheckProcess(int32_t startIndex, int32_t frameCount)
{
    for (;;)
    {
        // The routine has usually just stored sleepMode_ (allowSleep): read it
        // on its own, since one wide load over it and streamingCount_ could
        // not be forwarded from that store and would stall.
        const int32_t mode = sleepMode_;
        const bool maySleep = mode == 1 || (mode == -1 && streamingCount_ == 0);
        if (!maySleep)
        {
            currentRoutine_ = chosenRoutine_;
            if (frameCount > 0)
                (this->*chosenRoutine_)(startIndex, frameCount);
            return;
        }
        if (sleepCountdown_ <= 0)
        {
            if (lastSegment_)
            {
                host_->announceSleep();
                return;
            }
            sleepCountdown_ = frameCount;
        }
        if (frameCount <= 0)
            return;
        const int32_t n = sleepCountdown_ < frameCount ? sleepCountdown_ : frameCount;
        sleepCountdown_ -= n;
        (this->*chosenRoutine_)(startIndex, n);
        startIndex += n;
        frameCount -= n;
    }
}

// ---- pins -------------------------------------------------------------------

void AudioInPin::prepareEvent(const TimedEvent* event)
{
    // Mirrors the prepare pass above: only a real start or stop changes the module's count.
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

// Marks the output as streaming, counting it once, and tells the host at the current event time.
void AudioOutPin::sendInitialState()
{
    if (!streaming_)
    {
        streaming_ = true;
        owner_->adjustStreamingCount(true);
    }
    host()->transferPinStreaming(blockPosition(), pinIndex_, 1);
}

// Equal values and zero transition time settle at once. The two glides start streaming at the
// event's time.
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
        // Worked case with f = 2 and d = 1: a = 0.5, b = 0 and c = -1.5, which is the cubic's
        // first step of 0.5 and a glide that ends on the second sample.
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

// After the snap to target_, streaming stops at sample startIndex + j.
void SmartAudioPin::arrive(int32_t startIndex, int32_t j, int32_t frameCount)
{
    current_ = target_;
    generator_ = &SmartAudioPin::constantFill;
    setStreamActive(false, startIndex + j);
    detail::fillConstant(bufferStart() + startIndex + j, frameCount - j, target_);
}

// Overshoot is checked before writing, so no sample lies beyond target_.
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

// The glide ends on the sample where stepsLeft_ drops below zero.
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

// -1 takes the current group's time as the time stamp.
int32_t MidiOutPin::sendMidi(const void* data, int32_t size, int32_t time)
{
    if (time == -1)
        time = blockPosition();
    return host()->transferPinValue(time, pinIndex_, size, data);
}

} // namespace mp
