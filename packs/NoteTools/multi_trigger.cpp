// QVMIDIKEYMLTTRG6: six keys, each firing a note of its own on channels 1 to 6.
//
// Pins: 0 MidiIn; 1 Mode (0 trigger, 1 thru, other: silent); 2..7 Key1..Key6;
// 8..13 Note1..Note6; 14 NoteOnOut, 15 NoteOffOut.
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{
namespace
{

constexpr int kTriggers = 6;

} // namespace

class MultiTrigger : public mp::MpBase
{
public:
    explicit MultiTrigger(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, midiIn_);
        declarePin(1, mode_);
        for (int k = 0; k < kTriggers; ++k)
            declarePin(2 + k, keys_[k]);
        for (int k = 0; k < kTriggers; ++k)
            declarePin(8 + k, notes_[k]);
        declarePin(14, noteOnOut_);
        declarePin(15, noteOffOut_);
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
