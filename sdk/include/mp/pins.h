// A module's connections. Pins are members of the module, bound to an index
// by declarePin; the host addresses them only by that index. Events reach a
// pin in three passes (prepare, apply, finish); what a pin sends goes to the
// host time-stamped with the module's current event-group position.
#pragma once

#include "mp/plugin.h"
#include "mp/raw_value.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace mp
{

class MpPinBase
{
public:
    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;
    virtual ~MpPinBase() = default;

    // Audio pins keep the buffer; others ignore it.
    virtual void attachBuffer(float* buffer) = 0;
    // First pass: take the event's value or stream state. Value and stream
    // events only: a MIDI message goes to applyEvent alone.
    virtual void prepareEvent(const TimedEvent*) {}
    // Second pass: run the handler, if any.
    virtual void applyEvent(const TimedEvent* event)
    {
        if (handler_)
            (owner_->*handler_)(event);
    }
    // Third pass: clear the per-event flags (value and stream events only).
    virtual void finishEvent(const TimedEvent*) {}
    virtual int32_t datatypeCode() const = 0;
    virtual int32_t directionCode() const = 0;
    // The handler an input takes when declarePin is given none.
    virtual PinEventHandler defaultChangeHandler() const = 0;
    // Sends the output's state; called for outputs on EventStart.
    virtual void sendInitialState() = 0;

    int32_t pinIndex() const { return pinIndex_; }

    // Called once, by declarePin.
    void bind(int32_t pinIndex, MpPluginBase* owner, PinEventHandler handler)
    {
        pinIndex_ = pinIndex;
        owner_ = owner;
        handler_ = handler;
    }

protected:
    IMpDspHost* host() const { return owner_->dspHost(); }
    int32_t blockPosition() const { return owner_->currentOffset(); }

    int32_t pinIndex_ = -1;
    MpPluginBase* owner_ = nullptr;
    PinEventHandler handler_ = nullptr;
};

// ---------------------------------------------------------------------------
// Audio

class MpAudioPinBase : public MpPinBase
{
public:
    void attachBuffer(float* buffer) override { buffer_ = buffer; }
    int32_t datatypeCode() const override { return DatatypeAudio; }
    PinEventHandler defaultChangeHandler() const override { return nullptr; }
    // Unused slot kept for layout; does nothing.
    virtual void reserved(int32_t, int32_t) {}

    float* bufferStart() const { return buffer_; }
    bool isStreamActive() const { return streaming_; }
    // The signal at the time of the event group being handled.
    float currentValue() const { return buffer_[blockPosition()]; }

protected:
    float* buffer_ = nullptr;
    bool streaming_ = false;
};

class AudioInPin : public MpAudioPinBase
{
public:
    void prepareEvent(const TimedEvent* event) override;
    void finishEvent(const TimedEvent* event) override;
    int32_t directionCode() const override { return DirectionIn; }
    void sendInitialState() override {}

    // True until the first stream event has been handled, and afterwards
    // only while a stream event's group is handled.
    bool streamChanged() const { return streamChanged_; }

private:
    bool streamChanged_ = true;
};

class AudioOutPin : public MpAudioPinBase
{
public:
    int32_t directionCode() const override { return DirectionOut; }
    // Declares itself streaming.
    void sendInitialState() override;

    // Tells the host whether the output changes per sample (time -1: the
    // current event group's position). The host hears of it every call; a
    // stop also restarts the owner's sleep countdown.
    void setStreamActive(bool streaming, int32_t time = -1);
};

inline void AudioOutPin::setStreamActive(bool streaming, int32_t time)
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

namespace detail
{
// Fills count samples with one value. Four stores a step let the compiler
// write whole vectors (a loop of unknown length is not vectorised at -O2),
// and the value in a local is not reloaded after every store.
inline void fillConstant(float* out, int32_t count, float value)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        out[i] = value;
        out[i + 1] = value;
        out[i + 2] = value;
        out[i + 3] = value;
    }
    for (; i < count; ++i)
        out[i] = value;
}
} // namespace detail

// An audio output for values that change only at events (a note's pitch, a
// velocity): the module sets a target, the pin fills its buffer by itself,
// jumping or gliding (straight or along an S-curve), and tells the host when
// it streams and when it is constant again.
class SmartAudioPin : public AudioOutPin
{
public:
    // Glide length in samples (0: every change is a jump), the straight
    // glide's fraction of the difference per sample, and the glide shape
    // (0 straight, other values S-curve). Set by the module, e.g. in open().
    float transitionSamples = 40.0f;
    float rate = 0.025f;
    int32_t curved = 0;

