// QVMIDIEVNTMSGTRG: builds one 3-byte message from four int pins and sends
// it on every update of Trigger, or after every pin update with SendOnChange 1.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{

namespace pin = pins::QVMIDIEVNTMSGTRG;

class MessageTrigger : public mp::MpBase
{
public:
    explicit MessageTrigger(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::Channel, channel_);
        declarePin(pin::Status, status_);
        declarePin(pin::Data1, data1_);
        declarePin(pin::Data2, data2_);
        declarePin(pin::MidiOut, midiOut_);
        declarePin(pin::Trigger, trigger_);
        declarePin(pin::SendOnChange, sendOnChange_);
    }

    // Trigger's value does not matter, only its update.
    void onPinsChanged() override
    {
        if (!trigger_.wasUpdated() && sendOnChange_.currentValue() != 1)
            return;
        const auto status = static_cast<uint8_t>(static_cast<uint32_t>(status_.currentValue()) +
                                                 static_cast<uint32_t>(channel_.currentValue()));
        sendMessage(midiOut_, status, static_cast<uint8_t>(data1_.currentValue() & 0xFF),
                    static_cast<uint8_t>(data2_.currentValue() & 0xFF));
    }

private:
    mp::IntInPin channel_, status_, data1_, data2_;
    mp::MidiOutPin midiOut_;
    mp::IntInPin trigger_, sendOnChange_;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::MessageTrigger);
