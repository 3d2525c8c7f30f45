/*
 * Renders one module's DSP side by wrapping it in a small patch and running that patch on the
 * engine. render parses the options into audio sources, MIDI input messages, MIDI output files and
 * control settings. It then fixes the length in frames and picks the connected outputs, which
 * needs the pack library loaded to learn the interface kind. renderPatch builds the module node, a
 * signal node per audio input, a MIDI node per MIDI pin with messages, and up to two sinks.
 * Sources are made before the engine and handed to it through openSignal by their "@inN" names.
 * OutputSink feeds RenderOutput, and MidiOutputSink writes files at finish.
 */
#include "render.h"

#include "control_values.h"
#include "descriptions.h"
#include "engine.h"
#include "errors.h"
#include "event_log.h"
#include "midi_files.h"
#include "module_library.h"
#include "pin_values.h"
#include "render_output.h"
#include "sources.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace qvhost
{

namespace
{

// One message for a module MIDI input pin, timed in seconds before it becomes a patch message.
struct TimedInput
{
    double seconds;
    int32_t pin;
    std::vector<uint8_t> bytes;
};

using Sources = std::map<int32_t, std::unique_ptr<Source>>;

// "NAME=VALUE" -> (NAME, VALUE)
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option)
{
    // Splits at the first '=', so the value may itself hold '=', e.g. "A=b=c" gives ("A", "b=c");
    // an empty name throws, an empty value does not.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UserError(std::string(option) + " \"" + text + "\": expected PIN=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// By name, or by index when no pin has that name (some names are long).
const qv::PinDescription& findPin(const qv::ModuleDescription& module, const std::string& name)
{
    try
    {
        return qv::findPinByNameOrIndex(module, name);
    }
    catch (const qv::ValueError& e)
    {
        // Rethrown as UserError so a bad pin name is reported like any other option mistake.
        throw UserError(e.what());
    }
}

const qv::PinDescription& controlInput(const qv::ModuleDescription& module, const std::string& name,
                                       const char* option)
{
    const auto& pin = findPin(module, name);
    // The checks run in this order so each wrong pin kind gets a message naming the option that
    // suits it.
    if (!pin.isInput)
        throw UserError(std::string(option) + ": " + pin.name +
                        " is an output; only inputs are set");
    if (pin.type == qv::PinType::Audio)
        throw UserError(std::string(option) + ": " + pin.name +
                        " is an audio input; feed it with --in " + pin.name + "=SOURCE");
    if (pin.type == qv::PinType::Midi)
        throw UserError(std::string(option) + ": " + pin.name +
                        " is a MIDI input and takes no value");
    return pin;
}

const qv::PinDescription& midiPin(const qv::ModuleDescription& module, const std::string& name,
                                  bool input, const char* option)
{
    const auto& pin = findPin(module, name);
    if (pin.type != qv::PinType::Midi || pin.isInput != input)
        throw UserError(std::string(option) + ": " + pin.name + " is not a MIDI " +
                        (input ? "input" : "output"));
    return pin;
}

// "T:REST" -> (T in seconds, REST)
std::pair<double, std::string> splitTime(const std::string& text, const char* option,
                                         const char* form)
{
    // "0.5:Gate=1" gives (0.5, "Gate=1"). Without a colon t stays empty and throws, so colon + 1
    // is never used on npos; a negative or non-numeric T also throws.
    const auto colon = text.find(':');
    const auto t = colon == std::string::npos ? std::nullopt : parseNumber(text.substr(0, colon));
    if (!t || *t < 0)
        throw UserError(std::string(option) + " \"" + text + "\": expected " + form +
                        " with T in seconds");
    return {*t, text.substr(colon + 1)};
}

void checkOptions(const RenderOptions& options)
{
    // The negated range also rejects NaN.
    if (!(options.sampleRate >= 1000 && options.sampleRate <= 768000))
        throw UserError("--rate must lie between 1000 and 768000 Hz");
    if (options.blockSize < 1 || options.blockSize > 8192)
        throw UserError("--block must lie between 1 and 8192 samples");
    if (options.seconds && options.frames)
        throw UserError("give --seconds or --frames, not both");
    if (options.seconds && !(*options.seconds > 0))
        throw UserError("--seconds must be above 0");
    if (options.frames && *options.frames <= 0)
        throw UserError("--frames must be above 0");
}

// Every audio input gets a source, given or its default.
Sources makeSources(const qv::ModuleDescription& desc, const RenderOptions& options)
{
    Sources sources;
    for (const auto& text : options.inputs)
    {
        const auto [name, sourceText] = splitAssignment(text, "--in");
        const auto& pin = findPin(desc, name);
        if (!pin.isInput || pin.type != qv::PinType::Audio)
            throw UserError("--in: " + pin.name + " is not an audio input" +
                            (pin.isInput ? "; set it with --set " + pin.name + "=VALUE" : ""));
        // Keyed by pin index, so one pin given once by name and once by index still counts as
        // twice.
        if (sources.count(pin.index))
            throw UserError("--in: " + pin.name + " is given twice");
        sources[pin.index] = makeSource(sourceText, options.sampleRate);
    }
    for (const auto& pin : desc.pins)
        if (pin.isInput && pin.type == qv::PinType::Audio && !sources.count(pin.index))
            sources[pin.index] = makeSource("const:" + pin.defaultValue, options.sampleRate);
    return sources;
}

// MIDI files and single messages, in seconds for now.
std::vector<TimedInput> midiInputs(const qv::ModuleDescription& desc, const RenderOptions& options)
{
    std::vector<TimedInput> inputs;
    for (const auto& text : options.midiIns)
    {
        const auto [name, file] = splitAssignment(text, "--midi");
        const auto& pin = midiPin(desc, name, true, "--midi");
        // File messages come first, then every --send in option order, so the combined list is not
        // sorted by time.
        for (auto& m : readMidiFile(file))
            inputs.push_back({m.seconds, pin.index, std::move(m.bytes)});
    }
    for (const auto& text : options.sends)
    {
        const auto [t, rest] = splitTime(text, "--send", "T:PIN=BYTES");
        const auto [name, bytes] = splitAssignment(rest, "--send");
        const auto& pin = midiPin(desc, name, true, "--send");
        inputs.push_back({t, pin.index, parseHexBytes(bytes)});
    }
    return inputs;
}

std::map<int32_t, std::string> midiOutputFiles(const qv::ModuleDescription& desc,
                                               const RenderOptions& options)
{
    std::map<int32_t, std::string> files; // pin -> file
    for (const auto& text : options.midiOuts)
    {
        const auto [name, file] = splitAssignment(text, "--midi-out");
        // Naming the same output twice keeps the last file.
        files[midiPin(desc, name, false, "--midi-out").index] = file;
    }
    return files;
}

// As asked, else the longest input file (or the last MIDI message and half a
// second), else one second.
int64_t renderLength(const RenderOptions& options, const Sources& sources,
                     const std::vector<TimedInput>& midi)
{
    // For example, at 48000 Hz with a last MIDI message at 2.0 s and no longer source, the length
    // is llround(2.5 * 48000) = 120000 frames. Sources with no known length count as 0, and with
    // nothing at all the length is one second.
    const double rate = options.sampleRate;
    if (options.seconds)
        return std::llround(*options.seconds * rate);
    if (options.frames)
        return *options.frames;
    int64_t total = 0;
    for (const auto& [pin, source] : sources)
        total = std::max(total, source->length().value_or(0));
    for (const auto& m : midi)
        total = std::max<int64_t>(total, std::llround((m.seconds + 0.5) * rate));
    return total == 0 ? std::llround(rate) : total;
}

// The module's node: its settings at time 0 (--set) and later (--at), each
// checked here so that mistakes name the option.
qv::engine::NodeSpec moduleNode(const qv::ModuleDescription& desc, const RenderOptions& options,
                                int64_t total)
{
    qv::engine::NodeSpec node;
    node.name = "module";
    node.module = desc.id;
    node.log = !options.quiet;
    for (const auto& text : options.sets)
    {
        const auto [name, value] = splitAssignment(text, "--set");
        const auto& pin = controlInput(desc, name, "--set");
        // Called only so a bad value throws here; its result is dropped, and the raw text is
        // stored under the pin index written as text.
        qvhost::encodeControlValue(pin, value);
        node.settings.push_back({std::to_string(pin.index), value});
    }
    for (const auto& text : options.ats)
    {
        const auto [t, rest] = splitTime(text, "--at", "T:PIN=VALUE");
        // A setting must fall before the last frame, e.g. with 48000 frames at 48 kHz, T = 1 gives
        // frame 48000 and is rejected. The message repeats T as typed.
        if (std::llround(t * options.sampleRate) >= total)
            throw UserError("--at \"" + text + "\": " + text.substr(0, text.find(':')) +
                            " s is past the end of the render");
        const auto [name, value] = splitAssignment(rest, "--at");
        const auto& pin = controlInput(desc, name, "--at");
        qvhost::encodeControlValue(pin, value);
        node.timedSettings.push_back({t, std::to_string(pin.index), value});
    }
    return node;
}

// The audio outputs that count as connected, in pin order: those --connect
// names, else all of a current-interface module's and the first of an
// older-interface module's (its standard use). Only these are written.
std::vector<int32_t> connectedOutputs(const qv::ModuleDescription& desc,
                                      const RenderOptions& options, qv::ModuleInterface kind)
{
    std::set<int32_t> chosen;
    for (const auto& list : options.connects)
    {
        // Each --connect may list several comma-separated pins. The set drops repeats and yields
        // them in pin-index order.
        for (size_t start = 0; start <= list.size();)
        {
            const auto comma = std::min(list.find(',', start), list.size());
            const auto& pin = findPin(desc, list.substr(start, comma - start));
            if (pin.isInput || pin.type != qv::PinType::Audio)
                throw UserError("--connect: " + pin.name + " is not an audio output");
            chosen.insert(pin.index);
            start = comma + 1;
        }
    }
    if (!chosen.empty())
        return {chosen.begin(), chosen.end()};
    std::vector<int32_t> outputs;
    for (const auto& pin : desc.pins)
        if (!pin.isInput && pin.type == qv::PinType::Audio)
            outputs.push_back(pin.index);
    // A legacy module with several audio outputs keeps only the first.
    if (kind == qv::ModuleInterface::Legacy && outputs.size() > 1)
        return {outputs.front()}; // the standard use: the first output alone
    return outputs;
}

qv::ModuleInterface interfaceOf(const qv::FoundModule& found, const RenderOptions& options)
{
    // The pack library is loaded from the plugin directory only to ask which interface it
    // implements.
    const std::string path =
        (std::filesystem::path(options.pluginDir) / found.pack->libraryFileName()).string();
    std::string error;
    const auto library = qv::ModuleLibrary::load(path, error);
    if (!library)
        throw UserError("cannot load pack " + found.pack->pack + ": " + error);
    return library->interfaceKind();
}

// The render as a patch: the module, a signal node for every --in, a MIDI
// node for every MIDI input that gets messages.
qv::engine::Patch renderPatch(const qv::ModuleDescription& desc, const RenderOptions& options,
                              const Sources& sources, const std::vector<TimedInput>& midi,
                              int64_t total, const std::vector<int32_t>& outputs,
                              const std::map<int32_t, std::string>& midiOutputs)
{
    qv::engine::Patch patch;
    patch.file = "render " + desc.id;
    patch.sampleRate = options.sampleRate;
    patch.blockSize = options.blockSize;
    // Converted back from frames, so the patch length matches the frames counted here.
    patch.seconds = static_cast<double>(total) / options.sampleRate;
    patch.start = options.start;
    patch.nodes.push_back(moduleNode(desc, options, total));
    for (const auto& [pin, source] : sources)
    {
        // Node "inN" feeds module pin N. Its signal text "@inN" lets openSignal recover N from
        // everything after the first three characters.
        const std::string name = "in" + std::to_string(pin);
        qv::engine::NodeSpec node;
        node.name = name;
        node.signal = "@" + name; // the source made already, handed over by openSignal
        patch.nodes.push_back(node);
        patch.connections.push_back({name + ".Output", "module." + std::to_string(pin)});
    }
    std::map<int32_t, qv::engine::NodeSpec> midiNodes;
    for (const auto& m : midi)
    {
        // One MIDI node per pin collects that pin's messages in list order; pins without messages
        // get no node.
        auto& node = midiNodes[m.pin];
        node.name = "midi" + std::to_string(m.pin);
        node.isMidi = true;
        node.messages.push_back({m.seconds, m.bytes});
    }
    for (auto& [pin, node] : midiNodes)
    {
        patch.connections.push_back({node.name + ".Output", "module." + std::to_string(pin)});
        patch.nodes.push_back(std::move(node));
    }
    // The written outputs are the connected ones: a module may ask at open.
    if (!outputs.empty())
    {
        // A single audio sink whose channels are the connected outputs, in pin order.
        qv::engine::SinkSpec written;
        for (int32_t pin : outputs)
            written.channels.push_back("module." + std::to_string(pin));
        patch.sinks.push_back(written);
    }
    if (!midiOutputs.empty())
    {
        // One sink for all MIDI outputs in map (pin) order, the same order openSink uses to list
        // their files.
        qv::engine::SinkSpec midiFiles;
        for (const auto& [pin, file] : midiOutputs)
            midiFiles.midi.push_back("module." + std::to_string(pin));
        patch.sinks.push_back(midiFiles);
    }
    return patch;
}

// The written outputs, block by block, into the render's output.
class OutputSink final : public qv::engine::Sink
{
public:
    OutputSink(RenderOutput& output, size_t channels) : output_(output), channels_(channels) {}
    void audio(const float* const* channels, size_t count, int64_t, int32_t frames) override
    {
        // The pointers are copied into a vector for this block before RenderOutput takes them.
        channels_.assign(channels, channels + count);
        output_.take(channels_, frames);
    }
    void midi(size_t, int64_t, const std::vector<uint8_t>&) override {}

private:
    RenderOutput& output_;
    std::vector<const float*> channels_;
};

// What MIDI outputs send, into Standard MIDI Files at the end.
class MidiOutputSink final : public qv::engine::Sink
{
public:
    MidiOutputSink(std::vector<std::string> files, double rate)
        : files_(std::move(files)), messages_(files_.size()), rate_(rate)
    {
    }
    void audio(const float* const*, size_t, int64_t, int32_t) override {}
    void midi(size_t input, int64_t frame, const std::vector<uint8_t>& bytes) override
    {
        // input is the position in the sink's MIDI list, which lines up with files_ because both
        // follow the midiOutputs map order; the frame is converted to seconds.
        messages_[input].push_back({static_cast<double>(frame) / rate_, bytes});
    }
    void finish() override
    {
        // Every file is written only here, once the whole render has been collected.
        for (size_t i = 0; i < files_.size(); ++i)
            writeMidiFile(files_[i], messages_[i]);
    }

private:
    std::vector<std::string> files_;
    std::vector<std::vector<TimedMidi>> messages_;
    double rate_;
};

// The log of what the module sends.
class ModuleLog final : public qv::engine::SendObserver
{
public:
    ModuleLog(const qv::ModuleDescription& desc, const RenderOptions& options)
        : log_(desc, options.sampleRate, options.json, stdout)
    {
    }
    void sent(size_t, const std::vector<qv::SentItem>& items) override { log_.write(items); }

private:
    EventLog log_;
};

std::unique_ptr<qv::engine::Engine>
startEngine(const qv::ModuleDescription& desc, const RenderOptions& options, Sources& sources,
            const std::vector<TimedInput>& midi, int64_t total, const std::vector<int32_t>& outputs,
            const std::map<int32_t, std::string>& midiOutputs, RenderOutput& output)
{
    const auto patch = renderPatch(desc, options, sources, midi, total, outputs, midiOutputs);
    qv::engine::Services services;
    services.pluginDir = options.pluginDir;
    // Moves the prepared source out of the map, leaving an empty entry, so each one can be handed
    // over only once; at() throws for a pin number that has no source.
    services.openSignal = [&sources](const std::string& text, double) -> std::unique_ptr<Source>
    { return std::move(sources.at(std::stoi(text.substr(3)))); };
    services.openSink = [&](const qv::engine::PlannedSink& sink,
                            const qv::engine::Plan&) -> std::unique_ptr<qv::engine::Sink>
    {
        // renderPatch makes at most one audio sink and one MIDI sink, so a sink with no MIDI
        // channels is the audio one.
        if (sink.midi.empty())
            return std::make_unique<OutputSink>(output, sink.channels.size());
        std::vector<std::string> files;
        for (const auto& [pin, file] : midiOutputs)
            files.push_back(file);
        return std::make_unique<MidiOutputSink>(files, options.sampleRate);
    };
    try
    {
        // The descriptions are loaded again here to build the plan.
        return qv::engine::Engine::create(
            qv::engine::makePlan(patch, qv::loadDescriptions(options.descriptionDir)), services);
    }
    catch (const qv::engine::PatchError& e)
    {
        throw UserError(e.what());
    }
}

void runToEnd(qv::engine::Engine& engine, int64_t total, double rate)
{
    // The progress display appears only when stderr is a terminal and the render runs longer than
    // one second.
    Progress progress(total, isatty(fileno(stderr)) && total > rate);
    while (engine.position() < total)
    {
        // The last block is shortened to end exactly at total, e.g. 1000 frames in blocks of 256
        // run as 256, 256, 256 and 232.
        const auto n = static_cast<int32_t>(
            std::min<int64_t>(engine.plan().blockSize, total - engine.position()));
        engine.runBlock(n);
        progress.update(engine.position());
    }
}

} // namespace

void render(const RenderOptions& options)
{
    checkOptions(options);
    const auto packs = qv::loadDescriptions(options.descriptionDir);
    const auto found = qv::findModule(packs, options.moduleId);
    if (!found)
        throw UserError("unknown module \"" + options.moduleId +
                        "\" (qvhost list shows every module)");
    const qv::ModuleDescription& desc = *found->module;
    if (!desc.hasDsp)
        throw UserError(desc.id + " has only a GUI side; qvhost runs the DSP side of modules");

    Sources sources = makeSources(desc, options);
    auto midi = midiInputs(desc, options);
    const auto midiOutputs = midiOutputFiles(desc, options);
    const int64_t total = renderLength(options, sources, midi);
    // Every source learns the final length before the engine takes them over.
    for (auto& [pin, source] : sources)
        setRenderLength(*source, total);
    const auto outputs = connectedOutputs(desc, options, interfaceOf(*found, options));
    std::vector<std::string> names;
    for (int32_t pin : outputs)
        names.push_back(desc.pins[static_cast<size_t>(pin)].name);
    RenderOutput output(options, desc.id, names, total);

    auto engine = startEngine(desc, options, sources, midi, total, outputs, midiOutputs, output);
    ModuleLog log(desc, options);
    if (!options.quiet)
        engine->setObserver(&log);
    runToEnd(*engine, total, options.sampleRate);
    // The audio output is finished first, then the engine.
    output.finish();
    engine->finish();
}

} // namespace qvhost
