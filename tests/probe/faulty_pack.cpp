// A test-only pack of modules with one fault each, for the validator's own
// tests: each must be caught by its check, with a seed that repeats it.
//
// Pins of every module: 0 In (audio in), 1 Out (audio out), 2 MidiIn.
#include <mp/module_class.h>
#include <mp/pins.h>

#include <cmath>
#include <memory>

namespace
{

enum class Fault
{
    WritesPastEnd, // writes one sample past the frames it was given
    Allocates,     // allocates on the heap in its process routine
    NanForFinite,  // gives NaN for finite input above 0.5
    CrashesOnByte, // crashes on a MIDI message holding the byte F5
};

template <Fault F> class FaultyProbe : public mp::MpBase
{
public:
    explicit FaultyProbe(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, in_);
        declarePin(1, out_);
        declarePin(2, midiIn_);
    }

    void onPinsChanged() override
    {
        out_.setStreamActive(in_.isStreamActive());
        selectProcessRoutine(&FaultyProbe::copyRoutine);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        for (int32_t i = 0; F == Fault::CrashesOnByte && i < size; ++i)
            if (data[i] == 0xF5)
                __builtin_trap(); // SIGILL, which sanitizers leave alone
    }

private:
    void copyRoutine(int32_t start, int32_t count)
    {
        const float* in = in_.bufferStart() + start;
        float* out = out_.bufferStart() + start;
        for (int32_t i = 0; i < count; ++i)
            out[i] = F == Fault::NanForFinite && in[i] > 0.5f ? std::nanf("") : in[i];
        if (F == Fault::WritesPastEnd)
            out[count] = 0.25f;
        if (F == Fault::Allocates)
            scratch_ = std::make_unique<float[]>(static_cast<size_t>(count));
    }

    mp::AudioInPin in_;
    mp::AudioOutPin out_;
    mp::MidiInPin midiIn_;
    std::unique_ptr<float[]> scratch_;
};

using PROBEPASTEND = FaultyProbe<Fault::WritesPastEnd>;
using PROBEALLOC = FaultyProbe<Fault::Allocates>;
using PROBENAN = FaultyProbe<Fault::NanForFinite>;
using PROBECRASH = FaultyProbe<Fault::CrashesOnByte>;
const mp::Registry registry{
    mp::dsp<PROBEPASTEND>(u"PROBEPASTEND"), mp::dsp<PROBEALLOC>(u"PROBEALLOC"),
    mp::dsp<PROBENAN>(u"PROBENAN"),
    mp::dsp<PROBENAN>(u"PROBENANKNOWN"), // described with its fault as known
    mp::dsp<PROBECRASH>(u"PROBECRASH"),
};

} // namespace
