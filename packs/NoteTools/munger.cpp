// QVMIDIMUNGER: rewrites every message: the type and channel can be forced,
// and both data bytes are mapped linearly from an input range to an output
// range (extrapolating, not limited to 0..127).
#include "NoteTools_pins.h"
#include "midi.h"
#include "wide_math.h"

#include <mp/module_class.h>

#include <cstdint>

namespace note_tools
{
namespace
{

namespace pin = pins::QVMIDIMUNGER;
// The ranges' four pins each (data 1 low, high, data 2 low, high) are runs.
static_assert(pin::Data2InHigh == pin::Data1InLow + 3 && pin::Data2OutHigh == pin::Data1OutLow + 3);

uint64_t magnitude(int64_t v)
{
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// (value - inLow) · (outHigh - outLow) / (inHigh - inLow) + outLow, product
// before the division, truncating toward zero, low 8 bits kept. The pin
// values are 32-bit, so the factors need 34 bits and the product up to 67;
// only the low bits of the quotient matter, and they are exact. An empty
// input range gives outLow instead of dividing by zero.
uint8_t mapData(int64_t value, int64_t inLow, int64_t inHigh, int64_t outLow, int64_t outHigh)
{
    const int64_t span = inHigh - inLow;
    if (span == 0)
        return static_cast<uint8_t>(outLow);
    const int64_t a = value - inLow, b = outHigh - outLow;
    const uint64_t q = quotientLow64(multiply(magnitude(a), magnitude(b)), magnitude(span));
    const bool negative = ((a < 0) != (b < 0)) != (span < 0); // q = 0 needs no sign
    const uint64_t scaled = negative ? 0 - q : q;
    return static_cast<uint8_t>(scaled + static_cast<uint64_t>(outLow));
}

} // namespace

class Munger : public mp::MpBase
{
public:
    explicit Munger(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::MidiOut, midiOut_);
        for (int i = 0; i < 4; ++i)
            declarePin(pin::Data1InLow + i, inRange_[i]);
        declarePin(pin::Channel, channel_);
        declarePin(pin::Status, status_);
        for (int i = 0; i < 4; ++i)
            declarePin(pin::Data1OutLow + i, outRange_[i]);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        const int32_t status = status_.currentValue();
        const int32_t channel = channel_.currentValue();
        const uint32_t type = status != 0 ? static_cast<uint32_t>(status) : message.type();
        const uint32_t ch = channel != 0 ? static_cast<uint32_t>(channel) - 1 : message.channel();
        const auto d1 =
            mapData(message.data1(), inRange_[0].currentValue(), inRange_[1].currentValue(),
                    outRange_[0].currentValue(), outRange_[1].currentValue());
        const auto d2 =
            mapData(message.data2(), inRange_[2].currentValue(), inRange_[3].currentValue(),
                    outRange_[2].currentValue(), outRange_[3].currentValue());
        sendMessage(midiOut_, static_cast<uint8_t>(type + ch), d1, d2);
    }

private:
    mp::MidiInPin midiIn_;
    mp::MidiOutPin midiOut_;
    mp::IntInPin inRange_[4]; // Data1InLow, Data1InHigh, Data2InLow, Data2InHigh
    mp::IntInPin channel_, status_;
    mp::IntInPin outRange_[4]; // Data1OutLow, Data1OutHigh, Data2OutLow, Data2OutHigh
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::Munger);
