/*
 * Checks a patch's voice section, copies its voiced nodes once per voice, and afterwards maps the
 * planned copies back to their voices. checkVoiceSection runs on the patch and expandVoices turns
 * it into a patch with no section. checkVoiceExits works on a plan made as if there were no
 * section, and planVoices on the plan of the expanded patch. Copies are named by voiceNodeName,
 * and voicedName cuts that suffix off again at the last '#'. Every fault is thrown as Error with
 * the patch file, the node when known, and text starting "voices: ".
 */
#include "voice_section.h"

#include "error.h"

#include <algorithm>
#include <set>

namespace qv::engine
{

namespace
{

[[noreturn]] void fail(const Patch& patch, const std::string& node, const std::string& message)
{
    // The pin stays empty, so the text reads as the file, then the node when one is given, then
    // the message.
    throw Error(Where{patch.file, node, ""}, "voices: " + message);
}

bool voiced(const PatchVoices& voices, const std::string& name)
{
    return std::find(voices.nodes.begin(), voices.nodes.end(), name) != voices.nodes.end();
}

bool hasNode(const Patch& patch, const std::string& name)
{
    return std::any_of(patch.nodes.begin(), patch.nodes.end(),
                       [&](const PatchNode& node) { return node.name == name; });
}

// A sink writes one output; the voices' sum is a mixer's job, so that the
// patch says where the voices meet.
void checkSinks(const Patch& patch)
{
    for (const auto& sink : patch.sinks)
        for (const auto* list : {&sink.channels, &sink.midi})
            for (const auto& at : *list)
                if (voiced(*patch.voices, at.node))
                    fail(patch, at.node,
                         "an output cannot write a voiced node (\"" + at.text() +
                             "\"); connect the voices to a mixer or another node outside the "
                             "section and write that");
}

// Only a voiced end is renamed, so a connection from outside reaches each voice's copy, and one
// leaving the section reaches the same outside node from every copy.
PinAt onVoice(const PinAt& at, const PatchVoices& voices, int32_t voice)
{
    PinAt copy = at;
    if (voiced(voices, at.node))
        copy.node = voiceNodeName(at.node, voice);
    return copy;
}

} // namespace

int32_t voicesNeeded(const PatchVoices& voices)
{
    return voices.mono ? 1 : voices.count;
}

std::string voiceNodeName(const std::string& name, int32_t voice)
{
    // The suffix is 1-based: voice 1 of "osc" gives "osc#2".
    return name + "#" + std::to_string(voice + 1);
}

std::string voicedName(const Plan& plan, size_t node)
{
    if (!plan.voices)
        return {};
    const std::string& name = plan.nodes[node].entry.name;
    // With no '#', rfind gives npos and substr keeps the whole name, so base equals name and the
    // result below is empty; "osc#2" gives "osc" only when "osc" is listed in the section.
    const std::string base = name.substr(0, name.rfind('#'));
    const auto& names = plan.voices->names;
    const bool voiced = std::find(names.begin(), names.end(), base) != names.end();
    return voiced && base != name ? base : std::string();
}

void checkVoiceSection(const Patch& patch)
{
    const PatchVoices& voices = *patch.voices;
    // The count is checked even in mono mode, where voicesNeeded ignores it.
    if (voices.count < 1 || voices.count > kMaxVoices)
        fail(patch, "", "count takes a whole number from 1 to " + std::to_string(kMaxVoices));
    if (voices.nodes.empty())
        fail(patch, "", "nodes names the nodes each voice plays; it is empty");
    std::set<std::string> seen;
    for (const auto& name : voices.nodes)
    {
        if (!hasNode(patch, name))
            fail(patch, name, "no node of this name in the patch");
        // insert reports false for a name already in the set, which is how a duplicate shows.
        if (!seen.insert(name).second)
            fail(patch, name, "named twice in nodes");
    }
    if (!hasNode(patch, voices.from))
        fail(patch, voices.from, "from names no node of the patch");
    if (voiced(voices, voices.from))
        fail(patch, voices.from,
             "from is the node whose notes the voices share; it must be outside the section");
    checkSinks(patch);
    for (const auto& controller : patch.controllers)
        if (voiced(voices, controller.from))
            fail(patch, controller.from, "a controller's source cannot be a voiced node");
}

void checkVoiceExits(const Plan& plan, const PatchVoices& voices)
{
    for (const auto& edge : plan.edges)
    {
        // Only edges from a voiced node to one outside the section are checked; edges inside it,
        // or into it, pass.
        const bool leaves = voiced(voices, plan.nodes[edge.from.node].entry.name) &&
                            !voiced(voices, plan.nodes[edge.to.node].entry.name);
        if (leaves && edge.type != PinType::Audio && edge.type != PinType::Midi)
            throw Error(Where{plan.file, plan.nodes[edge.to.node].entry.name, ""},
                        "voices: " + plan.pinName(edge.from) + " -> " + plan.pinName(edge.to) +
                            " leaves the section from a control output, and every voice would "
                            "set the one input; only audio (summed) and MIDI (merged) leave it");
    }
}

Patch expandVoices(const Patch& patch)
{
    const PatchVoices& voices = *patch.voices;
    Patch out = patch;
    out.voices.reset();
    out.nodes.clear();
    out.connections.clear();
    // Node order is kept: each voiced node is replaced in place by its copies, voice 0 first.
    for (const auto& node : patch.nodes)
    {
        if (!voiced(voices, node.name))
        {
            out.nodes.push_back(node);
            continue;
        }
        for (int32_t v = 0; v < voicesNeeded(voices); ++v)
        {
            out.nodes.push_back(node);
            out.nodes.back().name = voiceNodeName(node.name, v);
        }
    }
    for (const auto& c : patch.connections)
    {
        // A connection with either end voiced is copied once per voice, and onVoice renames only
        // the voiced ends.
        if (!voiced(voices, c.from.node) && !voiced(voices, c.to.node))
        {
            out.connections.push_back(c);
            continue;
        }
        for (int32_t v = 0; v < voicesNeeded(voices); ++v)
            out.connections.push_back({onVoice(c.from, voices, v), onVoice(c.to, voices, v)});
    }
    // A controller names the first voice's input; the engine moves the
    // same input in every voice.
    for (auto& controller : out.controllers)
        controller.to = onVoice(controller.to, voices, 0);
    return out;
}

PlannedVoices planVoices(Plan& plan, const PatchVoices& voices)
{
    PlannedVoices planned;
    planned.policy = {voices.count, voices.steal, voices.mono, voices.legato};
    planned.names = voices.nodes;
    planned.nodes.resize(static_cast<size_t>(voicesNeeded(voices)));
    std::vector<int32_t> voiceOf(plan.nodes.size(), -1);
    for (size_t n = 0; n < plan.nodes.size(); ++n)
    {
        const std::string& name = plan.nodes[n].entry.name;
        if (name == voices.from)
            planned.from = n;
        // A node's voice is found by rebuilding every copy name and comparing; nodes outside the
        // section keep -1 in voiceOf.
        for (int32_t v = 0; v < voicesNeeded(voices); ++v)
            for (const auto& base : voices.nodes)
                if (name == voiceNodeName(base, v))
                {
                    voiceOf[n] = v;
                    planned.nodes[static_cast<size_t>(v)].push_back(n);
                }
    }
    bool feeds = false;
    // Only MIDI edges from the source node into a voiced copy are marked with that copy's voice;
    // these are the edges whose messages the allocator routes.
    for (auto& edge : plan.edges)
        if (edge.from.node == planned.from && edge.type == PinType::Midi &&
            voiceOf[edge.to.node] >= 0)
        {
            edge.voice = voiceOf[edge.to.node];
            feeds = true;
        }
    // At least one such edge must exist, or no voice would ever receive a note.
    if (!feeds)
        throw Error(Where{plan.file, voices.from, ""},
                    "voices: from sends no MIDI into the section; connect one of its MIDI "
                    "outputs to a voiced node's MIDI input");
    return planned;
}

} // namespace qv::engine
