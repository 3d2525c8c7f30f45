// QVMIDITOPULSE: a 10-sample pulse for every MIDI message, whatever it is.
//
// PulseOut is smoothed audio, written directly.
#include "pulse.h"
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{

namespace pin = pins::QVMIDITOPULSE;

class MessagePulse : public mp::MpBase
{
public:
    explicit MessagePulse(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::PulseOut, pulseOut_);
    }

    int32_t MP_STDCALL open() override
    {
        pulseOut_.transitionSamples = 0.0f;
        allowSleep(false);
        selectProcessRoutine(&MessagePulse::pulseRoutine);
        return mp::ResultOk;
    }

    // A message during a pulse restarts the count.
    void onMidiInput(int32_t, const uint8_t*, int32_t) override { pulse_.start(); }

private:
    void pulseRoutine(int32_t startIndex, int32_t frameCount)
    {
        pulse_.write(pulseOut_.bufferStart(), startIndex, frameCount);
    }

    mp::MidiInPin midiIn_;
    mp::SmartAudioPin pulseOut_;
    PulseCounter pulse_;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::MessagePulse);
