// Turning a plan into running nodes: load, create, attach, connect, open,
// queue the first events, and lay out the routes the blocks follow.
#include "engine_state.h"

#include "frame_clock.h"
#include "module_start.h"
#include "utility_nodes.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace qv::engine
{

namespace
{

// Capacity reserved in create for the deferred event lists, so runBlock can fill them up to this
// many entries without allocating.
constexpr size_t kReservedDeferred = 256;
// Capacity reserved for the bytes those deferred events carry and for the scratch buffer.
constexpr size_t kReservedDeferredBytes = 4096;

// Every error raised while building names the patch file and the node's name. Because fail is
// noreturn, a catch that ends in fail needs no return after it.
[[noreturn]] void fail(const Plan& plan, size_t node, const std::string& message)
{
    throw Error(Where{plan.file, plan.nodes[node].entry.name}, message);
}

// Tried in order: a live source the caller plays, then a generator the text names, then the
// caller's file reader. An exception from the reader becomes an Error tied to this node.
std::unique_ptr<SignalSource> openSignal(const Plan& plan, size_t n, const Services& services)
{
    if (services.openLiveSignal)
        if (auto live = services.openLiveSignal(plan.nodes[n].entry))
            return live;
    const std::string& text = plan.nodes[n].entry.signal;
    if (auto generator = makeGenerator(text, plan.sampleRate))
        return generator;
    // A text that is no generator can only come from the caller's reader, so without one the node
    // cannot be made.
    if (!services.openSignal)
        fail(plan, n, "\"" + text + "\" is no generator, and this host reads no sound files");
    try
    {
        return services.openSignal(text, plan.sampleRate);
    }
    catch (const std::exception& e)
    {
        fail(plan, n, e.what());
    }
}

// Gathers the node's inline messages and then its MIDI file's messages, turns their times from
// seconds into frames, and orders them by frame.
std::vector<TimedMessage<int64_t>> midiMessages(const Plan& plan, size_t n,
                                                const Services& services)
{
    const PatchNode& entry = plan.nodes[n].entry;
    // A copy, because the entry is const and its messages move into the result below.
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
    // The stable sort keeps messages that land on one frame in the order gathered: inline messages
    // before the file's, and each group in its own order.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    return messages;
}

std::unique_ptr<MidiSource> openLiveMidi(const Plan& plan, size_t n, const Services& services)
{
    // Null when there is no live hook or the hook returns null for this node. The caller then
    // falls back to the inline and file messages.
    return services.openLiveMidi ? services.openLiveMidi(plan.nodes[n].entry) : nullptr;
}

// One library per pack, shared by its nodes.
ModuleLibrary& libraryFor(EngineState& state, size_t n, const Services& services,
                          std::map<std::string, ModuleLibrary*>& loaded)
{
    // Packs are keyed by library file. The first node of a pack loads it and owns it in its
    // RunningNode; later nodes of that pack reuse the pointer kept in loaded.
    const PlannedNode& node = state.plan.nodes[n];
    if (auto it = loaded.find(node.libraryFile); it != loaded.end())
        return *it->second;
    const auto path = (std::filesystem::path(services.pluginDir) / node.libraryFile).string();
    try
    {
        state.nodes[n].library = ModuleLibrary::load(path);
    }
    catch (const Error& e)
    {
        fail(state.plan, n, "cannot load pack " + node.packName + ": " + e.what());
    }
    // A non-owning pointer; the library belongs to node n's entry in state.nodes.
    loaded[node.libraryFile] = state.nodes[n].library.get();
    return *state.nodes[n].library;
}

// Builds node n by kind; only Module nodes need a pack. longest collects the frame after the last
// finite input, and signals collects the signal sources so create can tell them the run length
// once it is known.
std::unique_ptr<ModuleInstance> makeInstance(EngineState& state, size_t n, const Services& services,
                                             std::map<std::string, ModuleLibrary*>& loaded,
                                             int64_t& longest, std::vector<SignalSource*>& signals)
{
    const Plan& plan = state.plan;
    const PlannedNode& node = plan.nodes[n];
    switch (node.kind)
    {
    case NodeKind::Host:
        return makeHostNode(node.entry.host, static_cast<float>(plan.sampleRate), plan.blockSize);
    case NodeKind::Signal:
    {
        auto source = openSignal(plan, n, services);
        // A source of unknown length counts as 0 and does not extend the run. A 2 s file at 48000
        // Hz counts as 96000.
        longest = std::max(longest, source->length().value_or(0));
        signals.push_back(source.get());
        return makeSignalNode(std::move(source), plan.blockSize);
    }
    case NodeKind::Midi:
    {
        if (auto live = openLiveMidi(plan, n, services))
            return makeLiveMidiNode(std::move(live), plan.blockSize);
        auto messages = midiMessages(plan, n, services);
        // Messages are sorted, so the last one is latest: one at frame 24000 makes the inputs end
        // at 24001. A live MIDI source returns above and adds nothing to longest.
        if (!messages.empty())
            longest = std::max(longest, messages.back().time + 1);
        return makeMidiNode(std::move(messages), plan.blockSize);
    }
    case NodeKind::Module:
        // The break leads to the module creation below the switch.
        break;
    }
    HostOptions options;
    options.blockSize = plan.blockSize;
    options.sampleRate = static_cast<float>(plan.sampleRate);
    options.recording = Recording::Sends;
    ModuleLibrary& library = libraryFor(state, n, services, loaded);
    try
    {
        return createModule(library, node.description, state.tables, options);
    }
    catch (const Error& e)
    {
        fail(plan, n, node.packName + " " + e.what());
    }
}

// Checks whether any edge starts or ends at the pin, or any of the plan's sinks lists it as a
// channel. It is a linear scan, done once per pin while building.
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
    // Indexed by pin index, so every pin index must be below the pin count.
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
    // Every pin starts as Fed. Only unconnected audio inputs become Held.
    std::vector<InputStart> inputs(pins, InputStart::Fed);
    std::vector<float> held(pins, 0.0f);
    for (const auto& pin : node.description.pins)
    {
        const auto index = static_cast<size_t>(pin.index);
        if (!pin.isInput || pin.type != PinType::Audio || connected(state.plan, {n, pin.index}))
            continue;
        inputs[index] = InputStart::Held;
        // A held input takes the pin's default value, unless the patch sets an audio value for
        // that pin; if several are listed, the last one wins.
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
    // One input slot per distinct input pin, shared by every edge that reaches it. Two edges into
    // node 3, pin 1 get the same slot.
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
        // A target records the destination node and pin, the input's slot, the edge's index,
        // whether it carries MIDI, and whether it is delayed.
        Target target{static_cast<uint32_t>(edge.to.node), edge.to.pin, inputSlots[key], e,
                      edge.type == PinType::Midi,          edge.delayed};
        state.nodes[edge.from.node].routes[static_cast<size_t>(edge.from.pin)].targets.push_back(
            target);
        // Only audio edges also feed buffers; other edges travel only through the routes.
        if (edge.type != PinType::Audio)
            continue;
        auto& feeds = state.nodes[edge.to.node].feeds;
        float* destination = state.nodes[edge.to.node].module->buffer(edge.to.pin);
        // Feeds are grouped by destination buffer, so several outputs wired into one input become
        // sources of a single feed. Buffer pointers come from the instances, so routes are laid
        // out only after every node exists.
        auto feed = std::find_if(feeds.begin(), feeds.end(),
                                 [&](const AudioFeed& f) { return f.destination == destination; });
        if (feed == feeds.end())
            feed = feeds.insert(feeds.end(), AudioFeed{destination, {}});
        feed->sources.push_back(state.nodes[edge.from.node].module->buffer(edge.from.pin));
    }
    // One streaming flag per edge, all cleared.
    state.edgeStreaming.assign(plan.edges.size(), 0);
}

// The run's length (frame_clock.h); a run that ends with its inputs then
// rings out: silence at least as long as the outputs must keep after them,
// until the ring-out's end.
void setRunLength(EngineState& state, int64_t inputsEnd)
{
    const Plan& plan = state.plan;
    state.length = runLength(plan.seconds, inputsEnd, plan.sampleRate);
    // A patch with a set length, or with no finite inputs, keeps runLength's answer.
    if (plan.seconds || inputsEnd <= 0)
        return;
    state.silenceFrames = std::llround(kSilenceSeconds * plan.sampleRate);
    state.ringOutEnd = inputsEnd + std::llround(plan.tail * plan.sampleRate);
    // Otherwise the run starts at the inputs' end plus the silence span, capped at the ring-out's
    // end. At 48000 Hz, with inputs ending at 96000, a 2 s tail and a 0.5 s silence span,
    // ringOutEnd is 192000 and the length starts at 120000.
    state.length = std::min(inputsEnd + state.silenceFrames, state.ringOutEnd);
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
    // Each node is made and opened before the next one. Opening reads connections from the plan,
    // not from other instances.
    for (size_t n = 0; n < count; ++n)
    {
        state->nodes[n].module = makeInstance(*state, n, services, loaded, longest, signals);
        state->nodes[n].log = state->plan.nodes[n].entry.log;
        openNode(*state, n);
    }
    // The length needs every finite input's end, so it waits until all nodes exist; the signal
    // sources learn it only then.
    setRunLength(*state, longest);
    for (SignalSource* signal : signals)
        signal->setRenderLength(state->length);
    // First events are queued only after every node is made and opened.
    for (size_t n = 0; n < count; ++n)
        queueNodeFirstEvents(*state, n);
    // What an older module sends as it settles stays in sent() and is routed
    // with its first block.
    for (RunningNode& node : state->nodes)
        settleFirstEvents(*node.module);
    layOutRoutes(*state);
    for (const auto& edge : state->plan.delayedEdges())
        state->notices.push_back("cycle: " + edge + " carries its signal one block late");
    state->deferred.reserve(kReservedDeferred);
    state->deferredNext.reserve(kReservedDeferred);
    state->deferredBytes.reserve(kReservedDeferredBytes);
    state->deferredBytesNext.reserve(kReservedDeferredBytes);
    state->scratch.reserve(kReservedDeferredBytes);
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<Engine> engine(new Engine(std::move(state)));
    for (const auto& sink : engine->plan().sinks)
    {
        // A plan with outputs but no openSink throws here, after every node has been made.
        if (!services.openSink)
            throw Error(Where{engine->plan().file},
                        "this host writes no outputs (" + sink.entry.file + ")");
        engine->addSink(services.openSink(sink, engine->plan()), sink.channels, sink.midi);
    }
    return engine;
}

} // namespace qv::engine
