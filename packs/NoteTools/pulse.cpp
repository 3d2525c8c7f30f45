// QVMIDITOPULSE: a 10-sample pulse for every MIDI message, whatever it is.
//
// PulseOut is smoothed audio, written directly.
#include "pulse.h"
#include "NoteTools_pins.h"
#include "midi.h"
#include "modules.h"

#include <limits>

namespace note_tools
{
namespace
{

namespace pin = pins::QVMIDITOPULSE;

class QVMIDITOPULSE : public mp::MpBase
{
public:
    explicit QVMIDITOPULSE(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::PulseOut, pulseOut_);
    }

    int32_t MP_STDCALL open() override
    {
        pulseOut_.transitionSamples = 0.0f;
        pulseOut_.rate = std::numeric_limits<float>::infinity();
        allowSleep(false);
        selectProcessRoutine(&QVMIDITOPULSE::pulseRoutine);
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

} // namespace

mp::IMpUnknown* createQVMIDITOPULSE(mp::IMpUnknown* host)
{
    return mp::createModule<QVMIDITOPULSE>(host);
}

} // namespace note_tools
