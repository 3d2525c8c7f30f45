// QVMIDITOCV and QVMIDIVALTOVOLT: held notes to gate, pitch and velocity
// signals. The highest held note sounds; the channel is ignored.
//
// The three outputs are smoothed audio.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{
namespace
{

// Both modules have QVMIDITOCV's pins.
namespace pin = pins::QVMIDITOCV;
// ValueToVolts reuses QVMIDITOCV's pin ids, so the build fails if the two layouts ever differ.
static_assert(pins::QVMIDIVALTOVOLT::kLayout == pin::kLayout);

using Scaling = float (*)(int32_t);

// Note 69 is 5 V, one semitone 1/12 V; velocity 127 is full scale.
float notePitch(int32_t n)
{
    // The sum is done in double and then narrowed: note 81 gives 0.5 + 12 × 0.008333334 ≈ 0.6, one
    // octave above note 69.
    return static_cast<float>(0.5 + (n - 69) * static_cast<double>(0.008333334f));
}
float noteVelocity(int32_t v)
{
    // Velocity 64 gives about 0.504 and velocity 0 gives 0.
    return static_cast<float>(v * static_cast<double>(0.007874016f));
}
// One note number or velocity step per volt.
float valueVolts(int32_t n)
{
    // Note 60 gives 6.0.
    return static_cast<float>(n * 0.1);
}

// The two scalings are template arguments, so both modules share all the MIDI handling.
template <Scaling Pitch, Scaling Velocity> class MidiToSignal : public mp::MpBase
{
public:
    explicit MidiToSignal(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::GateOut, gateOut_);
        declarePin(pin::PitchOut, pitchOut_);
        declarePin(pin::VelocityOut, velocityOut_);
    }

    int32_t MP_STDCALL open() override
    {
        for (mp::SmartAudioPin* pin : {&gateOut_, &pitchOut_, &velocityOut_})
            pin->transitionSamples = 0.0f; // every change is a jump
        // The module stays awake until cvRoutine has run and reported whether it may sleep.
        allowSleep(false);
        selectProcessRoutine(&MidiToSignal::cvRoutine);
        return mp::ResultOk;
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        // A first data byte above 127 is dropped before any type check, which keeps every
        // noteVelocities_ index in 0..127.
        if (!message.namesNote())
            return;
        const uint8_t type = message.typeWithZeroVelocityOff();
        const uint8_t note = message.data1();
        // After this clears everything, the NoteOff and NoteOn branches are skipped, so pitch and
        // velocity keep their last values while the gate drops.
        if (type == ControlChange && note == kAllNotesOff)
        {
            gate_ = 0.0f;
            held_.reset();
            for (int32_t& v : noteVelocities_)
                v = 0;
        }
        if (type == NoteOff)
        {
            held_.reset(note);
            gate_ = 0.0f;
            // With 60 and 64 held, releasing 64 makes note 60 sound again, at the velocity stored
            // for 60.
            if (const int32_t highest = held_.highest(); highest >= 0) // the highest held note wins
            {
                gate_ = 1.0f;
                pitch_ = Pitch(highest);
                velocity_ = Velocity(noteVelocities_[highest]);
            }
        }
        // A new note always takes over, even one below the held notes, because velocity-0 note-ons
        // already arrive here as NoteOff.
        if (type == NoteOn)
        {
            held_.set(note);
            noteVelocities_[note] = message.data2();
            gate_ = 1.0f;
            pitch_ = Pitch(note);
            velocity_ = Velocity(message.data2());
        }
        // Every note-naming message, of any type, writes all three outputs again, even when
        // nothing changed.
        gateOut_.setValue(gate_);
        pitchOut_.setValue(pitch_);
        velocityOut_.setValue(velocity_);
    }

private:
    void cvRoutine(int32_t startIndex, int32_t frameCount)
    {
        // Any of the three generate calls can clear this flag.
        bool canSleep = true;
        gateOut_.generate(startIndex, frameCount, &canSleep);
        pitchOut_.generate(startIndex, frameCount, &canSleep);
        velocityOut_.generate(startIndex, frameCount, &canSleep);
        allowSleep(canSleep);
    }

    mp::MidiInPin midiIn_;
    mp::SmartAudioPin gateOut_, pitchOut_, velocityOut_;
    float gate_ = 0.0f, pitch_ = 0.0f, velocity_ = 0.0f;
    NoteSet held_;
    // This holds each note's last note-on velocity, which is read when a release falls back to a
    // still-held note.
    int32_t noteVelocities_[128] = {};
};

} // namespace

class MidiToCv : public MidiToSignal<notePitch, noteVelocity>
{
    using MidiToSignal::MidiToSignal;
};

class ValueToVolts : public MidiToSignal<valueVolts, valueVolts>
{
    using MidiToSignal::MidiToSignal;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::MidiToCv);
MP_MODULE_CLASS(note_tools::ValueToVolts);
