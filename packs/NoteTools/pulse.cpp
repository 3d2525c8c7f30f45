// QVMIDITOPULSE: a 10-sample pulse for every MIDI message, whatever it is.
//
// Pins: 0 MidiIn; 1 PulseOut (smoothed audio out, written directly).
#include "midi.h"
#include "modules.h"

#include <limits>

namespace note_tools
{
namespace
{

constexpr int32_t kPulseSamples = 10;

class QVMIDITOPULSE : public mp::MpBase
{
public:
    explicit QVMIDITOPULSE(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, midiIn_);
        declarePin(1, pulseOut_);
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
    void onMidiInput(int32_t, const uint8_t*, int32_t) override { pulseCounter_ = kPulseSamples; }

private:
    void pulseRoutine(int32_t startIndex, int32_t frameCount)
    {
        float* out = pulseOut_.bufferStart();
        for (int32_t i = startIndex; i < startIndex + frameCount; ++i)
        {
            if (pulseCounter_ > 0)
            {
                out[i] = 1.0f;
                --pulseCounter_;
            }
            else
            {
                out[i] = 0.0f;
            }
        }
    }

    mp::MidiInPin midiIn_;
    mp::SmartAudioPin pulseOut_;
    int32_t pulseCounter_ = 0;
};

} // namespace

mp::IMpUnknown* createQVMIDITOPULSE(mp::IMpUnknown* host)
{
    return mp::createModule<QVMIDITOPULSE>(host);
}

} // namespace note_tools
