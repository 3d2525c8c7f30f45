/*
 * Builds the host's own oscillator, VCA and mixer as HostNode subclasses, each made from a
 * description function that fixes its pin numbers. onValue takes control values as bytes and keeps
 * them in members. render fills frames [first, first + count) of the output buffer from the input
 * buffers. hostNodeDescription and hostNodeKinds read the kKinds table. makeHostNode is a separate
 * chain of names that also creates nodes made elsewhere, such as the sampler, which takes a Sound.
 */
#include "utility_nodes.h"

#include "nodes/nodes.h"
#include "value_bytes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::engine
{

namespace
{

// ---- oscillator -------------------------------------------------------------

enum class Wave
{
    Sine,
    Saw,
    Square,
    Triangle
};

ModuleDescription oscillatorDescription()
{
    ModuleDescription d;
    d.id = "oscillator";
    d.summary = "band-limited oscillator, 1 V/octave (0 V = 13.75 Hz, 5 V = 440 Hz), +/-5 V out";
    // The pitch default "0.5" is a sample value, so 5 V, which gives 13.75 x 2^5 = 440 Hz.
    d.pins = {describePin(0, "Pitch", true, PinType::Audio, "0.5", "1 V/octave, 5 V = 440 Hz"),
              describePin(1, "Waveform", true, PinType::Int, "0"),
              describePin(2, "Output", false, PinType::Audio, "0", "+/-5 V")};
    d.pins[1].labels = {{0, "Sine"}, {1, "Saw"}, {2, "Square"}, {3, "Triangle"}};
    d.pins[0].scale = PinScale::exponential("Hz", 5.0, 440.0, 2.0, 1.0); // 13.75 Hz x 2^V
    return d;
}

// The correction polyBLEP subtracts around a jump of 2 at phase 0 (t in
// cycles since the jump, dt the phase step per sample).
double polyBlep(double t, double dt)
{
    // Inside the sample just after the jump, x runs over [0, 1) and the correction over [-1, 0).
    // In the sample just before it, x runs over (-1, 0] and the correction over (0, 1]. Outside
    // both windows it is 0.
    if (t < dt)
    {
        const double x = t / dt;
        return x + x - x * x - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double x = (t - 1.0) / dt;
        return x * x + x + x + 1.0;
    }
    return 0.0;
}

class Oscillator final : public HostNode
{
public:
    Oscillator(float sampleRate, int32_t blockSize)
        : HostNode(oscillatorDescription(), blockSize), sampleRate_(sampleRate)
    {
    }

private:
    bool mayRest() const override { return false; } // it always makes sound
    void onValue(int32_t pin, const uint8_t* data, int32_t size) override
    {
        // Only the waveform pin is kept. Values are clamped, so 7 gives Triangle and -1 gives
        // Sine.
        const int32_t v = intOfBytes(data, static_cast<size_t>(size));
        if (pin == 1)
            wave_ = static_cast<Wave>(std::clamp(v, 0, 3));
    }
    void onPinsChanged(int32_t time) override { declareStreaming(time, 2, true); }

    void render(int32_t first, int32_t count) override
    {
        const float* pitch = pinBuffer(0);
        float* out = pinBuffer(2);
        for (int32_t i = first; i < first + count; ++i)
        {
            // 0 V = 13.75 Hz; a sample value s is 10 s volts.
            const double hz = 13.75 * std::exp2(10.0 * static_cast<double>(pitch[i]));
            // Caps the step at 0.45 of a cycle per sample (21600 Hz at 48000 Hz), which keeps the
            // step below half a cycle so the two polyBLEP windows cannot overlap.
            const double dt = std::min(hz / sampleRate_, 0.45);
            // Halving the +/-1 wave gives +/-0.5 samples, which is the described +/-5 V.
            out[i] = static_cast<float>(0.5 * next(dt));
        }
    }

    double next(double dt)
    {
        // Returns the shape at the phase before it advances. With dt at most 0.45, one subtraction
        // always brings the phase back below 1.
        const double t = phase_;
        phase_ += dt;
        if (phase_ >= 1.0)
            phase_ -= 1.0;
        switch (wave_)
        {
        case Wave::Sine:
            return std::sin(2.0 * std::numbers::pi * t);
        case Wave::Saw:
            return 2.0 * t - 1.0 - polyBlep(t, dt);
        case Wave::Square:
            return square(t, dt);
        case Wave::Triangle:
            break;
        }
        // A triangle is the integral of the band-limited square; the small
        // leak keeps the integral from drifting.
        triangle_ = 0.999 * triangle_ + 4.0 * dt * square(t, dt);
        return triangle_;
    }

    static double square(double t, double dt)
    {
        // half is the phase measured from the falling edge at 0.5. The first polyBlep smooths the
        // rise at phase 0 and the subtracted one smooths the fall.
        const double half = std::fmod(t + 0.5, 1.0);
        return (t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(half, dt);
    }

    double sampleRate_;
    Wave wave_ = Wave::Sine;
    double phase_ = 0.0;
    double triangle_ = 0.0;
};

// ---- VCA and mixer ----------------------------------------------------------

ModuleDescription vcaDescription()
{
    ModuleDescription d;
    d.id = "vca";
    d.summary = "multiplier: Output = Input x Gain (a gain of 1.0 is 10 V)";
    d.pins = {describePin(0, "Input", true, PinType::Audio, "0"),
              describePin(1, "Gain", true, PinType::Audio, "0", "0 .. 10 V is 0 .. 1"),
              describePin(2, "Output", false, PinType::Audio, "0")};
    d.pins[1].scale = PinScale::gain(10.0);
    return d;
}

class Vca final : public HostNode
{
public:
    explicit Vca(int32_t blockSize) : HostNode(vcaDescription(), blockSize) {}

private:
    // A sample-by-sample product: a gain sample of 1.0 (10 V) passes the input unchanged, and 0.5
    // halves it.
    void render(int32_t first, int32_t count) override
    {
        const float* in = pinBuffer(0);
        const float* gain = pinBuffer(1);
        float* out = pinBuffer(2);
        for (int32_t i = first; i < first + count; ++i)
            out[i] = in[i] * gain[i];
    }
};

constexpr int32_t kMixerInputs = 4;

ModuleDescription mixerDescription()
{
    static const char* const inputs[] = {"Input1", "Input2", "Input3", "Input4"};
    static const char* const gains[] = {"Gain1", "Gain2", "Gain3", "Gain4"};
    ModuleDescription d;
    d.id = "mixer";
    d.summary = "four inputs, each with a gain, summed";
    for (int32_t i = 0; i < kMixerInputs; ++i)
        d.pins.push_back(describePin(i, inputs[i], true, PinType::Audio, "0"));
    for (int32_t i = 0; i < kMixerInputs; ++i)
    {
        // Gains are pins 4 to 7, after the four inputs 0 to 3, and the output is pin 8. The
        // default of 1 matches gains_ before any value arrives.
        d.pins.push_back(describePin(kMixerInputs + i, gains[i], true, PinType::Float, "1",
                                     "-10 .. 10 (1 leaves the input as it is)"));
        d.pins.back().range = {-10.0, 10.0};
        d.pins.back().scale = PinScale::gain(1.0);
    }
    d.pins.push_back(describePin(2 * kMixerInputs, "Output", false, PinType::Audio, "0"));
    return d;
}

class Mixer final : public HostNode
{
public:
    explicit Mixer(int32_t blockSize) : HostNode(mixerDescription(), blockSize) {}

private:
    void onValue(int32_t pin, const uint8_t* data, int32_t size) override
    {
        // Values for any other pin are ignored, so the inputs, which are audio, never land in
        // gains_.
        if (pin >= kMixerInputs && pin < 2 * kMixerInputs)
            gains_[pin - kMixerInputs] = floatOfBytes(data, static_cast<size_t>(size));
    }
    void render(int32_t first, int32_t count) override
    {
        float* out = pinBuffer(2 * kMixerInputs);
        // The output is cleared first because each input is then added into it.
        std::fill(out + first, out + first + count, 0.0f);
        for (int32_t k = 0; k < kMixerInputs; ++k)
        {
            const float* in = pinBuffer(k);
            for (int32_t i = first; i < first + count; ++i)
                out[i] += gains_[k] * in[i];
        }
    }
    float gains_[kMixerInputs] = {1, 1, 1, 1};
};

} // namespace

namespace
{

// Every host node kind, in the order people are told them.
struct HostNodeKind
{
    const char* name;
    ModuleDescription (*describe)();
};

// The order of this table sets the order hostNodeKinds lists. Offset and attenuverter share one
// description.
constexpr HostNodeKind kKinds[] = {
    {"oscillator", oscillatorDescription}, {"vca", vcaDescription},
    {"mixer", mixerDescription},           {"pan", panDescription},
    {"sampler", samplerDescription},       {"follower", followerDescription},
    {"offset", offsetDescription},         {"attenuverter", offsetDescription},
};

} // namespace

std::optional<ModuleDescription> hostNodeDescription(const std::string& kind)
{
    for (const auto& k : kKinds)
        if (kind == k.name)
            return k.describe();
    return std::nullopt;
}

std::string hostNodeKinds()
{
    std::string list;
    // With one entry the list is just its name. With these eight it reads "oscillator, vca, ...,
    // offset or attenuverter".
    for (size_t i = 0; i < std::size(kKinds); ++i)
        list += (i == 0                       ? ""
                 : i + 1 == std::size(kKinds) ? " or "
                                              : ", ") +
                std::string(kKinds[i].name);
    return list;
}

// Unknown kinds give null. sound is used only by the sampler, and is moved into it.
std::unique_ptr<HostNode> makeHostNode(const std::string& kind, float sampleRate, int32_t blockSize,
                                       Sound sound)
{
    if (kind == "oscillator")
        return std::make_unique<Oscillator>(sampleRate, blockSize);
    if (kind == "vca")
        return std::make_unique<Vca>(blockSize);
    if (kind == "mixer")
        return std::make_unique<Mixer>(blockSize);
    if (kind == "pan")
        return makePan(blockSize);
    if (kind == "sampler")
        return makeSampler(std::move(sound), sampleRate, blockSize);
    if (kind == "follower")
        return makeFollower(sampleRate, blockSize);
    if (kind == "offset" || kind == "attenuverter")
        return makeOffset(blockSize);
    return nullptr;
}

} // namespace qv::engine
