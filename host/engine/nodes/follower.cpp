// Follows the level of a signal and opens a gate while it is loud, so a
// gate from a drum loop or a voice is one node. The level rises towards
// each louder peak with the attack time and falls with the release time
// (each the time to cover 63 % of the way, as an RC circuit's). The gate
// opens when the level passes the threshold and closes only when it falls
// below half of it (6 dB lower), so a level hovering at the threshold does
// not chatter.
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
    kInput,
    kAttack,
    kRelease,
    kThreshold,
    kLevel,
    kGate
};

class Follower final : public HostNode
{
public:
    Follower(float sampleRate, int32_t blockSize)
        : HostNode(followerDescription(), blockSize), sampleRate_(sampleRate)
    {
        const auto& pins = description().pins;
        attack_ = coefficient(static_cast<float>(pins[kAttack].defaultNumber()));
        release_ = coefficient(static_cast<float>(pins[kRelease].defaultNumber()));
        threshold_ = static_cast<float>(pins[kThreshold].defaultNumber());
    }

private:
    // Its level still moves after the input falls still.
    bool mayRest() const override { return false; }
    void onPinsChanged(int32_t time) override
    {
        declareStreaming(time, kLevel, true);
        declareStreaming(time, kGate, true);
    }
    void onValue(int32_t pin, const uint8_t* data, int32_t size) override
    {
        const float v = floatOfBytes(data, static_cast<size_t>(size));
        if (pin == kAttack)
            attack_ = coefficient(v);
        else if (pin == kRelease)
            release_ = coefficient(v);
        else if (pin == kThreshold)
            threshold_ = std::max(v, 0.0f);
    }

    // The share of the remaining way covered in one sample: all of it for
    // a time of 0, which follows each sample at once.
    float coefficient(float seconds) const
    {
        const double samples = static_cast<double>(seconds) * static_cast<double>(sampleRate_);
        return samples > 0 ? static_cast<float>(1.0 - std::exp(-1.0 / samples)) : 1.0f;
    }

    void render(int32_t first, int32_t count) override
    {
        const float* in = pinBuffer(kInput);
        float* level = pinBuffer(kLevel);
        float* gate = pinBuffer(kGate);
        for (int32_t i = first; i < first + count; ++i)
        {
            // A sample that is no number would hold the level for good.
            const float x = std::isfinite(in[i]) ? std::fabs(in[i]) : 0.0f;
            level_ += (x - level_) * (x > level_ ? attack_ : release_);
            if (!open_ && level_ > threshold_)
                open_ = true;
            else if (open_ && level_ < 0.5f * threshold_)
                open_ = false;
            level[i] = level_;
            gate[i] = open_ ? kGateHigh : 0.0f;
        }
    }

    float sampleRate_;
    float attack_ = 0, release_ = 0, threshold_ = 0;
    float level_ = 0;
    bool open_ = false;
};

} // namespace

ModuleDescription followerDescription()
{
    ModuleDescription d;
    d.id = "follower";
    d.summary = "envelope follower: Level of the input, and a Gate (10 V) while it is above "
                "Threshold (closing 6 dB below it)";
    d.pins = {describePin(kInput, "Input", true, PinType::Audio, "0"),
              describePin(kAttack, "Attack", true, PinType::Float, "0.005", "seconds to rise 63 %"),
              describePin(kRelease, "Release", true, PinType::Float, "0.1", "seconds to fall 63 %"),
              describePin(kThreshold, "Threshold", true, PinType::Float, "0.1",
                          "level that opens the gate (1.0 = full scale)"),
              describePin(kLevel, "Level", false, PinType::Audio, "0", "1.0 (10 V) = full scale"),
              describePin(kGate, "Gate", false, PinType::Audio, "0", "0 or 10 V")};
    d.pins[kInput].isSignal = true;
    d.pins[kAttack].range = std::make_pair(0.0, 10.0);
    d.pins[kRelease].range = std::make_pair(0.0, 30.0);
    d.pins[kThreshold].range = std::make_pair(0.0, 1.0);
    // Times typed as "5ms", the threshold as "-20dB" (1 is full scale).
    d.pins[kAttack].unit = d.pins[kRelease].unit = "s";
    d.pins[kThreshold].scale = PinScale::gain(1.0);
    d.pins[kLevel].isControlVoltage = true;
    d.pins[kGate].isControlVoltage = true;
    return d;
}

std::unique_ptr<HostNode> makeFollower(float sampleRate, int32_t blockSize)
{
    return std::make_unique<Follower>(sampleRate, blockSize);
}

} // namespace qv::engine
