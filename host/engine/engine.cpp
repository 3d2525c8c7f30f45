// The engine's face and its block: one block of a running patch. Nothing in
// a block allocates while the reserved storage suffices; growth happens in
// keepHeadroom, between blocks.
#include "engine.h"

#include "engine_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::engine
{

namespace
{

void mixInputs(RunningNode& node, int32_t frames)
{
    const auto n = static_cast<size_t>(frames);
    for (auto& feed : node.feeds)
    {
        std::memcpy(feed.destination, feed.sources[0], n * sizeof(float));
        for (size_t s = 1; s < feed.sources.size(); ++s)
        {
            const float* source = feed.sources[s];
            for (size_t i = 0; i < n; ++i)
                feed.destination[i] += source[i];
        }
    }
}

// An input streams while any connection into it streams. A still output
// declares itself still again whenever its value changes, and the input must
// hear that to read the new value; a streaming input reads every sample, so
// it hears only the change to streaming.
void deliverStream(EngineState& state, const Target& target, int32_t time, bool streaming)
{
    auto& edge = state.edgeStreaming[target.edge];
    auto& input = state.inputs[target.input];
    const bool before = input.streamingSources > 0;
    if (edge != (streaming ? 1 : 0))
        input.streamingSources += streaming ? 1 : -1;
    edge = streaming ? 1 : 0;
    const bool after = input.streamingSources > 0;
    ModuleInstance& module = *state.nodes[target.node].module;
    if (!after)
        module.streamStop(time, target.pin);
    else if (!before)
        module.streamStart(time, target.pin);
}

void deliverValue(EngineState& state, const Target& target, int32_t time,
                  const std::vector<uint8_t>& bytes)
{
    ModuleInstance& module = *state.nodes[target.node].module;
    if (target.midi)
        module.midi(time, target.pin, bytes);
    else
        module.pinUpdate(time, target.pin, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void defer(EngineState& state, const Target& target, const SentItem& item)
{
    const bool isStream = item.kind == SentItem::Kind::Streaming;
    const auto offset = static_cast<uint32_t>(state.deferredBytesNext.size());
    if (!isStream)
        state.deferredBytesNext.insert(state.deferredBytesNext.end(), item.data.begin(),
                                       item.data.end());
    state.deferredNext.push_back(Deferred{target, item.time, isStream, item.streaming, offset,
                                          static_cast<uint32_t>(isStream ? 0 : item.data.size())});
}

void routeSends(EngineState& state, RunningNode& node, int64_t blockStart)
{
    for (const SentItem& item : node.module->sent())
    {
        const bool isValue = item.kind == SentItem::Kind::Value;
        if (!isValue && item.kind != SentItem::Kind::Streaming)
            continue;
        if (item.pin < 0 || static_cast<size_t>(item.pin) >= node.routes.size())
            continue;
        const Route& route = node.routes[static_cast<size_t>(item.pin)];
        for (const Target& target : route.targets)
        {
            if (target.delayed)
                defer(state, target, item);
            else if (isValue)
                deliverValue(state, target, item.time, item.data);
            else
                deliverStream(state, target, item.time, item.streaming);
        }
        if (isValue)
            for (const SinkInput& s : route.sinks)
                state.sinks[s.sink].sink->midi(s.input, blockStart + item.time, item.data);
    }
}

// What crossed a delayed edge in the last block arrives now, at its sample.
void deliverDeferred(EngineState& state)
{
    std::swap(state.deferred, state.deferredNext);
    std::swap(state.deferredBytes, state.deferredBytesNext);
    state.deferredNext.clear();
    state.deferredBytesNext.clear();
    for (const Deferred& d : state.deferred)
    {
        if (d.isStream)
        {
            deliverStream(state, d.target, d.time, d.streaming);
            continue;
        }
        const uint8_t* bytes = state.deferredBytes.data() + d.offset;
        state.scratch.assign(bytes, bytes + d.size);
        deliverValue(state, d.target, d.time, state.scratch);
    }
}

// The patch's later control values that fall into this block, at their samples.
void queueTimedValues(EngineState& state, size_t index, int32_t frames)
{
    RunningNode& node = state.nodes[index];
    const auto& timed = state.plan.nodes[index].timedValues;
    for (; node.nextTimed < timed.size(); ++node.nextTimed)
    {
        const auto& value = timed[node.nextTimed];
        if (value.time >= state.position + frames)
            break;
        const auto time = static_cast<int32_t>(std::max<int64_t>(0, value.time - state.position));
        node.module->pinUpdate(time, value.pin, value.bytes.data(),
                               static_cast<int32_t>(value.bytes.size()));
    }
}

void publishSends(EngineState& state, size_t index)
{
    RunningNode& node = state.nodes[index];
    routeSends(state, node, state.position);
    if (state.observer && (node.log || state.observeAll))
        state.observer->sent(index, node.module->sent());
    node.module->clearSent();
}

void runNode(EngineState& state, size_t index, int32_t frames)
{
    queueTimedValues(state, index, frames);
    RunningNode& node = state.nodes[index];
    ModuleInstance& module = *node.module;
    // A sleeping module is left alone until it has events again; its outputs
    // keep the still values it settled on. One that went to sleep while
    // taking its first events still has their sends to pass on.
    if (module.asleep() && !module.hasPendingEvents())
    {
        module.skip(frames);
        if (!module.sent().empty())
            publishSends(state, index);
        return;
    }
    mixInputs(node, frames);
    module.process(frames);
    publishSends(state, index);
}

void feedSinks(EngineState& state, int32_t frames)
{
    for (auto& sink : state.sinks)
        sink.sink->audio(sink.channels.data(), sink.channels.size(), state.position, frames);
}

// Between blocks: room for twice the busiest block so far, reported when it
// had to grow, so the next such burst finds its storage ready.
void keepHeadroom(EngineState& state)
{
    for (size_t n = 0; n < state.nodes.size(); ++n)
        if (state.nodes[n].module->keepHeadroom())
            state.notices.push_back("node \"" + state.plan.nodes[n].entry.name +
                                    "\": a burst of events outgrew its storage; it grew");
    const size_t events = state.deferred.size();
    const size_t bytes = state.deferredBytes.size();
    if (state.deferredNext.capacity() < 2 * events ||
        state.deferredBytesNext.capacity() < 2 * bytes)
    {
        for (auto* list : {&state.deferred, &state.deferredNext})
            list->reserve(2 * events);
        for (auto* list : {&state.deferredBytes, &state.deferredBytesNext, &state.scratch})
            list->reserve(2 * bytes);
        state.notices.push_back("events across delayed edges outgrew their storage; it grew");
    }
}

void runEngineBlock(EngineState& state, int32_t frames)
{
    deliverDeferred(state);
    for (size_t index : state.plan.order)
        runNode(state, index, frames);
    feedSinks(state, frames);
    state.position += frames;
    keepHeadroom(state);
}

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
