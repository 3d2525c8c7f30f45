/*
 * Runs and checks patches. loadPlan reads the patch file, takes channel counts and possibly the
 * sample rate from the sound files its signal nodes read, applies the command-line options over
 * the patch's own settings, and plans the result against the module descriptions. patchServices
 * gives the engine ways to open sound and MIDI files located relative to the patch, rejects live
 * inputs, and opens output sinks. runPatch builds an engine from that plan, attaches the event log
 * and output meters unless quiet is set, and runs it to the end. checkPatch prints the plan's
 * summary, voices, run order, delayed edges and controllers, and can write a Graphviz drawing.
 */
#include "patch_commands.h"

#include "error.h"
#include "event_log.h"
#include "midi_files.h"
#include "output_file.h"
#include "patch_sinks.h"
#include "render.h"
#include "render_inputs.h"
#include "sources.h"

#include "controllers.h"
#include "engine.h"
#include "patch_json.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

namespace qvhost
{

namespace fs = std::filesystem;

namespace
{

// Sound and MIDI files a patch reads are found beside the patch file, so a
// patch and its material travel together.
std::string besidePatch(const std::string& patchPath, const std::string& file)
{
    // An absolute path is used as given, and a relative one is joined to the patch's folder and
    // normalized. For example, patch songs/a.json with file ../kick.wav gives kick.wav.
    const fs::path path(file);
    if (path.is_absolute())
        return file;
    return (fs::path(patchPath).parent_path() / path).lexically_normal().string();
}

// A multichannel file offers one output per channel, and a patch that names
// no rate runs, like a render, at the rate of the sound files it reads,
// which must agree.
void readSignalFiles(const PatchOptions& options, qv::engine::Patch& patch)
{
    // The rate comes from the files only when neither the option nor the patch names one. Channel
    // counts are read in every case.
    const bool rateFromFiles = !options.sampleRate && !patch.namesRate;
    std::optional<SoundFileInfo> first;
    for (auto& node : patch.nodes)
    {
        // Nodes with no signal, with a generator, or played live read no file and are skipped.
        if (node.signal.empty() || namesGenerator(node.signal) || playedLive(node))
            continue;
        std::optional<SoundFileInfo> file;
        try
        {
            file = soundFileOf(besidePatch(options.patchPath, node.signal), options.strict);
        }
        catch (const qv::Error& e)
        {
            // The error is re-thrown with the patch path and node name, so the message points at
            // the node whose file failed.
            throw qv::Error(options.patchPath + ": node \"" + node.name + "\": " + e.what());
        }
        // A file reference that selects one channel gives the node one output; otherwise the node
        // gets one output per channel in the file.
        node.channels = file->channel ? 1 : file->channels;
        // The first file read sets the rate, and each later one must match it. For example, 44100
        // Hz followed by 48000 Hz throws.
        if (rateFromFiles && first && file->rate != first->rate)
            throw qv::Error(options.patchPath + ": sound files disagree on the sample rate: \"" +
                            first->path + "\" is at " + std::to_string(first->rate) + " Hz, \"" +
                            file->path + "\" at " + std::to_string(file->rate) + " Hz");
        if (!first)
            first = std::move(file);
    }
    if (first && rateFromFiles)
        patch.sampleRate = first->rate;
}

} // namespace

bool playedLive(const qv::engine::PatchNode& node)
{
    // A signal of "jack" is live. A MIDI node is live only when its file is "jack" and it has no
    // inline messages.
    return node.signal == kLiveSource || (node.midiFile == kLiveSource && node.messages.empty());
}

qv::engine::Plan loadPlan(const PatchOptions& options, qv::engine::Patch& patch)
{
    // The order matters: the file and its sound files come first, then each given option replaces
    // the patch's value, and only then is the plan made, so the plan sees the options.
    patch = qv::engine::readPatchFile(options.patchPath);
    readSignalFiles(options, patch);
    if (options.seconds)
        patch.seconds = *options.seconds;
    if (options.tail)
        patch.tail = *options.tail;
    if (options.sampleRate)
        patch.sampleRate = *options.sampleRate;
    if (options.blockSize)
        patch.blockSize = *options.blockSize;
    // --voices needs the patch's voice section, which the check below then resizes.
    if (options.voices && !patch.voices)
        throw qv::Error(options.patchPath +
                        ": --voices sets the size of the patch's voice section, and this patch "
                        "has none (see \"voices\" in docs/PATCHES.md)");
    if (options.voices)
        patch.voices->count = *options.voices;
    if (!options.outputPath.empty())
    {
        if (patch.sinks.empty())
            throw qv::Error(options.patchPath + ": -o given, but the patch has no outputs");
        // -o replaces only the first output's file. "-" is kept as-is for standard output, and any
        // other path is made absolute against the working directory.
        patch.sinks.front().file = options.outputPath == "-"
                                       ? options.outputPath // standard output
                                       : fs::absolute(options.outputPath).string();
    }
    return qv::engine::makePlan(patch, qv::loadDescriptions(options.descriptionDir));
}

qv::engine::Services patchServices(const PatchOptions& options)
{
    qv::engine::Services s;
    s.pluginDir = options.pluginDir;
    const std::string patchPath = options.patchPath;
    // The engine asks for each channel of a multichannel file as FILE#N, and
    // puts the patch file and the node before a message.
    const bool strict = options.strict;
    s.openSignal = [patchPath, strict](const std::string& text, double rate)
    {
        const std::string located = besidePatch(patchPath, text);
        // soundFileOf is called here only for its checks, and its result is not used; makeSource
        // then opens the located file at the engine's rate.
        soundFileOf(located, strict);
        return makeSource(located, rate);
    };
    s.loadSound = [patchPath, strict](const std::string& file)
    { return readSound(besidePatch(patchPath, file), strict); };
    s.readMidiFile = [patchPath](const std::string& file)
    { return readMidiFile(besidePatch(patchPath, file)); };
    // refuseLive throws for a live node and returns no source for any other node. The same lambda
    // serves both signal and MIDI inputs.
    auto refuseLive = [patchPath](const qv::engine::PatchNode& node)
    {
        if (playedLive(node))
            throw qv::Error(patchPath + ": node \"" + node.name +
                            "\" is a live input (\"jack\"); play the patch with qvhost live");
        return nullptr;
    };
    s.openLiveSignal = refuseLive;
    s.openLiveMidi = refuseLive;
    // Output files, like those of every command, are written where qvhost runs.
    const std::string format = options.format;
    // The output path comes from the sink's entry, which loadPlan may already have replaced with
    // the -o path.
    s.openSink = [format, strict](const qv::engine::PlannedSink& sink, const qv::engine::Plan& plan)
    { return openFileSink(sink.entry.file, format, strict, sink, plan); };
    return s;
}

namespace
{

// Describes a node by the first field that is set: the module's description id, then the host,
// then the signal (with its channel count above 1), then the MIDI file, and otherwise inline
// messages.
std::string nodeWhat(const qv::engine::PlannedNode& node)
{
    const auto& s = node.entry;
    if (!s.module.empty())
        return node.description.id;
    if (!s.host.empty())
        return "host " + s.host;
    if (!s.signal.empty())
        return "signal " + s.signal +
               (s.channels > 1 ? " (" + std::to_string(s.channels) + " channels)" : "");
    return s.midiFile.empty() ? "midi messages" : "midi " + s.midiFile;
}

// Text for a double-quoted Graphviz string.
std::string dotText(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void dotNode(const qv::engine::Plan& plan, size_t n, std::ostringstream& out)
{
    // Each node's id is n plus its plan index, and its label is two lines: its name and what it
    // is.
    out << "  n" << n << " [label=\"" << dotText(plan.nodes[n].entry.name) << "\\n"
        << dotText(nodeWhat(plan.nodes[n])) << "\"];\n";
}

// The voiced nodes, every voice's copies, in one box.
std::vector<bool> dotVoices(const qv::engine::Plan& plan, std::ostringstream& out)
{
    // drawn marks each voiced node so writeDot draws it only inside the voices box.
    std::vector<bool> drawn(plan.nodes.size(), false);
    if (!plan.voices)
        return drawn;
    // The label counts the voices, meaning the number of voice copies, not the number of nodes.
    out << "  subgraph cluster_voices {\n  label=\"voices: " << plan.voices->nodes.size()
        << "\";\n  style=dashed;\n";
    for (const auto& voice : plan.voices->nodes)
        for (size_t n : voice)
        {
            dotNode(plan, n, out);
            drawn[n] = true;
        }
    out << "  }\n";
    return drawn;
}

void writeDot(const qv::engine::Plan& plan, const std::string& path)
{
    std::ostringstream out;
    out << "digraph patch {\n  rankdir=LR;\n  node [shape=box, style=rounded];\n";
    const std::vector<bool> voiced = dotVoices(plan, out);
    for (size_t n = 0; n < plan.nodes.size(); ++n)
        if (!voiced[n])
            dotNode(plan, n, out);
    for (const auto& e : plan.edges)
    {
        const auto& from = plan.nodes[e.from.node].description;
        const auto& to = plan.nodes[e.to.node].description;
        // Edges are labeled "from pin > to pin", and delayed edges are drawn dashed and red.
        out << "  n" << e.from.node << " -> n" << e.to.node << " [label=\""
            << dotText(from.pins[e.from.pin].name) << " > " << dotText(to.pins[e.to.pin].name)
            << "\"" << (e.delayed ? ", style=dashed, color=red" : "") << "];\n";
    }
    for (size_t s = 0; s < plan.sinks.size(); ++s)
    {
        // Outputs are drawn as notes named s plus their index. Each channel and MIDI reference
        // adds an edge from its node, so a node that feeds two channels of one file gets two
        // edges.
        out << "  s" << s << " [shape=note, label=\"" << dotText(plan.sinks[s].entry.file)
            << "\"];\n";
        for (const auto& ref : plan.sinks[s].channels)
            out << "  n" << ref.node << " -> s" << s << ";\n";
        for (const auto& ref : plan.sinks[s].midi)
            out << "  n" << ref.node << " -> s" << s << ";\n";
    }
    out << "}\n";
    writeOutputFile(path, out.str());
}

} // namespace

void runPatch(const PatchOptions& options)
{
    qv::engine::Patch patch;
    const qv::engine::Plan plan = loadPlan(options, patch);
    const auto engine = qv::engine::Engine::create(plan, patchServices(options));
    // Only module nodes are checked against the plan's sample rate.
    for (const auto& node : engine->plan().nodes)
        if (!node.entry.module.empty())
            warnIfMadeForOtherRate(node.description.id, engine->plan().sampleRate);
    // With the sound on standard output (-o -), the log and the levels go
    // to stderr.
    std::FILE* const said = options.outputPath == "-" ? stderr : stdout;
    PatchEventLog log(engine->plan(), options.json, said);
    // With quiet set, no log or meters are attached, but the patch is still rendered.
    if (!options.quiet)
    {
        // The engine holds the log's address, and log outlives runToEnd and finish because it is
        // destroyed only when this function returns.
        engine->setObserver(&log);
        meterOutputs(*engine, said);
    }
    runToEnd(*engine, true);
    engine->finish();
}

void printVoices(const qv::engine::Plan& plan)
{
    if (!plan.voices)
        return;
    const auto& v = *plan.voices;
    std::string nodes;
    for (const auto& name : v.names)
        nodes += (nodes.empty() ? "" : ", ") + name;
    // Indexed by policy.steal's value, so the order of these names has to follow that enum's
    // order.
    static const char* const steals[] = {"oldest", "lowest", "highest", "quietest"};
    std::printf("voices: %zu, each playing %s; notes from %s; steal %s%s%s\n", v.nodes.size(),
                nodes.c_str(), plan.nodes[v.from].entry.name.c_str(),
                steals[static_cast<int>(v.policy.steal)], v.policy.mono ? "; mono" : "",
                v.policy.legato ? "; legato" : "");
}

void checkPatch(const PatchOptions& options)
{
    qv::engine::Patch patch;
    const qv::engine::Plan plan = loadPlan(options, patch);
    std::printf("%s: %zu nodes, %zu connections, %g Hz, blocks of %d\n", plan.file.c_str(),
                plan.nodes.size(), plan.edges.size(), plan.sampleRate, plan.blockSize);
    printVoices(plan);
    std::printf("run order:\n");
    // The run order is numbered from 1.
    for (size_t i = 0; i < plan.order.size(); ++i)
    {
        const auto& node = plan.nodes[plan.order[i]];
        std::printf("  %2zu  %-16s %s\n", i + 1, node.entry.name.c_str(), nodeWhat(node).c_str());
    }
    const auto delayed = plan.delayedEdges();
    // Prints " none" on the heading line when no edge is delayed.
    std::printf("delayed edges (one block late):%s\n", delayed.empty() ? " none" : "");
    for (const auto& edge : delayed)
        std::printf("  %s\n", edge.c_str());
    // The controllers heading appears only when there are controllers.
    if (!plan.controllers.empty())
        std::printf("controllers:\n");
    for (const auto& controller : plan.controllers)
        std::printf("  %s\n", qv::engine::controllerJson(plan, controller).c_str());
    // The drawing is written only after the whole report has been printed.
    if (!options.dotPath.empty())
        writeDot(plan, options.dotPath);
}

} // namespace qvhost
