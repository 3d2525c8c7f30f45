// QVPRGCHGTOPULSE: every program change (or Trigger update) flips a bool
// output and starts a 10-sample pulse. The GUI side copies the flipped state
// to a second panel value.
#include "NoteTools_pins.h"
#include "midi.h"
#include "pulse.h"

#include <mp/gui.h>
#include <mp/module_class.h>

namespace note_tools
{

namespace pin = pins::QVPRGCHGTOPULSE;

// PulseOut is smoothed audio, written directly; any update of Trigger is
// an event.
class ProgramChangePulse : public mp::MpBase
{
public:
    explicit ProgramChangePulse(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::ToggleOut, toggleOut_);
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::PulseOut, pulseOut_);
        declarePin(pin::Trigger, trigger_);
    }

    int32_t MP_STDCALL open() override
    {
        pulseOut_.transitionSamples = 0.0f;
        allowSleep(false);
        selectProcessRoutine(&ProgramChangePulse::pulseRoutine);
        return mp::ResultOk;
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        if (MidiMessage(data, size).type() == ProgramChange)
            event();
    }

    void onPinsChanged() override
    {
        if (trigger_.wasUpdated())
            event();
    }

private:
    void event()
    {
        toggleOut_ = !toggleOut_.currentValue();
        pulse_.start();
    }

    void pulseRoutine(int32_t startIndex, int32_t frameCount)
    {
        pulse_.write(pulseOut_.bufferStart(), startIndex, frameCount);
    }

    mp::BoolOutPin toggleOut_;
    mp::MidiInPin midiIn_;
    mp::SmartAudioPin pulseOut_;
    mp::IntInPin trigger_;
    PulseCounter pulse_;
};

class ProgramChangePulseGui : public mp::MpGuiBase
{
public:
    explicit ProgramChangePulseGui(mp::IMpUnknown* host) : MpGuiBase(host)
    {
        stateIn_.initialize(this, pin::gui::StateIn,
                            mp::guiCallback(&ProgramChangePulseGui::onStateIn));
        stateOut_.initialize(this, pin::gui::StateOut,
                             mp::guiCallback(&ProgramChangePulseGui::nothing));
    }

private:
    void onStateIn() { stateOut_ = stateIn_.currentValue(); }
    void nothing() {}

    mp::GuiBoolPin stateIn_, stateOut_;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::ProgramChangePulse);
MP_GUI_CLASS(note_tools::ProgramChangePulseGui);
