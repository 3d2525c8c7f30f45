// QVMIDINOTERETRIG01: every note-on preceded by a note-off of its note.
// QVMIDINOTERETRIG02: a key arms a fixed note, an audio trigger sounds it.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{

namespace retrig01 = pins::QVMIDINOTERETRIG01;
namespace retrig02 = pins::QVMIDINOTERETRIG02;

class NoteRetrigger : public mp::MpBase
{
public:
    explicit NoteRetrigger(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(retrig01::MidiIn, midiIn_);
        declarePin(retrig01::MidiOut, midiOut_);
    }

    // Only note-ons pass, each after a channel-1 note-off carrying its velocity.
    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        if (message.type() != NoteOn)
            return;
        sendMessage(midiOut_, NoteOff, message.data1(), message.data2());
        message.forward(midiOut_);
    }

private:
    mp::MidiInPin midiIn_;
    mp::MidiOutPin midiOut_;
};

class ArmedNoteTrigger : public mp::MpBase
{
public:
    explicit ArmedNoteTrigger(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(retrig02::MidiIn, midiIn_);
        declarePin(retrig02::Mode, mode_);
        declarePin(retrig02::Key, key_);
        declarePin(retrig02::OutNote, outNote_);
        declarePin(retrig02::Channel, channel_);
        declarePin(retrig02::TriggerIn, triggerIn_);
        declarePin(retrig02::NoteOnOut, noteOnOut_);
        declarePin(retrig02::NoteOffOut, noteOffOut_);
        declarePin(retrig02::AllNotesOffOut, allNotesOffOut_);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        lastVelocity_ = message.data2();
        if (mode_.currentValue() == 1)
            message.forward(noteOnOut_);
        if (mode_.currentValue() != 0 || message.data1() != key_.currentValue())
            return;
        if (message.type() == NoteOn)
            sendMessage(allNotesOffOut_, status(ControlChange), kAllNotesOff, 0);
        else if (message.type() == NoteOff)
            sendMessage(noteOffOut_, status(NoteOff), outNote(), lastVelocity_);
    }

    // TriggerIn settling at exactly 1.0 sounds the note.
    void onPinsChanged() override
    {
        if (triggerIn_.streamChanged() && triggerIn_.currentValue() == 1.0f)
            sendMessage(noteOnOut_, status(NoteOn), outNote(), lastVelocity_);
    }

private:
    // Status bytes are the low 8 bits of type + Channel, so a channel outside
    // 0..15 changes the type.
    uint8_t status(uint8_t type) const
    {
        return static_cast<uint8_t>(static_cast<uint32_t>(type) +
                                    static_cast<uint32_t>(channel_.currentValue()));
    }
    uint8_t outNote() const { return static_cast<uint8_t>(outNote_.currentValue() & 0xFF); }

    mp::MidiInPin midiIn_;
    mp::IntInPin mode_, key_, outNote_, channel_;
    mp::AudioInPin triggerIn_;
    mp::MidiOutPin noteOnOut_, noteOffOut_, allNotesOffOut_;
    uint8_t lastVelocity_ = 0;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::NoteRetrigger);
MP_MODULE_CLASS(note_tools::ArmedNoteTrigger);
