// QVMIDIFILTERPLUS: messages inside a channel range, two data ranges and a
// chosen type go to PassOut, all others to RejectOut.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{

namespace pin = pins::QVMIDIFILTERPLUS;

class RangeFilter : public mp::MpBase
{
public:
    explicit RangeFilter(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::Mode, mode_);
        for (int i = 0; i < 6; ++i)
            declarePin(pin::ChannelLow + i, limits_[i]);
        declarePin(pin::PassOut, passOut_);
        declarePin(pin::RejectOut, rejectOut_);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        const int32_t mode = mode_.currentValue();
        if (mode < 0 || mode > 7)
            return; // goes nowhere
        auto within = [this](int32_t value, int low) {
            return limits_[low].currentValue() <= value && value <= limits_[low + 1].currentValue();
        };
        // Modes 1..7 pass note-off .. pitch bend; 0 passes any type.
        const bool typeMatches = mode == 0 || message.type() == 0x80 + 0x10 * (mode - 1);
        // Program change and channel pressure have one data byte.
        const bool oneDataByte = mode == 5 || mode == 6;
        const bool passes = typeMatches && within(message.channel(), 0) &&
                            within(message.data1(), 2) &&
                            (oneDataByte || within(message.data2(), 4));
        message.forward(passes ? passOut_ : rejectOut_);
    }

private:
    mp::MidiInPin midiIn_;
    mp::IntInPin mode_;
    mp::IntInPin limits_[6]; // ChannelLow, ChannelHigh, Data1Low, Data1High, Data2Low, Data2High
    mp::MidiOutPin passOut_, rejectOut_;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::RangeFilter);
