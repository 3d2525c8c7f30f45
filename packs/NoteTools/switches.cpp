// QVMIDISW12, QVMIDISW13, QVMIDISW21, QVMIDISW31: MIDI selector switches,
// one input to one of two or three outputs, or one of two or three inputs to
// one output. When Select is updated they can send All Notes Off.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{
namespace
{

// One layout serves the four switches: the three settings, the MIDI inputs,
// then the outputs.
namespace layout = pins::QVMIDISW31;
constexpr int32_t kFirstMidiPin = layout::MidiInA;
namespace sw12 = pins::QVMIDISW12;
namespace sw13 = pins::QVMIDISW13;
namespace sw21 = pins::QVMIDISW21;
static_assert(sw12::Select == layout::Select && sw13::Select == layout::Select &&
              sw21::Select == layout::Select && sw12::SendAllNotesOff == layout::SendAllNotesOff &&
              sw13::SendAllNotesOff == layout::SendAllNotesOff &&
              sw21::SendAllNotesOff == layout::SendAllNotesOff &&
              sw12::AllNotesOffChannel == layout::AllNotesOffChannel &&
              sw13::AllNotesOffChannel == layout::AllNotesOffChannel &&
              sw21::AllNotesOffChannel == layout::AllNotesOffChannel);
static_assert(sw12::MidiIn == kFirstMidiPin && sw12::MidiOutB == kFirstMidiPin + 2 &&
              sw13::MidiIn == kFirstMidiPin && sw13::MidiOutC == kFirstMidiPin + 3 &&
              sw21::MidiInA == kFirstMidiPin && sw21::MidiOut == kFirstMidiPin + 2 &&
              layout::MidiOut == kFirstMidiPin + 3);

// Inputs messages come in on and outputs they leave on. One of the two
// counts is 1.
template <int Inputs, int Outputs> class MidiSwitch : public mp::MpBase
{
    static_assert(Inputs == 1 || Outputs == 1);
    static constexpr bool kSplitting = Inputs == 1;

public:
    explicit MidiSwitch(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(layout::Select, select_);
        declarePin(layout::SendAllNotesOff, sendAllNotesOff_);
        declarePin(layout::AllNotesOffChannel, allNotesOffChannel_);
        for (int i = 0; i < Inputs; ++i)
            declarePin(kFirstMidiPin + i, inputs_[i]);
        for (int o = 0; o < Outputs; ++o)
            declarePin(kFirstMidiPin + Inputs + o, outputs_[o]);
    }

    // Every kind of message is switched, system messages included.
    void onMidiInput(int32_t pinIndex, const uint8_t* data, int32_t size) override
    {
        const int32_t selected = select_.currentValue();
        const MidiMessage message(data, size);
        if constexpr (kSplitting)
        {
            if (selected >= 0 && selected < Outputs)
                message.forward(outputs_[selected]);
        }
        else
        {
            if (selected >= 0 && selected < Inputs && pinIndex == kFirstMidiPin + selected)
                message.forward(outputs_[0]);
        }
    }

    // An update of Select counts as a change even to the same value.
    void onPinsChanged() override
    {
        if (!select_.wasUpdated() || sendAllNotesOff_.currentValue() != 1)
            return;
        const int32_t selected = select_.currentValue();
        if constexpr (kSplitting)
        {
            if (selected < 0 || selected >= Outputs)
                return;
            for (int o = 0; o < Outputs; ++o)
                if (o != selected)
                    sendBurst(outputs_[o]);
        }
        else
        {
            sendBurst(outputs_[0]);
        }
    }

private:
    // All Notes Off on every channel (0), on one channel (1..16), or none.
    void sendBurst(mp::MidiOutPin& out)
    {
        const int32_t channel = allNotesOffChannel_.currentValue();
        if (channel == 0)
        {
            for (int c = 0; c < 16; ++c)
                sendMessage(out, static_cast<uint8_t>(ControlChange + c), kAllNotesOff, 0);
        }
        else if (channel >= 1 && channel <= 16)
        {
            sendMessage(out, static_cast<uint8_t>(ControlChange + channel - 1), kAllNotesOff, 0);
        }
    }

    mp::IntInPin select_, sendAllNotesOff_, allNotesOffChannel_;
    mp::MidiInPin inputs_[Inputs];
    mp::MidiOutPin outputs_[Outputs];
};

} // namespace

class Switch1To2 : public MidiSwitch<1, 2>
{
    using MidiSwitch::MidiSwitch;
};
class Switch1To3 : public MidiSwitch<1, 3>
{
    using MidiSwitch::MidiSwitch;
};
class Switch2To1 : public MidiSwitch<2, 1>
{
    using MidiSwitch::MidiSwitch;
};
class Switch3To1 : public MidiSwitch<3, 1>
{
    using MidiSwitch::MidiSwitch;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::Switch1To2);
MP_MODULE_CLASS(note_tools::Switch1To3);
MP_MODULE_CLASS(note_tools::Switch2To1);
MP_MODULE_CLASS(note_tools::Switch3To1);
