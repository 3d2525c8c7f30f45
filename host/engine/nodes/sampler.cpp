// Plays a sound from its start each time the gate rises, as a drum
// machine's voice does. Pitch is 1 V/octave around the recording's own
// pitch, and sets the playing speed (an octave up plays twice as fast, so
// half as long); it also corrects a recording made at another rate, so the
// sound is never resampled ahead of time. Level is taken when the gate
// rises, as a velocity is. One-shot, the sound plays to its end whatever
// the gate does; looped, it repeats while the gate is held and fades out
// over a few milliseconds when it falls, which keeps the cut from clicking.
#include "nodes.h"

#include "value_bytes.h"

#include <algorithm>
#include <cmath>

namespace qv::engine
{

namespace
{

enum Pin : int32_t
{
    kGate,
    kPitch,
    kLevel,
    kFile,
    kLoop,
    kOutput
};

constexpr double kLoopFadeSeconds = 0.005;

class Sampler final : public HostNode
{
public:
    Sampler(Sound sound, float sampleRate, int32_t blockSize)
        : HostNode(samplerDescription(), blockSize), sound_(std::move(sound)),
          rateRatio_(sound_.rate / sampleRate),
          fadeFrames_(std::max(1, static_cast<int32_t>(std::lround(kLoopFadeSeconds * sampleRate))))
    {
    }

private:
    // It rests only when silent: a gate falling still must not cut a hit.
    bool mayRest() const override { return !playing_; }
    void onPinsChanged(int32_t time) override { declareStreaming(time, kOutput, true); }
    void onValue(int32_t pin, const uint8_t* data, int32_t size) override
    {
        if (pin == kLoop)
            loop_ = boolOfBytes(data, static_cast<size_t>(size));
    }

    void render(int32_t first, int32_t count) override
    {
        const float* gate = pinBuffer(kGate);
        const float* pitch = pinBuffer(kPitch);
        const float* level = pinBuffer(kLevel);
        float* out = pinBuffer(kOutput);
        for (int32_t i = first; i < first + count; ++i)
        {
            followGate(gate[i], level[i]);
            out[i] = playing_ ? next(pitch[i]) : 0.0f;
        }
    }

    void followGate(float gate, float level)
    {
        if (!high_ && gate > kGateRise)
        {
            high_ = true;
            playing_ = !sound_.samples.empty();
            position_ = 0;
            gain_ = level;
            fadeLeft_ = fadeFrames_;
        }
        else if (high_ && gate < kGateFall)
            high_ = false;
    }

    // The sound at the play position (linear between samples), then a step
    // on by the speed the pitch gives: a sample value s is 10 s volts.
    float next(float pitch)
    {
        const auto& s = sound_.samples;
        const auto at = static_cast<size_t>(position_);
        const double within = position_ - static_cast<double>(at);
        const float after = at + 1 < s.size() ? s[at + 1] : (loop_ ? s[0] : 0.0f);
        const double value = s[at] + within * (after - s[at]);
        const double fade = static_cast<double>(fadeLeft_) / fadeFrames_;
        const double out = value * gain_ * fade;
        position_ += rateRatio_ * std::exp2(10.0 * static_cast<double>(pitch));
        if (loop_ && !high_)
            --fadeLeft_;
        const auto length = static_cast<double>(s.size());
        if (!(position_ < length)) // the end, or a pitch that was no number
            position_ = loop_ && std::isfinite(position_) ? std::fmod(position_, length) : 0.0;
        playing_ = fadeLeft_ > 0 && (loop_ || position_ > 0);
        return static_cast<float>(out);
    }

    Sound sound_;
    double rateRatio_;    // recording frames per patch frame at the original pitch
    int32_t fadeFrames_;  // a loop's fade-out
    double position_ = 0; // in recording frames
    double gain_ = 1;
    int32_t fadeLeft_ = 0; // frames of the fade still to play
    bool high_ = false;
    bool playing_ = false;
    bool loop_ = false;
};

} // namespace

ModuleDescription samplerDescription()
{
    ModuleDescription d;
    d.id = "sampler";
    d.summary = "plays File from its start on each rising Gate; Pitch 1 V/octave (0 V = as "
                "recorded), Level taken at the rise (10 V = as recorded); one-shot or Loop";
    d.pins = {
        describePin(kGate, "Gate", true, PinType::Audio, "0", "rises above 1 V"),
        describePin(kPitch, "Pitch", true, PinType::Audio, "0", "1 V/octave, 0 V = as recorded"),
        describePin(kLevel, "Level", true, PinType::Audio, "1", "10 V = as recorded"),
        describePin(kFile, "File", true, PinType::Text, "",
                    "sound file, read when the patch starts (mixed to mono)"),
        describePin(kLoop, "Loop", true, PinType::Bool, "false", "repeat while the gate is held"),
        describePin(kOutput, "Output", false, PinType::Audio, "0")};
    d.pins[kGate].isSignal = true;
    d.pins[kPitch].range = std::make_pair(-50.0, 50.0);
    d.pins[kLevel].range = std::make_pair(0.0, 10.0);
    return d;
}

std::unique_ptr<HostNode> makeSampler(Sound sound, float sampleRate, int32_t blockSize)
{
    return std::make_unique<Sampler>(std::move(sound), sampleRate, blockSize);
}

} // namespace qv::engine
