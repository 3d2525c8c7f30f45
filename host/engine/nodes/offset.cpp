// Scales and shifts any signal, as a modular's attenuverter and offset
// do: Output = Input x Scale + Offset, every sample, both modulatable.
#include "nodes.h"

namespace qv::engine
{

namespace
{

// The values must match the indices given to describePin in offsetDescription, since render
// fetches buffers by them.
enum Pin : int32_t
{
    kInput,
    kScale,
    kOffset,
    kOutput
};

class Offset final : public HostNode
{
public:
    // Holds no state of its own and overrides no onValue, so every input, set or modulated, is
    // read from its buffer each sample.
    explicit Offset(int32_t blockSize) : HostNode(offsetDescription(), blockSize) {}

private:
    // Nothing is clamped: a Scale sample of 1 (10 V) passes Input unchanged, -1 inverts it, and
    // 0.5 with an Offset of 0.1 turns 0.4 into 0.3.
    void render(int32_t first, int32_t count) override
    {
        const float* in = pinBuffer(kInput);
        const float* scale = pinBuffer(kScale);
        const float* offset = pinBuffer(kOffset);
        float* out = pinBuffer(kOutput);
        for (int32_t i = first; i < first + count; ++i)
            out[i] = in[i] * scale[i] + offset[i];
    }
};

} // namespace

ModuleDescription offsetDescription()
{
    ModuleDescription d;
    d.id = "offset";
    d.summary = "Output = Input x Scale + Offset (a Scale of 10 V is x1, -10 V inverts)";
    d.pins = {describePin(kInput, "Input", true, PinType::Audio, "0"),
              describePin(kScale, "Scale", true, PinType::Audio, "1", "10 V is x1, -10 V is x-1"),
              describePin(kOffset, "Offset", true, PinType::Audio, "0", "added, in volts"),
              describePin(kOutput, "Output", false, PinType::Audio, "0")};
    d.pins[kInput].isSignal = true;
    // With 10 V as x1, this range allows gains up to ten times either way.
    d.pins[kScale].range = std::make_pair(-100.0, 100.0);
    d.pins[kOffset].range = std::make_pair(-10.0, 10.0);
    return d;
}

std::unique_ptr<HostNode> makeOffset(int32_t blockSize)
{
    return std::make_unique<Offset>(blockSize);
}

} // namespace qv::engine
