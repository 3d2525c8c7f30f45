// Inputs set while a patch runs, between or within blocks: values typed or
// timed, and the MIDI controllers that move them. Runs on the engine's
// block thread; allocates nothing (a learned controller and a refill use
// room reserved at start).
#include "controllers.h"
#include "engine_state.h"
#include "input_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::engine
{

// As a host sets an input nothing feeds: a control input takes the value; an
// audio input holds the sample from time on (what its buffer holds before
// time stays) and hears that it is still, so that it reads the new value.
void setInputAt(EngineState& state, PinRef ref, int32_t time, const uint8_t* bytes, int32_t size)
{
    ModuleInstance& module = *state.nodes[ref.node].module;
    const auto& pin = state.plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
    if (pin.type != PinType::Audio)
    {
        module.pinUpdate(time, ref.pin, bytes, size);
        return;
    }
    float sample = 0;
    std::memcpy(&sample, bytes, sizeof sample);
    float* buffer = module.buffer(ref.pin);
    // Without room to remember the refill, the value holds from the block's start.
    const bool remembered = time == 0 || state.refills.size() < state.refills.capacity();
    std::fill(buffer + (remembered ? time : 0), buffer + module.blockSize(), sample);
    if (time > 0 && remembered)
        state.refills.push_back({ref, sample});
    module.streamStop(time, ref.pin);
}

// After a node ran: its inputs changed within the block hold their value
// throughout, for the blocks to come.
void refillHeldInputs(EngineState& state, size_t index)
{
    for (size_t r = 0; r < state.refills.size();)
    {
        const Refill refill = state.refills[r];
        if (refill.input.node != index)
        {
            ++r;
            continue;
        }
        ModuleInstance& module = *state.nodes[index].module;
        float* buffer = module.buffer(refill.input.pin);
        std::fill(buffer, buffer + module.blockSize(), refill.value);
        state.refills[r] = state.refills.back();
        state.refills.pop_back();
    }
}

namespace
{

// A learned controller's input may belong to a node that ran before its
// source in this block: its move then counts from the next block's start.
void moveInput(EngineState& state, const PlannedController& c, int32_t time, double position)
{
    if (state.runsAt[c.target.node] < state.runsAt[c.source])
        time = 0;
    const auto& pin =
        state.plan.nodes[c.target.node].description.pins[static_cast<size_t>(c.target.pin)];
    uint8_t bytes[4];
    const int32_t size = numberBytes(pin, controllerValue(c, position), bytes);
    setInputOfEveryVoice(state, c.target, time, bytes, size);
}

void learnFrom(EngineState& state, size_t source, const ControllerMessage& message)
{
    if (!state.learning || state.controllers.size() == state.controllers.capacity())
        return;
    PlannedController c = *state.learning;
    c.source = source;
    c.kind = message.kind;
    c.number = message.number;
    c.channel = message.channel;
    state.controllers.push_back({c});
    state.learned = c;
    state.learning.reset();
}

} // namespace

// A smoothed controller moves a block's share of the way (a one-pole
// follower of its time constant) at each block's start.
void smoothControllers(EngineState& state, size_t source, int32_t frames)
{
    for (RunningController& running : state.controllers)
    {
        const PlannedController& c = running.controller;
        if (c.source != source || running.position < 0 || running.position == running.goal)
            continue;
        const double share = 1 - std::exp(-frames / (c.smoothing * state.plan.sampleRate));
        running.position += (running.goal - running.position) * share;
        if (std::fabs(running.goal - running.position) < 1e-5)
            running.position = running.goal;
        moveInput(state, c, 0, running.position);
    }
}

// The controller messages a MIDI source sent this block move their inputs
// at their samples (the first message of a smoothed one too: it has no
// earlier position to glide from).
void followControllers(EngineState& state, size_t source, int32_t frames)
{
    for (const SentItem& item : state.nodes[source].module->sent())
    {
        if (item.kind != SentItem::Kind::Value)
            continue;
        const auto message = readControllerMessage(item.data.data(), item.data.size());
        if (!message)
            continue;
        learnFrom(state, source, *message);
        for (RunningController& running : state.controllers)
        {
            if (running.controller.source != source || !moves(running.controller, *message))
                continue;
            running.goal = message->position;
            if (running.controller.smoothing > 0 && running.position >= 0)
                continue;
            running.position = message->position;
            moveInput(state, running.controller, item.time, running.position);
        }
    }
    smoothControllers(state, source, frames);
}

} // namespace qv::engine
