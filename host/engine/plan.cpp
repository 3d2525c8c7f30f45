#include "plan.h"

#include "controllers.h"
#include "frame_clock.h"
#include "input_settings.h"
#include "pin_values.h"
#include "signal_source.h"
#include "utility_nodes.h"
#include "value_bytes.h"
#include "voice_section.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <set>

namespace qv::engine
{

namespace
{

// ---- the run order: dependencies first, cycles closed by delayed edges ----

struct GraphOrder
{
    std::vector<size_t> order; // every node once; each after the nodes feeding it
    std::vector<bool> delayed; // per edge: closes a cycle
};

enum class Mark
{
    Unseen,
    OnPath,
    Done,
};

// Per node: (edge index, target) of its outgoing edges, in patch order.
using Adjacency = std::vector<std::vector<std::pair<size_t, size_t>>>;

void markBackEdges(size_t node, const Adjacency& out, std::vector<Mark>& marks,
                   std::vector<bool>& delayed)
{
    marks[node] = Mark::OnPath;
    for (const auto& [edge, target] : out[node])
    {
        if (marks[target] == Mark::OnPath)
            delayed[edge] = true;
        else if (marks[target] == Mark::Unseen)
            markBackEdges(target, out, marks, delayed);
    }
    marks[node] = Mark::Done;
}

std::vector<size_t> sortForward(size_t count, const std::vector<std::pair<size_t, size_t>>& edges,
                                const std::vector<bool>& delayed)
{
    std::vector<size_t> waitingFor(count, 0);
    Adjacency out(count);
    for (size_t e = 0; e < edges.size(); ++e)
    {
        if (delayed[e])
            continue;
        out[edges[e].first].push_back({e, edges[e].second});
        ++waitingFor[edges[e].second];
    }
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    for (size_t n = 0; n < count; ++n)
        if (waitingFor[n] == 0)
            ready.push(n);
    std::vector<size_t> order;
    while (!ready.empty())
    {
        const size_t n = ready.top();
        ready.pop();
        order.push_back(n);
        for (const auto& [edge, target] : out[n])
            if (--waitingFor[target] == 0)
                ready.push(target);
    }
    return order;
}

// nodes are 0 .. count-1, edges (from, to). A depth-first walk in node order
// marks as delayed each edge that leads back to a node still on the walk's
// path: exactly the edges that close cycles, one per cycle found, and the
// edge the patch reached last. The rest is sorted so that each node runs
// after its inputs, ties in the patch's order. The walk goes through
// standsFor[n] in place of n (a voice's copy through the first voice's), so
// that copies of one edge close their cycles alike: every voice is delayed
// where the first is.
GraphOrder orderGraph(size_t count, const std::vector<std::pair<size_t, size_t>>& edges,
                      const std::vector<size_t>& standsFor)
{
    Adjacency out(count);
    for (size_t e = 0; e < edges.size(); ++e)
        out[standsFor[edges[e].first]].push_back({e, standsFor[edges[e].second]});
    GraphOrder result;
    result.delayed.assign(edges.size(), false);
    std::vector<Mark> marks(count, Mark::Unseen);
    for (size_t n = 0; n < count; ++n)
        if (marks[n] == Mark::Unseen)
            markBackEdges(n, out, marks, result.delayed);
    result.order = sortForward(count, edges, result.delayed);
    return result;
}

// Every message starts with the patch file; node and pin when there are some.
[[noreturn]] void fail(const std::string& file, const std::string& node, const std::string& pin,
                       const std::string& message)
{
    throw Error(Where{file, node, pin}, message);
}

void checkTiming(const Patch& patch)
{
    if (!(patch.sampleRate >= 1000 && patch.sampleRate <= 768000))
        fail(patch.file, "", "", "the sample rate must lie between 1000 and 768000 Hz");
    if (patch.blockSize < 1 || patch.blockSize > 8192)
        fail(patch.file, "", "", "the block size must lie between 1 and 8192 samples");
    if (patch.seconds && std::isnan(*patch.seconds))
        fail(patch.file, "", "", "the length is not a number");
    if (patch.seconds && !(*patch.seconds > 0))
        fail(patch.file, "", "", "the length must be above 0 seconds");
    if (patch.seconds && !reachable(*patch.seconds, patch.sampleRate))
        fail(patch.file, "", "", "the length must be " + latestText(patch.sampleRate));
    if (!reachable(patch.tail, patch.sampleRate))
        fail(patch.file, "", "",
             "the tail must be 0 seconds or more and " + latestText(patch.sampleRate));
    for (const auto& node : patch.nodes)
        for (const auto& message : node.messages)
            if (!reachable(message.time, patch.sampleRate))
                fail(patch.file, node.name, "",
                     "a MIDI message's time must be " + latestText(patch.sampleRate));
}

int kindsGiven(const PatchNode& entry)
{
    return !entry.module.empty() + !entry.host.empty() + !entry.signal.empty() + entry.isMidi;
}

// What the node is, and its pins.
void describeNode(PlannedNode& node, const std::vector<PackDescription>& packs,
                  const std::string& file)
{
    const PatchNode& entry = node.entry;
    if (!entry.module.empty())
    {
        const auto found = findModule(packs, entry.module);
        if (!found)
            fail(file, entry.name, "", "unknown module \"" + entry.module + "\"");
        if (!found->module->hasDsp)
            fail(file, entry.name, "", entry.module + " has only a GUI side; it cannot run");
        node.kind = NodeKind::Module;
        node.description = *found->module;
        node.packName = found->pack->pack;
        node.libraryFile = found->pack->libraryFileName();
        return;
    }
    if (!entry.host.empty())
    {
        auto description = hostNodeDescription(entry.host);
        if (!description)
            fail(file, entry.name, "",
                 "unknown host node \"" + entry.host + "\" (" + hostNodeKinds() + ")");
        node.kind = NodeKind::Host;
        node.description = std::move(*description);
        return;
    }
    if (entry.isMidi)
    {
        node.kind = NodeKind::Midi;
        node.description = midiNodeDescription();
        return;
    }
    node.kind = NodeKind::Signal;
    node.description = signalNodeDescription(entry.channels);
}

// A generator's text is checked now; anything else is a file for the caller.
void checkSignal(const PatchNode& entry, double sampleRate, const std::string& file)
{
    try
    {
        makeGenerator(entry.signal, sampleRate);
    }
    catch (const Error& e)
    {
        fail(file, entry.name, "", e.what());
    }
}

const PinDescription& pinOf(const PlannedNode& node, const std::string& name,
                            const std::string& file)
{
    try
    {
        if (node.kind == NodeKind::Signal)
            return findPinByNameOrIndex(node.description,
                                        signalOutputName(name, node.entry.channels));
        return findPinByNameOrIndex(node.description, name);
    }
    catch (const Error& e)
    {
        const bool stereo = node.kind == NodeKind::Signal && node.entry.channels == 2;
        fail(file, node.entry.name, name,
             e.what() + std::string(stereo ? "; a stereo file's are also Left and Right" : ""));
    }
}

// The bytes of a typed value, with the patch's file, node and pin on a fault.
std::vector<uint8_t> bytesFor(const PlannedNode& node, const PinDescription& pin,
                              const std::string& text, const std::string& file,
                              const ValueContext& context)
{
    try
    {
        return settingBytes(pin, text, context);
    }
    catch (const Error& e)
    {
        fail(file, node.entry.name, pin.name, e.what());
    }
}

float sampleOf(const std::vector<uint8_t>& bytes)
{
    return floatOfBytes(bytes.data(), bytes.size());
}

void resolveSettings(PlannedNode& node, const std::string& file, double sampleRate)
{
    const ValueContext context = valueContext(node.description, node.entry.settings, sampleRate);
    std::map<int32_t, std::vector<uint8_t>> values;
    for (const auto& pin : node.description.pins)
        if (pin.isInput && pin.type != PinType::Audio && pin.type != PinType::Midi)
            values[pin.index] = encodeControlValue(pin, pin.defaultValue);
    for (const auto& [name, text] : node.entry.settings)
    {
        const auto& pin = pinOf(node, name, file);
        if (!pin.isInput || pin.type == PinType::Midi)
            fail(file, node.entry.name, pin.name,
                 std::string("only inputs that hold a value are set; this is a ") +
                     pinTypeName(pin.type) + (pin.isInput ? " input" : " output"));
        const auto bytes = bytesFor(node, pin, text, file, context);
        if (pin.type == PinType::Audio)
            node.audioValues.push_back({pin.index, sampleOf(bytes)});
        else
            values[pin.index] = bytes;
    }
    node.initialValues.assign(values.begin(), values.end());
}

// Audio inputs too: the engine holds the new sample from the setting's time.
void resolveTimedSettings(PlannedNode& node, const std::string& file, double sampleRate)
{
    const ValueContext context = valueContext(node.description, node.entry.settings, sampleRate);
    for (const auto& timed : node.entry.timedSettings)
    {
        const auto& pin = pinOf(node, timed.pin, file);
        if (!pin.isInput || pin.type == PinType::Midi)
            fail(file, node.entry.name, pin.name,
                 std::string("only inputs that hold a value are set at a time; this is a ") +
                     pinTypeName(pin.type) + (pin.isInput ? " input" : " output"));
        if (!reachable(timed.seconds, sampleRate))
            fail(file, node.entry.name, pin.name,
                 "a time in seconds, 0 or later and " + latestText(sampleRate));
        node.timedValues.push_back({std::llround(timed.seconds * sampleRate),
                                    bytesFor(node, pin, timed.value, file, context), pin.index});
    }
    std::stable_sort(node.timedValues.begin(), node.timedValues.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
}

PlannedNode planNode(const PatchNode& entry, const Patch& patch,
                     const std::vector<PackDescription>& packs)
{
    if (entry.name.empty() || entry.name.find('.') != std::string::npos)
        fail(patch.file, entry.name, "", "a node needs a name without dots");
    if (kindsGiven(entry) != 1)
        fail(patch.file, entry.name, "",
             "give exactly one of module, host, signal or midi to say what the node is");
    PlannedNode node;
    node.entry = entry;
    describeNode(node, packs, patch.file);
    if (node.kind == NodeKind::Signal)
        checkSignal(entry, patch.sampleRate, patch.file);
    resolveSettings(node, patch.file, patch.sampleRate);
    resolveTimedSettings(node, patch.file, patch.sampleRate);
    return node;
}

// A held value the module wraps around is not what the patch says: say so
// once, where every host shows the engine's notices.
void noteWrappedValues(const PlannedNode& node, double sampleRate,
                       std::vector<std::string>& notices)
{
    const ValueContext context = valueContext(node.description, node.entry.settings, sampleRate);
    const auto note = [&](int32_t index, double sample)
    {
        if (const auto notice =
                wrapNotice(node.description.pins[static_cast<size_t>(index)], sample, context))
            notices.push_back(node.entry.name + "." + *notice);
    };
    for (const auto& [index, sample] : node.audioValues)
        note(index, sample);
    for (const auto& timed : node.timedValues)
        if (node.description.pins[static_cast<size_t>(timed.pin)].type == PinType::Audio)
            note(timed.pin, sampleOf(timed.bytes));
}

PinRef resolvePinRef(const Plan& plan, const PinAt& at, const std::string& file)
{
    if (at.node.empty())
        fail(file, "", "", "\"" + at.text() + "\" is not of the form node.pin");
    for (size_t n = 0; n < plan.nodes.size(); ++n)
    {
        const PlannedNode& node = plan.nodes[n];
        if (node.entry.name != at.node)
            continue;
        if (at.index < 0)
            return {n, pinOf(node, at.pin, file).index};
        if (static_cast<size_t>(at.index) >= node.description.pins.size())
            fail(file, at.node, std::to_string(at.index), "no pin of this index");
        return {n, at.index};
    }
    fail(file, at.node, "", "no node of this name (in \"" + at.text() + "\")");
}

const PinDescription& describe(const Plan& plan, PinRef ref)
{
    return plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
}

void failAt(const Plan& plan, PinRef ref, const std::string& message)
{
    fail(plan.file, plan.nodes[ref.node].entry.name, describe(plan, ref).name, message);
}

Edge resolveEdge(const Plan& plan, const PatchConnection& connection)
{
    const PinRef from = resolvePinRef(plan, connection.from, plan.file);
    const PinRef to = resolvePinRef(plan, connection.to, plan.file);
    const auto& out = describe(plan, from);
    const auto& in = describe(plan, to);
    const std::string what = connection.from.text() + " -> " + connection.to.text();
    if (out.isInput)
        failAt(plan, from, "is an input; a connection starts at an output (" + what + ")");
    if (!in.isInput)
        failAt(plan, to, "is an output; a connection ends at an input (" + what + ")");
    if (out.type != in.type)
        failAt(plan, to,
               std::string("is a ") + pinTypeName(in.type) + " input but " +
                   connection.from.text() + " is a " + pinTypeName(out.type) + " output (" + what +
                   ")");
    return Edge{from, to, in.type, false};
}

// Audio inputs sum and MIDI inputs merge, but a control input holds one
// value: two senders would overwrite each other. A setting and a connection
// on one input contradict each other, whatever its type.
void checkSingleFeeds(const Plan& plan)
{
    std::set<std::pair<size_t, int32_t>> fed;
    for (const auto& edge : plan.edges)
    {
        if (edge.type == PinType::Midi)
            continue;
        if (edge.type != PinType::Audio && !fed.insert({edge.to.node, edge.to.pin}).second)
            failAt(plan, edge.to, "a control input takes one connection; it has several");
        const PlannedNode& node = plan.nodes[edge.to.node];
        for (const auto& [name, value] : node.entry.settings)
            if (findPinByNameOrIndex(node.description, name).index == edge.to.pin)
                failAt(plan, edge.to, "is both set and connected; choose one");
        for (const auto& timed : node.entry.timedSettings)
            if (findPinByNameOrIndex(node.description, timed.pin).index == edge.to.pin)
                failAt(plan, edge.to, "is both set at a time and connected; choose one");
    }
}

PlannedSink resolveSink(const Plan& plan, const PatchOutput& entry)
{
    PlannedSink sink{entry, {}, {}};
    for (const auto& at : entry.channels)
    {
        const PinRef ref = resolvePinRef(plan, at, plan.file);
        if (describe(plan, ref).isInput || describe(plan, ref).type != PinType::Audio)
            failAt(plan, ref, "a sink's channel must be an audio output");
        sink.channels.push_back(ref);
    }
    for (const auto& at : entry.midi)
    {
        const PinRef ref = resolvePinRef(plan, at, plan.file);
        if (describe(plan, ref).isInput || describe(plan, ref).type != PinType::Midi)
            failAt(plan, ref, "a sink's MIDI must come from a MIDI output");
        sink.midi.push_back(ref);
    }
    if (sink.channels.empty() && sink.midi.empty())
        fail(plan.file, "", "",
             "an output" + (entry.file.empty() ? "" : " (" + entry.file + ")") +
                 " names no channels and no MIDI");
    return sink;
}

void orderNodes(Plan& plan)
{
    std::vector<std::pair<size_t, size_t>> links;
    for (const auto& edge : plan.edges)
        links.push_back({edge.from.node, edge.to.node});
    // A controller's source runs first, so that a move reaches its input in
    // the block it is made in. Sources have no inputs: no cycle comes of it.
    for (const auto& controller : plan.controllers)
        links.push_back({controller.source, controller.target.node});
    // The voices' source runs before every voiced node, so that a voice it
    // wakes runs whole in the block the note arrives in.
    if (plan.voices)
        for (const auto& voice : plan.voices->nodes)
            for (size_t k = 0; k < voice.size(); ++k)
            {
                links.push_back({plan.voices->from, voice[k]});
                // A controller of the first voice's input moves every voice's.
                for (const auto& controller : plan.controllers)
                    if (controller.target.node == plan.voices->nodes[0][k])
                        links.push_back({controller.source, voice[k]});
            }
    std::vector<size_t> standsFor(plan.nodes.size());
    for (size_t n = 0; n < standsFor.size(); ++n)
        standsFor[n] = n;
    if (plan.voices)
        for (const auto& voice : plan.voices->nodes)
            for (size_t k = 0; k < voice.size(); ++k)
                standsFor[voice[k]] = plan.voices->nodes[0][k];
    GraphOrder order = orderGraph(plan.nodes.size(), links, standsFor);
    plan.order = std::move(order.order);
    for (size_t e = 0; e < plan.edges.size(); ++e)
        plan.edges[e].delayed = order.delayed[e];
}

Plan planPatch(const Patch& patch, const std::vector<PackDescription>& packs)
{
    checkTiming(patch);
    Plan plan;
    plan.file = patch.file;
    plan.sampleRate = patch.sampleRate;
    plan.blockSize = patch.blockSize;
    plan.seconds = patch.seconds;
    plan.tail = patch.tail;
    plan.start = patch.start;
    std::set<std::string> names;
    for (const auto& entry : patch.nodes)
    {
        if (!names.insert(entry.name).second)
            fail(patch.file, entry.name, "", "two nodes have this name");
        plan.nodes.push_back(planNode(entry, patch, packs));
        noteWrappedValues(plan.nodes.back(), patch.sampleRate, plan.notices);
    }
    for (const auto& connection : patch.connections)
        plan.edges.push_back(resolveEdge(plan, connection));
    checkSingleFeeds(plan);
    for (const auto& sink : patch.sinks)
        plan.sinks.push_back(resolveSink(plan, sink));
    for (const auto& controller : patch.controllers)
        plan.controllers.push_back(resolveController(plan, controller));
    orderNodes(plan);
    return plan;
}

} // namespace

std::string Plan::nodeName(size_t node) const
{
    std::string voiced = voicedName(*this, node);
    return voiced.empty() ? nodes[node].entry.name : voiced;
}

std::string Plan::pinName(PinRef ref) const
{
    return nodeName(ref.node) + "." + describe(*this, ref).name;
}

// Each edge once, as the patch names it: a voiced edge stands for its copies.
std::vector<std::string> Plan::delayedEdges() const
{
    std::vector<std::string> out;
    for (const auto& edge : edges)
    {
        std::string name = pinName(edge.from) + " -> " + pinName(edge.to);
        if (edge.delayed && std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(std::move(name));
    }
    return out;
}

Plan makePlan(const Patch& patch, const std::vector<PackDescription>& packs)
{
    if (!patch.voices)
        return planPatch(patch, packs);
    // Faults are found first as the patch names its nodes, not in a copy.
    Patch single = patch;
    single.voices.reset();
    Plan first = planPatch(single, packs);
    checkVoiceSection(patch);
    checkVoiceExits(first, *patch.voices);
    Plan plan = planPatch(expandVoices(patch), packs);
    plan.voices = planVoices(plan, *patch.voices);
    orderNodes(plan);
    plan.notices = std::move(first.notices); // once, not once per voice
    return plan;
}

} // namespace qv::engine
