// A module that exists only for the tests: it reports what the frame does to
// it through its MIDI output, so tests observe everything through the host.
//
// Reports (first byte a tag, then little-endian int32 fields):
//   'H' control handler: pin, wasUpdated, rawSize, int pin value, float pin
//       bits, bool pin raw byte, text pin code units
//   'C' onPinsChanged:  updated mask (bit 0 int .. bit 3 text), streamChanged of
//       audio inputs A and B, streaming count
//   'A' adjustStreamingCount: increase, streaming count afterwards
//   'R' routine piece: start, count, updated mask
//   'M' onMidiInput: pin, size, then the message bytes
#pragma once

#include <mp/factory.h>
#include <mp/pins.h>

#include <cstring>
#include <vector>

namespace probe
{

enum Pin : int32_t
{
    InA = 0,
    InB = 1,
    Out = 2,
    IntIn = 3,
    FloatIn = 4,
    BoolIn = 5,
    TextIn = 6,
    MidiIn = 7,
    IntOut = 8,
    FloatOut = 9,
    BoolOut = 10,
    TextOut = 11,
    Report = 12,
    Out2 = 13,
    PinCount = 14,
};

// Commands given through IntIn, read in onPinsChanged.
enum Command : int32_t
{
    CommandNone = 0,
    CommandStopTwice = 1, // declare Out not streaming twice
    CommandAllowSleep = 2,
    CommandForbidSleep = 3,
};

class PROBE : public mp::MpBase
{
public:
    explicit PROBE(mp::IMpUnknown* host) : MpBase(host)
    {
        const auto control = static_cast<mp::PinEventHandler>(&PROBE::onControl);
        declarePin(InA, inA_);
        declarePin(InB, inB_);
        declarePin(Out, out_);
        declarePin(IntIn, intIn_, control);
        declarePin(FloatIn, floatIn_, control);
        declarePin(BoolIn, boolIn_, control);
        declarePin(TextIn, textIn_, control);
        declarePin(MidiIn, midiIn_);
        declarePin(IntOut, intOut_);
        declarePin(FloatOut, floatOut_);
        declarePin(BoolOut, boolOut_);
        declarePin(TextOut, textOut_);
        declarePin(Report, report_);
        declarePin(Out2, out2_);
    }

    void onPinsChanged() override
    {
        report('C', {updatedMask(), inA_.streamChanged(), inB_.streamChanged(), streamingCount_});
        const bool streaming = inA_.isStreamActive() || inB_.isStreamActive();
        out_.setStreamActive(streaming);
        if (intIn_.currentValue() == CommandStopTwice)
            out_.setStreamActive(false);
        selectProcessRoutine(&PROBE::traceRoutine);
        if (intIn_.currentValue() == CommandAllowSleep)
            allowSleep(true);
        if (intIn_.currentValue() == CommandForbidSleep)
            allowSleep(false);
        intOut_ = intIn_.currentValue();
        floatOut_ = floatIn_.currentValue();
        boolOut_ = boolIn_.currentValue();
        textOut_ = textIn_.currentValue();
    }

    void onMidiInput(int32_t pin, const uint8_t* data, int32_t size) override
    {
        uint8_t message[64] = {'M'};
        std::memcpy(message + 1, &pin, 4);
        std::memcpy(message + 5, &size, 4);
        const int32_t n = size < 55 ? size : 55;
        std::memcpy(message + 9, data, static_cast<size_t>(n));
        report_.sendMidi(message, 9 + n);
    }

    void adjustStreamingCount(bool increase) override
    {
        MpBase::adjustStreamingCount(increase);
        report('A', {increase, streamingCount_});
    }

private:
    void onControl(const mp::TimedEvent* event)
    {
        const mp::MpPinBase* pins[] = {&intIn_, &floatIn_, &boolIn_, &textIn_};
        const auto* pin = pins[event->pinIndex - IntIn];
        bool updated = false;
        int32_t rawSize = 0;
        if (pin == &intIn_)
            updated = intIn_.wasUpdated(), rawSize = intIn_.rawSize();
        else if (pin == &floatIn_)
            updated = floatIn_.wasUpdated(), rawSize = floatIn_.rawSize();
        else if (pin == &boolIn_)
            updated = boolIn_.wasUpdated(), rawSize = boolIn_.rawSize();
        else
            updated = textIn_.wasUpdated(), rawSize = textIn_.rawSize();
        int32_t floatBits;
        std::memcpy(&floatBits, floatIn_.rawData(), 4);
        const int32_t boolRaw = *static_cast<const uint8_t*>(boolIn_.rawData());
        report('H', {event->pinIndex, updated, rawSize, intIn_.currentValue(), floatBits, boolRaw,
                     static_cast<int32_t>(textIn_.currentValue().size())});
    }

    void traceRoutine(int32_t start, int32_t count)
    {
        const float* a = inA_.bufferStart();
        const float* b = inB_.bufferStart();
        float* out = out_.bufferStart();
        float* out2 = out2_.bufferStart();
        for (int32_t i = start; i < start + count; ++i)
        {
            if (out)
                out[i] = (a ? a[i] : 0.0f) + (b ? b[i] : 0.0f);
            if (out2)
                out2[i] = static_cast<float>(start);
        }
        report('R', {start, count, updatedMask()}, start);
    }

    int32_t updatedMask() const
    {
        return (intIn_.wasUpdated() ? 1 : 0) | (floatIn_.wasUpdated() ? 2 : 0) |
               (boolIn_.wasUpdated() ? 4 : 0) | (textIn_.wasUpdated() ? 8 : 0);
    }

    void report(char tag, std::initializer_list<int32_t> fields, int32_t time = -1)
    {
        uint8_t message[1 + 4 * 8] = {static_cast<uint8_t>(tag)};
        int32_t size = 1;
        for (int32_t f : fields)
        {
            std::memcpy(message + size, &f, 4);
            size += 4;
        }
        report_.sendMidi(message, size, time);
    }

    mp::AudioInPin inA_, inB_;
    mp::AudioOutPin out_, out2_;
    mp::IntInPin intIn_;
    mp::FloatInPin floatIn_;
    mp::BoolInPin boolIn_;
    mp::TextInPin textIn_;
    mp::MidiInPin midiIn_;
    mp::IntOutPin intOut_;
    mp::FloatOutPin floatOut_;
    mp::BoolOutPin boolOut_;
    mp::TextOutPin textOut_;
    mp::MidiOutPin report_;
};

// A bare GUI-side object: enough to fill the GUI creator of an identifier.
class PROBEGui final : public mp::IMpUnknown
{
public:
    explicit PROBEGui(mp::IMpUnknown*) {}
    int32_t MP_STDCALL queryInterface(const mp::MpGuid& iid, void** outObject) override
    {
        if (iid == mp::IID_IMpUnknown)
        {
            *outObject = this;
            addRef();
            return mp::ResultOk;
        }
        *outObject = nullptr;
        return mp::ResultNoSupport;
    }
    int32_t MP_STDCALL addRef() override { return ++refCount_; }
    int32_t MP_STDCALL release() override
    {
        if (--refCount_ == 0)
        {
            delete this;
            return 0;
        }
        return refCount_;
    }

private:
    ~PROBEGui() = default;
    int32_t refCount_ = 0;
};

} // namespace probe
