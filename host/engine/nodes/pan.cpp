// Places a mono signal between two outputs with equal power: the sum of the
// squared gains is 1 at every position, so a sound keeps its loudness as it
// moves, and the centre is 3 dB down on each side.
#include "nodes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::engine
{

namespace
{

enum Pin : int32_t
{
    kInput,
    kPosition,
    kLeft,
    kRight
};

class Pan final : public HostNode
{
public:
    explicit Pan(int32_t blockSize) : HostNode(panDescription(), blockSize) {}

private:
    void render(int32_t first, int32_t count) override
    {
        const float* in = pinBuffer(kInput);
        const float* position = pinBuffer(kPosition);
        float* left = pinBuffer(kLeft);
        float* right = pinBuffer(kRight);
        for (int32_t i = first; i < first + count; ++i)
        {
            // -1 .. 1 becomes a quarter turn: cos and sin of it are the gains.
            const double p = std::clamp(static_cast<double>(position[i]), -1.0, 1.0);
            const double angle = (p + 1.0) * std::numbers::pi / 4.0;
            left[i] = static_cast<float>(in[i] * std::cos(angle));
            right[i] = static_cast<float>(in[i] * std::sin(angle));
        }
    }
};

} // namespace

ModuleDescription panDescription()
{
    ModuleDescription d;
    d.id = "pan";
    d.summary = "mono to stereo, equal power: Position -10 V is left, 0 V centre, +10 V right";
    d.pins = {describePin(kInput, "Input", true, PinType::Audio, "0"),
              describePin(kPosition, "Position", true, PinType::Audio, "0",
                          "-10 V left .. 0 V centre .. +10 V right"),
              describePin(kLeft, "Left", false, PinType::Audio, "0"),
              describePin(kRight, "Right", false, PinType::Audio, "0")};
    d.pins[kInput].isSignal = true;
    d.pins[kPosition].range = std::make_pair(-10.0, 10.0);
    return d;
}

std::unique_ptr<HostNode> makePan(int32_t blockSize)
{
    return std::make_unique<Pan>(blockSize);
}

} // namespace qv::engine