    // A new target from an event hook, stamped with the block position. The
    // value a constant pin already has changes nothing and sends nothing.
    void setValue(float v)
    {
        target_ = v;
        if (v == current_ && !isStreamActive())
            return;
        changeValue(v);
    }
    // Writes frameCount samples from startIndex; a gliding pin sets
    // *canSleep to false. The module then calls allowSleep(*canSleep).
    void generate(int32_t startIndex, int32_t frameCount, bool* canSleep)
    {
        // Most pieces find the pin constant: filled here, without two calls.
        if (generator_ == &SmartAudioPin::constantFill)
            detail::fillConstant(bufferStart() + startIndex, frameCount, current_);
        else
            (this->*generator_)(startIndex, frameCount, canSleep);
    }

private:
    using Generator = void (SmartAudioPin::*)(int32_t, int32_t, bool*);

    // setValue's work when the pin streams or the value is new.
    void changeValue(float v);

    void startRoutine(int32_t startIndex, int32_t frameCount, bool* canSleep);
    void constantFill(int32_t startIndex, int32_t frameCount, bool* canSleep);
    void straightGlide(int32_t startIndex, int32_t frameCount, bool* canSleep);
    void curvedGlide(int32_t startIndex, int32_t frameCount, bool* canSleep);
    // Ends a glide at target from sample j of the piece on.
    void arrive(int32_t startIndex, int32_t j, int32_t frameCount);

    Generator generator_ = &SmartAudioPin::startRoutine;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float delta1_ = 0.0f, delta2_ = 0.0f, delta3_ = 0.0f;
    int32_t stepsLeft_ = 0;
};

// ---------------------------------------------------------------------------
// MIDI

class MidiInPin : public MpPinBase
{
public:
    void attachBuffer(float*) override {}
    int32_t datatypeCode() const override { return DatatypeMidi; }
    int32_t directionCode() const override { return DirectionIn; }
    // Messages go to the module's onMidiInput.
    PinEventHandler defaultChangeHandler() const override { return &MpPluginBase::midiDispatch; }
    void sendInitialState() override {}
};

class MidiOutPin : public MidiInPin
{
public:
    int32_t directionCode() const override { return DirectionOut; }
    PinEventHandler defaultChangeHandler() const override { return nullptr; }
    // Sends size bytes at time (-1: the current event group's position);
    // returns the host's result.
    virtual int32_t sendMidi(const void* data, int32_t size, int32_t time = -1);
};

// ---------------------------------------------------------------------------
// Control values: int32, float, bool and UTF-16 text.

template <class T, int32_t Datatype> class MpControlPinBase : public MpPinBase
{
public:
    void attachBuffer(float*) override {}
    void prepareEvent(const TimedEvent* event) override
    {
        if (event->type == EventPinUpdate)
        {
            assignRaw(event->size, eventPayload(*event));
            updated_ = true;
        }
    }
    void finishEvent(const TimedEvent* event) override
    {
        if (event->type == EventPinUpdate)
            updated_ = false;
    }
    int32_t datatypeCode() const override { return Datatype; }
    PinEventHandler defaultChangeHandler() const override { return nullptr; }

    // Sets the value from its wire form.
    virtual void assignRaw(int32_t size, const void* data) { value_.assignWire(size, data); }
    // Byte count of the wire form (text: two per code unit, no terminator).
    virtual int32_t rawSize() const { return value_.size(); }
    virtual const void* rawData() const { return value_.data(); }

    decltype(auto) currentValue() const { return value_.get(); }
    // True while the handlers and onPinsChanged of the group that updated it run.
    bool wasUpdated() const { return updated_; }

protected:
    void sendValue() { host()->transferPinValue(blockPosition(), pinIndex_, rawSize(), rawData()); }

    RawValue<T> value_;
    bool updated_ = false;
};

template <class T, int32_t Direction, int32_t Datatype>
class MpControlPin : public MpControlPinBase<T, Datatype>
{
public:
    int32_t directionCode() const override { return Direction; }
    void sendInitialState() override { this->sendValue(); }

    // Output pins: a different value is stored and sent; an equal one sends
    // nothing (a float NaN always counts as different).
    MpControlPin& operator=(const T& v)
    {
        static_assert(Direction == DirectionOut, "only outputs are assigned by the module");
        if (this->value_.assign(v))
            this->sendValue();
        return *this;
    }
};

using IntInPin = MpControlPin<int32_t, DirectionIn, DatatypeInt>;
using IntOutPin = MpControlPin<int32_t, DirectionOut, DatatypeInt>;
using FloatInPin = MpControlPin<float, DirectionIn, DatatypeFloat>;
using FloatOutPin = MpControlPin<float, DirectionOut, DatatypeFloat>;
using BoolInPin = MpControlPin<bool, DirectionIn, DatatypeBool>;
using BoolOutPin = MpControlPin<bool, DirectionOut, DatatypeBool>;
using TextInPin = MpControlPin<std::u16string, DirectionIn, DatatypeText>;
using TextOutPin = MpControlPin<std::u16string, DirectionOut, DatatypeText>;

} // namespace mp
