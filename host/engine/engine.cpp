#include "engine.h"

#include "engine_state.h"

#include <algorithm>
#include <cmath>

namespace qv::engine
{

Engine::Engine(std::unique_ptr<EngineState> state) : state_(std::move(state)) {}

Engine::~Engine() = default;

const Plan& Engine::plan() const
{
    return state_->plan;
}

int64_t Engine::length() const
{
    return state_->length;
}

int64_t Engine::position() const
{
    return state_->position;
}

void Engine::addSink(std::unique_ptr<Sink> sink, std::vector<PinRef> channels,
                     std::vector<PinRef> midi)
{
    RunningSink running{std::move(sink), {}};
    for (const PinRef& ref : channels)
        running.channels.push_back(state_->nodes.at(ref.node).module->buffer(ref.pin));
    const auto index = static_cast<uint32_t>(state_->sinks.size());
    for (uint32_t i = 0; i < midi.size(); ++i)
        state_->nodes.at(midi[i].node)
            .routes.at(static_cast<size_t>(midi[i].pin))
            .sinks.push_back({index, i});
    state_->sinks.push_back(std::move(running));
}

void Engine::setObserver(SendObserver* observer, bool everyNode)
{
    state_->observer = observer;
    state_->observeAll = everyNode;
}

namespace
{
// While ringing out, a sound in an output moves the end to the silence
// after it (never past the ring-out's end).
void ringOut(EngineState& state, int64_t blockStart, int32_t frames)
{
    int32_t lastSound = -1;
    for (const auto& sink : state.sinks)
        for (const float* channel : sink.channels)
            for (int32_t t = frames - 1; channel && t > lastSound; --t)
                if (!(std::fabs(channel[t]) < kSilentLevel)) // NaN sounds too
                {
                    lastSound = t;
                    break;
                }
    if (lastSound >= 0)
        state.length =
            std::max(state.length,
                     std::min(state.ringOutEnd, blockStart + lastSound + 1 + state.silenceFrames));
}
} // namespace

void Engine::runBlock(int32_t frames)
{
    frames = std::clamp(frames, 1, state_->plan.blockSize);
    const int64_t blockStart = state_->position;
    runEngineBlock(*state_, frames);
    if (state_->ringOutEnd > 0)
        ringOut(*state_, blockStart, frames);
}

void Engine::run()
{
    while (state_->position < state_->length) // read again: a ring-out grows it
        runBlock(static_cast<int32_t>(
            std::min<int64_t>(state_->plan.blockSize, state_->length - state_->position)));
    finish();
}

void Engine::finish()
{
    if (state_->finished)
        return;
    state_->finished = true;
    for (auto& sink : state_->sinks)
        sink.sink->finish();
}

const std::vector<std::string>& Engine::notices() const
{
    return state_->notices;
}

ModuleInstance& Engine::instance(size_t node)
{
    return *state_->nodes.at(node).module;
}

} // namespace qv::engine
