#include "mp/plugin.h"

#include "mp/pins.h"

#include <stdexcept>

namespace mp
{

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

int32_t MpPluginBase::release()
{
    if (--refCount_ == 0)
    {
        delete this;
        return 0;
    }
    return refCount_;
}

int32_t MpPluginBase::attachBuffer(int32_t pinIndex, float* buffer)
{
    MpPinBase* pin = findPin(pinIndex);
    if (!pin)
        return ResultFail;
    pin->attachBuffer(buffer);
    return ResultOk;
}

void MpPluginBase::sendInitialOutputs()
{
    for (auto& [index, pin] : pins_)
        if (pin->directionCode() == DirectionOut)
            pin->sendInitialState();
}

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

MpPinBase* MpPluginBase::findPin(int32_t pinIndex) const
{
    if (pinIndex < 0 || static_cast<size_t>(pinIndex) >= pinsByIndex_.size())
        return nullptr;
    return pinsByIndex_[static_cast<size_t>(pinIndex)];
}

// ---------------------------------------------------------------------------

namespace
{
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
    const int32_t t = event->time;
    return t > frameCount ? frameCount : (t < earliest ? earliest : t);
}
} // namespace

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
            if (remaining <= 0)
                return ResultOk; // an event at frameCount ends the block
            position = t;
        }
        blockPosition_ = t;
        const TimedEvent* end = event;
        while (end && eventTime(end, t, frameCount) == t)
            end = end->next;
        handleGroup(event, end);
        event = end;
    }
    (this->*currentRoutine_)(position, remaining);
    return ResultOk;
}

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

void MpBase::adjustStreamingCount(bool increase)
{
    streamingCount_ += increase ? 1 : -1;
    if (streamingCount_ != 0 && sleepMode_ != 1)
        currentRoutine_ = chosenRoutine_;
    else
        currentRoutine_ = &MpBase::sleepCheckProcess;
}

void MpBase::selectRoutine(ProcessRoutine routine)
{
    if (currentRoutine_ == chosenRoutine_)
        currentRoutine_ = routine;
    chosenRoutine_ = routine;
}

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

} // namespace mp
