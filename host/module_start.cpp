/*
 * Starts a module in three steps. openModule attaches audio buffers, reports which pins are
 * connected and opens the module. queueFirstEvents queues the first events at time 0, and
 * settleFirstEvents lets a module that settles at start take them in a block of no frames.
 * startModule runs the three in that order. DefaultFirstEvents builds the FirstEvents for an
 * unconnected module and owns the storage that its spans and value pointers refer to.
 */
#include "module_start.h"

#include "pin_values.h"

#include <algorithm>

namespace qv
{

namespace
{

// Reads a per-pin table, or returns otherwise for a negative pin or one past the end; e.g. values
// of size 3 and pin 5 gives otherwise.
template <typename T> T perPin(std::span<const T> values, int32_t pin, T otherwise)
{
    return pin >= 0 && static_cast<size_t>(pin) < values.size() ? values[static_cast<size_t>(pin)]
                                                                : otherwise;
}

InputStart inputStart(const FirstEvents& events, int32_t pin)
{
    return perPin(events.inputs, pin, InputStart::Fed);
}

bool isAudioInput(const PinDescription& pin)
{
    return pin.isInput && pin.type == PinType::Audio;
}

} // namespace

void openModule(ModuleInstance& module, const ModuleDescription& description,
                std::span<const uint8_t> connected, OpenFailure onFailure)
{
    for (const auto& pin : description.pins)
    {
        // Only audio pins get a buffer, and a non-zero result throws before open is ever reached.
        if (pin.type == PinType::Audio && module.attachAudio(pin.index) != 0)
            throw Error(description.id + " refused a buffer for pin " + pin.name +
                        " (its description does not match the library)");
        module.setConnected(pin.index, perPin<uint8_t>(connected, pin.index, 0) != 0);
    }
    if (module.open() != 0 && onFailure == OpenFailure::Stops)
        throw Error(description.id + " did not open");
}

void queueFirstEvents(ModuleInstance& module, const ModuleDescription& description,
                      const FirstEvents& events)
{
    for (const auto& pin : description.pins)
    {
        if (!isAudioInput(pin))
            continue;
        // Every audio input gets a stop event, and a Held one first has its whole block filled
        // with its held sample (0 when held is too short).
        if (inputStart(events, pin.index) == InputStart::Held)
        {
            float* buffer = module.buffer(pin.index);
            std::fill(buffer, buffer + module.blockSize(), perPin(events.held, pin.index, 0.0f));
        }
        module.streamStop(0, pin.index);
    }
    if (events.start)
        module.start(0);
    for (const auto& value : events.values)
        module.pinUpdate(0, value.pin, value.data, value.size);
    // Streaming inputs are started in a second pass, so their start events follow the start event
    // and every control value.
    for (const auto& pin : description.pins)
        if (isAudioInput(pin) && inputStart(events, pin.index) == InputStart::Streams)
            module.streamStart(0, pin.index);
}

bool settleFirstEvents(ModuleInstance& module)
{
    if (!module.settlesAtStart())
        return false;
    module.process(0);
    return true;
}

DefaultFirstEvents::DefaultFirstEvents(const ModuleDescription& description)
    : inputs_(description.pins.size(), InputStart::Fed), held_(description.pins.size(), 0.0f)
{
    bytes_.reserve(description.pins.size()); // values_ points into it
    for (const auto& pin : description.pins)
    {
        // Each pin index must be below the pin count, since inputs_ and held_ are sized by that
        // count and indexed directly.
        const auto index = static_cast<size_t>(pin.index);
        // Outputs and MIDI inputs keep the Fed default and get no first value.
        if (!pin.isInput || pin.type == PinType::Midi)
            continue;
        if (pin.type == PinType::Audio)
        {
            inputs_[index] = InputStart::Held;
            held_[index] = static_cast<float>(pin.defaultNumber());
            continue;
        }
        // A control input's default is encoded to bytes kept in bytes_, and its FirstValue points
        // at those bytes with their size.
        const auto& bytes = bytes_.emplace_back(encodeControlValue(pin, pin.defaultValue));
        values_.push_back({pin.index, bytes.data(), static_cast<int32_t>(bytes.size())});
    }
}

void startModule(ModuleInstance& module, const ModuleDescription& description,
                 std::span<const uint8_t> connected, const FirstEvents& events)
{
    openModule(module, description, connected);
    queueFirstEvents(module, description, events);
    settleFirstEvents(module);
}

} // namespace qv
