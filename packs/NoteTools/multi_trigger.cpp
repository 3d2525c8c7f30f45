// QVMIDIKEYMLTTRG6: six keys, each firing a note of its own on channels 1 to 6.
//
// Mode: 0 trigger, 1 thru, other values silent.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{
namespace
{

namespace pin = pins::QVMIDIKEYMLTTRG6;
static_assert(pin::Key6 == pin::Key1 + 5 && pin::Note6 == pin::Note1 + 5);

constexpr int kTriggers = 6;

} // namespace

class MultiTrigger : public mp::MpBase
{
public:
    explicit MultiTrigger(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::Mode, mode_);
        for (int k = 0; k < kTriggers; ++k)
            declarePin(pin::Key1 + k, keys_[k]);
        for (int k = 0; k < kTriggers; ++k)
            declarePin(pin::Note1 + k, notes_[k]);
        declarePin(pin::NoteOnOut, noteOnOut_);
        declarePin(pin::NoteOffOut, noteOffOut_);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        if (mode_.currentValue() == 1)
            message.forward(noteOnOut_);
        if (mode_.currentValue() != 0)
            return;
        const uint8_t type = message.type();
        if (type != NoteOn && type != NoteOff)
            return;
        // Every key holding this note fires, in order; a velocity-0 note-on
        // stays a note-on.
        for (int k = 0; k < kTriggers; ++k)
        {
            if (message.data1() != keys_[k].currentValue())
                continue;
            const auto note = static_cast<uint8_t>(notes_[k].currentValue() & 0xFF);
            const auto status = static_cast<uint8_t>(type + k);
            sendMessage(type == NoteOn ? noteOnOut_ : noteOffOut_, status, note, message.data2());
        }
    }

private:
    mp::MidiInPin midiIn_;
    mp::IntInPin mode_;
    mp::IntInPin keys_[kTriggers];
    mp::IntInPin notes_[kTriggers];
    mp::MidiOutPin noteOnOut_, noteOffOut_;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::MultiTrigger);
