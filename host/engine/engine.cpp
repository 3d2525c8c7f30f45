// The engine: turning a plan into running nodes (load, create, attach,
// connect, open, queue the first events, lay out the routes the blocks
// follow, reserve their rooms), and running them one block at a time.
// Nothing in a block allocates: what a burst brings beyond the rooms is
// dropped and counted.
#include "engine.h"

#include "engine_state.h"
#include "frame_clock.h"
#include "host_node.h"
#include "module_start.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace qv::engine
{

namespace
{

// ---- building ---------------------------------------------------------------

// Events a node may take in one block besides MIDI: values and stream
// states, a few per sample at most.
constexpr size_t kEventsPerFrame = 4;
constexpr size_t kSpareEvents = 256;
// Bytes of a message crossing a delayed edge, most of the time (a MIDI
// message, a control value); longer ones take more of the room.
constexpr size_t kDeferredBytesPerEvent = 16;
// Controllers a running patch may learn, on top of its own.
constexpr size_t kLearnedControllers = 64;
// Audio inputs changed within one block, at most, before the rest hold from its start.
constexpr size_t kReservedRefills = 256;

[[noreturn]] void fail(const Plan& plan, size_t node, const std::string& message)
{
    failAtNode(plan, node, message);
}

std::vector<TimedMessage<int64_t>> midiMessages(const Plan& plan, size_t n,
                                                const Services& services)
{
    const PatchNode& entry = plan.nodes[n].entry;
    std::vector<TimedMessage<double>> timed = entry.messages;
    if (!entry.midiFile.empty())
    {
        if (!services.readMidiFile)
            fail(plan, n, "this host reads no MIDI files (" + entry.midiFile + ")");
        try
        {
            for (auto& m : services.readMidiFile(entry.midiFile))
                timed.push_back(std::move(m));
        }
        catch (const std::exception& e)
        {
            fail(plan, n, e.what());
        }
    }
    std::vector<TimedMessage<int64_t>> messages;
    for (auto& m : timed)
        messages.push_back({std::llround(m.time * plan.sampleRate), std::move(m.bytes)});
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    return messages;
}

std::unique_ptr<MidiSource> openLiveMidi(const Plan& plan, size_t n, const Services& services)
{
    return services.openLiveMidi ? services.openLiveMidi(plan.nodes[n].entry) : nullptr;
}

// The most messages that fall within any stretch of one block's length
// (messages in frame order), wherever the blocks begin.
size_t largestBurst(const std::vector<TimedMessage<int64_t>>& messages, int32_t blockSize)
{
    size_t most = 0;
    for (size_t first = 0, last = 0; last < messages.size(); ++last)
    {
        while (messages[last].time - messages[first].time >= blockSize)
            ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

std::unique_ptr<ModuleInstance> makeInstance(EngineState& state, size_t n, const Services& services,
                                             std::map<std::string, ModuleLibrary*>& loaded,
                                             int64_t& longest, std::vector<SignalSource*>& signals)
{
    size_t& midiBurst = state.nodes[n].midiBurst;
    const Plan& plan = state.plan;
    const PlannedNode& node = plan.nodes[n];
    switch (node.kind)
    {
    case NodeKind::Host:
        return makeHostInstance(plan, n, services);
    case NodeKind::Signal:
    {
        auto sources = openSignals(plan, n, services);
        for (const auto& source : sources)
        {
            longest = std::max(longest, source->length().value_or(0));
            signals.push_back(source.get());
        }
        return makeSignalNode(std::move(sources), plan.blockSize);
    }
    case NodeKind::Midi:
    {
        if (auto live = openLiveMidi(plan, n, services))
        {
            midiBurst = live->mostPerBlock();
            return makeLiveMidiNode(std::move(live), plan.blockSize);
        }
        auto messages = midiMessages(plan, n, services);
        if (!messages.empty())
            longest = std::max(longest, messages.back().time + 1);
        midiBurst = largestBurst(messages, plan.blockSize);
        return makeMidiNode(std::move(messages), plan.blockSize);
    }
    case NodeKind::Module:
        break;
    }
    HostOptions options;
    options.blockSize = plan.blockSize;
    options.sampleRate = static_cast<float>(plan.sampleRate);
    options.recording = Recording::Sends;
    ModuleLibrary& library = libraryFor(state, n, services, loaded);
    try
    {
        return library.createModule(node.description, state.tables, options);
    }
    catch (const Error& e)
    {
        fail(plan, n, node.packName + " " + e.what());
    }
}

bool connected(const Plan& plan, PinRef ref)
{
    for (const auto& edge : plan.edges)
        if (edge.from == ref || edge.to == ref)
            return true;
    for (const auto& sink : plan.sinks)
        if (std::find(sink.channels.begin(), sink.channels.end(), ref) != sink.channels.end())
            return true;
    return false;
}

void openNode(EngineState& state, size_t n)
{
    const PlannedNode& node = state.plan.nodes[n];
    std::vector<uint8_t> wired(node.description.pins.size());
    for (const auto& pin : node.description.pins)
        wired[static_cast<size_t>(pin.index)] = connected(state.plan, {n, pin.index});
    try
    {
        openModule(*state.nodes[n].module, node.description, wired);
    }
    catch (const Error& e)
    {
        fail(state.plan, n, e.what());
    }
}

// As a host does when a patch starts: an audio input still until a
// connected output says otherwise, an unconnected one holding the patch's
// value or its default; the start event unless the patch asks for none; the
// control values.
void queueNodeFirstEvents(EngineState& state, size_t n)
{
    const PlannedNode& node = state.plan.nodes[n];
    const size_t pins = node.description.pins.size();
    std::vector<InputStart> inputs(pins, InputStart::Fed);
    std::vector<float> held(pins, 0.0f);
    for (const auto& pin : node.description.pins)
    {
        const auto index = static_cast<size_t>(pin.index);
        if (!pin.isInput || pin.type != PinType::Audio || connected(state.plan, {n, pin.index}))
            continue;
        inputs[index] = InputStart::Held;
        held[index] = static_cast<float>(pin.defaultNumber());
        for (const auto& [set, value] : node.audioValues)
            if (set == pin.index)
                held[index] = value;
    }
    std::vector<FirstValue> values;
    for (const auto& [pin, bytes] : node.initialValues)
        values.push_back({pin, bytes.data(), static_cast<int32_t>(bytes.size())});
    queueFirstEvents(*state.nodes[n].module, node.description,
                     {inputs, held, state.plan.start, values});
}

// Audio feeds, stream-state slots and send routes, from the plan's edges.
void layOutRoutes(EngineState& state)
{
    const Plan& plan = state.plan;
    std::map<std::pair<size_t, int32_t>, uint32_t> inputSlots;
    for (size_t n = 0; n < plan.nodes.size(); ++n)
        state.nodes[n].routes.resize(plan.nodes[n].description.pins.size());
    for (uint32_t e = 0; e < plan.edges.size(); ++e)
    {
        const Edge& edge = plan.edges[e];
        const auto key = std::make_pair(edge.to.node, edge.to.pin);
        if (!inputSlots.count(key))
        {
            inputSlots[key] = static_cast<uint32_t>(state.inputs.size());
            state.inputs.push_back({});
        }
        Target target{static_cast<uint32_t>(edge.to.node), edge.to.pin,  inputSlots[key], e,
                      edge.type == PinType::Midi,          edge.delayed, edge.voice};
        state.nodes[edge.from.node].routes[static_cast<size_t>(edge.from.pin)].targets.push_back(
            target);
        if (edge.type != PinType::Audio)
            continue;
        auto& feeds = state.nodes[edge.to.node].feeds;
        float* destination = state.nodes[edge.to.node].module->buffer(edge.to.pin);
        auto feed = std::find_if(feeds.begin(), feeds.end(),
                                 [&](const AudioFeed& f) { return f.destination == destination; });
        if (feed == feeds.end())
            feed = feeds.insert(feeds.end(), AudioFeed{destination, {}});
        feed->sources.push_back(state.nodes[edge.from.node].module->buffer(edge.from.pin));
    }
    state.edgeStreaming.assign(plan.edges.size(), 0);
}

// The run's length (frame_clock.h); a run that ends with its inputs then
// rings out: silence at least as long as the outputs must keep after them,
// until the ring-out's end.
void setRunLength(EngineState& state, int64_t inputsEnd)
{
    const Plan& plan = state.plan;
    state.length = runLength(plan.seconds, inputsEnd, plan.sampleRate);
    if (plan.seconds || inputsEnd <= 0)
        return;
    state.silenceFrames = std::llround(kSilenceSeconds * plan.sampleRate);
    state.ringOutEnd = inputsEnd + std::llround(plan.tail * plan.sampleRate);
    state.length = std::min(inputsEnd + state.silenceFrames, state.ringOutEnd);
}

bool takesMidi(const Plan& plan, size_t n)
{
    for (const auto& edge : plan.edges)
        if (edge.to.node == n && edge.type == PinType::Midi)
            return true;
    return false;
}

// Room for every node's events in one block, fixed before the first, from
// what the patch can bring in a block: its MIDI sources' bursts (a file's
// largest, a live port's room per cycle) and the values and stream states
// of its inputs. A voice takes at most two events per message (a made-up
// note-off and the note-on, or a message to every voice and its note's
// end); a MIDI module may make a few messages of each it takes. What a
// burst brings beyond this is dropped and counted (Engine::droppedEvents).
void reserveRooms(EngineState& state)
{
    size_t midi = 0;
    for (const RunningNode& node : state.nodes)
        midi += node.midiBurst;
    const size_t base = kEventsPerFrame * static_cast<size_t>(state.plan.blockSize) + kSpareEvents;
    for (size_t n = 0; n < state.nodes.size(); ++n)
    {
        RunningNode& node = state.nodes[n];
        const bool voiced = !state.voiceOfNode.empty() && state.voiceOfNode[n] >= 0;
        size_t room = base + node.midiBurst;
        if (takesMidi(state.plan, n))
            room += (voiced ? 2 : 4) * midi;
        node.module->reserveEvents(room);
    }
    const size_t crossing = base + 4 * midi;
    for (auto* list : {&state.deferred, &state.deferredNext})
        list->reserve(crossing);
    for (auto* list : {&state.deferredBytes, &state.deferredBytesNext, &state.scratch})
        list->reserve(crossing * kDeferredBytesPerEvent);
}

// ---- running a block ------------------------------------------------------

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
    const bool room = state.deferredNext.size() < state.deferredNext.capacity() &&
                      (isStream || state.deferredBytesNext.size() + item.data.size() <=
                                       state.deferredBytesNext.capacity());
    if (!room)
    {
        ++state.droppedEvents;
        return;
    }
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
            if (target.voice >= 0)
                continue; // the allocator's, below
            if (target.delayed)
                defer(state, target, item);
            else if (isValue)
                deliverValue(state, target, item.time, item.data);
            else
                deliverStream(state, target, item.time, item.streaming);
        }
        // What a module sends as the patch starts goes out at frame 0.
        if (isValue)
            for (const SinkInput& s : route.sinks)
                state.sinks[s.sink].sink->midi(
                    s.input, std::max<int64_t>(0, blockStart + item.time), item.data);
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
        setInputAt(state, {index, value.pin}, time, value.bytes.data(),
                   static_cast<int32_t>(value.bytes.size()));
    }
}

void publishSends(EngineState& state, size_t index, int32_t frames)
{
    RunningNode& node = state.nodes[index];
    // A patch without controllers leaves its MIDI untouched on the way out.
    const bool controlled = !state.controllers.empty() || state.learning;
    if (controlled && state.plan.nodes[index].kind == NodeKind::Midi)
        followControllers(state, index, frames);
    routeSends(state, node, state.position);
    if (state.allocator && state.plan.voices->from == index)
        routeToVoices(state, node, frames);
    if (state.observer && (node.log || state.observeAll))
        state.observer->sent(index, node.module->sent());
    node.module->clearSent();
}

void runNode(EngineState& state, size_t index, int32_t frames)
{
    queueTimedValues(state, index, frames);
    RunningNode& node = state.nodes[index];
    ModuleInstance& module = *node.module;
    if (skipsInRestingVoice(state, index))
    {
        module.skip(frames);
        return;
    }
    // A sleeping module is left alone until it has events again; its outputs
    // keep the still values it settled on. One that went to sleep while
    // taking its first events still has their sends to pass on.
    if (module.asleep() && !module.hasPendingEvents())
    {
        module.skip(frames);
        if (!module.sent().empty())
            publishSends(state, index, frames);
        else if (!state.controllers.empty() && state.plan.nodes[index].kind == NodeKind::Midi)
            smoothControllers(state, index, frames);
        return;
    }
    mixInputs(node, frames);
    module.process(frames);
    refillHeldInputs(state, index);
    publishSends(state, index, frames);
}

void feedSinks(EngineState& state, int32_t frames)
{
    for (auto& sink : state.sinks)
        sink.sink->audio(sink.channels.data(), sink.channels.size(), state.position, frames);
}

void runEngineBlock(EngineState& state, int32_t frames)
{
    deliverDeferred(state);
    if (state.allocator)
        deliverLateVoiceEvents(state, frames);
    for (size_t index : state.plan.order)
        runNode(state, index, frames);
    if (state.allocator)
    {
        state.allocator->endBlock(frames);
        restIdleVoices(state, frames);
    }
    if (state.position >= 0)
        feedSinks(state, frames);
    state.position += frames;
}

// A host runs a patch before anything is played. So the engine starts it a
// moment before frame 0: every node takes its first events (the start, the
// stream states, the first values) in a block of its own, in which no MIDI
// message, timed value or controller has sounded yet and a generator or a
// file is silent. A note, a gate or a change at frame 0 then reaches the
// modules as a change, as it would in a host. Nothing of that moment
// reaches the outputs; what is sent in it is stamped before frame 0. It is a
// whole block: a module that settles in it counts a block before it sleeps,
// as in any other, so its outputs hold their still values throughout.
void startPatch(EngineState& state)
{
    state.begun = true;
    const int32_t frames = state.plan.blockSize;
    for (RunningNode& node : state.nodes)
        node.module->startEarly(frames);
    state.position = -frames;
    runEngineBlock(state, frames);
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

std::unique_ptr<Engine> Engine::create(Plan plan, const Services& services)
{
    auto state = std::make_unique<EngineState>();
    state->plan = std::move(plan);
    const size_t count = state->plan.nodes.size();
    state->nodes.resize(count);
    std::map<std::string, ModuleLibrary*> loaded;
    int64_t longest = 0;
    std::vector<SignalSource*> signals;
    for (size_t n = 0; n < count; ++n)
    {
        state->nodes[n].module = makeInstance(*state, n, services, loaded, longest, signals);
        state->nodes[n].log = state->plan.nodes[n].entry.log;
        openNode(*state, n);
    }
    setRunLength(*state, longest);
    for (SignalSource* signal : signals)
        signal->setRenderLength(state->length);
    for (size_t n = 0; n < count; ++n)
        queueNodeFirstEvents(*state, n);
    // What an older module sends as it settles stays in sent() and is routed
    // with its first block.
    for (RunningNode& node : state->nodes)
        settleFirstEvents(*node.module);
    layOutRoutes(*state);
    for (const auto& notice : state->plan.notices)
        state->notices.push_back(notice);
    for (const auto& edge : state->plan.delayedEdges())
        state->notices.push_back("cycle: " + edge + " carries its signal one block late");
    // A controller of a voiced input moves it in every voice at once.
    const size_t copies = state->plan.voices ? state->plan.voices->nodes.size() : 1;
    state->refills.reserve(kReservedRefills * copies);
    layOutVoices(*state);
    reserveRooms(*state);
    state->runsAt.resize(count);
    for (size_t i = 0; i < state->plan.order.size(); ++i)
        state->runsAt[state->plan.order[i]] = i;
    state->controllers.reserve(state->plan.controllers.size() + kLearnedControllers);
    for (const auto& controller : state->plan.controllers)
        state->controllers.push_back({controller});
    std::unique_ptr<Engine> engine(new Engine(std::move(state)));
    for (const auto& sink : engine->plan().sinks)
    {
        if (!services.openSink)
            throw Error(Where{engine->plan().file},
                        "this host writes no outputs (" + sink.entry.file + ")");
        engine->addSink(services.openSink(sink, engine->plan()), sink.channels, sink.midi);
    }
    return engine;
}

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
    if (!state_->begun)
        startPatch(*state_);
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

size_t Engine::droppedEvents() const
{
    size_t dropped = state_->droppedEvents;
    for (const RunningNode& node : state_->nodes)
        dropped += node.module->droppedEvents();
    return dropped;
}

ModuleInstance& Engine::instance(size_t node)
{
    return *state_->nodes.at(node).module;
}

void Engine::setInput(PinRef input, const uint8_t* bytes, int32_t size)
{
    setInputOfEveryVoice(*state_, input, 0, bytes, size);
}

void Engine::learn(const PlannedController& pattern)
{
    state_->learning = pattern;
}

std::optional<PlannedController> Engine::takeLearned()
{
    return std::exchange(state_->learned, std::nullopt);
}

bool Engine::addController(const PlannedController& controller)
{
    if (state_->controllers.size() == state_->controllers.capacity())
        return false;
    state_->controllers.push_back({controller});
    return true;
}

} // namespace qv::engine
