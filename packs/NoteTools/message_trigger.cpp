// QVMIDIEVNTMSGTRG: builds one 3-byte message from four int pins and sends
// it on every update of Trigger, or after every pin update with SendOnChange 1.
//
// Pins: 0 Channel, 1 Status, 2 Data1, 3 Data2 (int in); 4 MidiOut;
// 5 Trigger, 6 SendOnChange (int in).
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{

class MessageTrigger : public mp::MpBase
{
public:
    explicit MessageTrigger(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, channel_);
        declarePin(1, status_);
        declarePin(2, data1_);
        declarePin(3, data2_);
        declarePin(4, midiOut_);
        declarePin(5, trigger_);
        declarePin(6, sendOnChange_);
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
