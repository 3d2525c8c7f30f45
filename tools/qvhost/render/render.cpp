#include "render.h"

#include "control_values.h"
#include "descriptions.h"
#include "engine.h"
#include "error.h"
#include "event_log.h"
#include "frame_clock.h"
#include "midi_files.h"
#include "module_library.h"
#include "module_lookup.h"
#include "option_texts.h"
#include "pin_values.h"
#include "render_files.h"
#include "render_output.h"
#include "sources.h"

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

using Sources = std::map<int32_t, std::unique_ptr<Source>>;

const qv::PinDescription& controlInput(const qv::ModuleDescription& module, const std::string& name,
                                       const char* option)
{
    const auto& pin = qv::findPinByNameOrIndex(module, name);
    if (!pin.isInput)
        throw qv::Error(std::string(option) + ": " + pin.name +
                        " is an output; only inputs are set");
    if (pin.type == qv::PinType::Audio)
        throw qv::Error(
            std::string(option) + ": " + pin.name + " is an audio input; feed it with --in " +
            pin.name + "=SOURCE (a constant: --in " + pin.name + "=const:VALUE" +
            (pin.unit.empty() || pin.unit == "V" ? "" : ", e.g. const:1" + pin.unit) + ")");
    if (pin.type == qv::PinType::Midi)
        throw qv::Error(std::string(option) + ": " + pin.name +
                        " is a MIDI input and takes no value");
    return pin;
}

const qv::PinDescription& midiPin(const qv::ModuleDescription& module, const std::string& name,
                                  bool input, const char* option)
{
    const auto& pin = qv::findPinByNameOrIndex(module, name);
    if (pin.type != qv::PinType::Midi || pin.isInput != input)
        throw qv::Error(std::string(option) + ": " + pin.name + " is not a MIDI " +
                        (input ? "input" : "output"));
    return pin;
}

std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void checkOptions(const RenderOptions& options)
{
    if (!(options.sampleRate >= 1000 && options.sampleRate <= 768000))
        throw qv::Error("--rate must lie between 1000 and 768000 Hz");
    if (options.blockSize < 1 || options.blockSize > 8192)
        throw qv::Error("--block must lie between 1 and 8192 samples");
    if (options.seconds && options.frames)
        throw qv::Error("give --seconds or --frames, not both");
    if (options.seconds && std::isnan(*options.seconds))
        throw qv::Error("--seconds: the length is not a number");
    if (options.seconds && !(*options.seconds > 0))
        throw qv::Error("--seconds " + shortNumber(*options.seconds) +
                        ": the length must be above 0");
    if (options.frames && *options.frames <= 0)
        throw qv::Error("--frames must be above 0");
    if (options.frames && static_cast<double>(*options.frames) >= qv::engine::kFramesInARun)
        throw qv::Error("--frames must be below 9e18 (the run's frame clock ends there)");
}

// Mistakes on the command line come before anything is read.
void checkFirst(const RenderOptions& options)
{
    checkOptions(options);
    if (!options.plotPath.empty())
        checkPlotPath(options.plotPath);
}

// "const:1kHz" -> "const:100": a constant typed in the pin's unit, as a sample value.
std::string withSampleValue(const qv::PinDescription& pin, const std::string& sourceText)
{
    if (sourceText.rfind("const:", 0) != 0)
        return sourceText;
    try
    {
        char text[40];
        std::snprintf(text, sizeof text, "const:%.9g",
                      qv::parseSampleValue(pin, sourceText.substr(6)));
        return text;
    }
    catch (const qv::Error& e)
    {
        throw qv::Error("--in " + pin.name + "=" + sourceText + ": " + e.what());
    }
}

// Every audio input gets a source, given or its default.
Sources makeSources(const qv::ModuleDescription& desc, const RenderOptions& options)
{
    Sources sources;
    for (const auto& text : options.inputs)
    {
        const auto [name, sourceText] = splitAssignment(text, "--in");
        const auto& pin = qv::findPinByNameOrIndex(desc, name);
        if (!pin.isInput || pin.type != qv::PinType::Audio)
            throw qv::Error("--in: " + pin.name + " is not an audio input" +
                            (pin.isInput ? "; set it with --set " + pin.name + "=VALUE" : ""));
        if (sources.count(pin.index))
            throw qv::Error("--in: " + pin.name + " is given twice");
        sources[pin.index] = makeSource(withSampleValue(pin, sourceText), options.sampleRate);
    }
    for (const auto& pin : desc.pins)
        if (pin.isInput && pin.type == qv::PinType::Audio && !sources.count(pin.index))
            sources[pin.index] = makeSource("const:" + pin.defaultValue, options.sampleRate);
    return sources;
}

// MIDI files and single messages, in seconds for now.
std::vector<qv::TimedMessage<double>> midiInputs(const qv::ModuleDescription& desc,
                                                 const RenderOptions& options)
{
    std::vector<qv::TimedMessage<double>> inputs;
    for (const auto& text : options.midiIns)
    {
        const auto [name, file] = splitAssignment(text, "--midi");
        const auto& pin = midiPin(desc, name, true, "--midi");
        for (auto& m : readMidiFile(file))
            inputs.push_back({m.time, std::move(m.bytes), pin.index});
    }
    for (const auto& text : options.sends)
    {
        const auto [t, rest] = splitTime(text, "--send", "T:PIN=BYTES");
        const auto [name, bytes] = splitAssignment(rest, "--send");
        const auto& pin = midiPin(desc, name, true, "--send");
        auto message = qv::parseHexBytes(bytes); // names the bad byte itself
        try
        {
            qv::checkMidiMessage(message);
            inputs.push_back({t, std::move(message), pin.index});
        }
        catch (const qv::Error& e)
        {
            throw qv::Error("--send \"" + text + "\": " + e.what());
        }
    }
    return inputs;
}

// Like --at, a message sent after the last frame would never be heard.
void checkSendTimes(const RenderOptions& options, int64_t total)
{
    for (const auto& text : options.sends)
    {
        const auto [t, rest] = splitTime(text, "--send", "T:PIN=BYTES");
        if (std::llround(t * options.sampleRate) >= total)
            throw qv::Error("--send \"" + text + "\": " + text.substr(0, text.find(':')) +
                            " s is past the end of the render");
    }
}

std::map<int32_t, std::string> midiOutputFiles(const qv::ModuleDescription& desc,
                                               const RenderOptions& options)
{
    std::map<int32_t, std::string> files; // pin -> file
    for (const auto& text : options.midiOuts)
    {
        const auto [name, file] = splitAssignment(text, "--midi-out");
        files[midiPin(desc, name, false, "--midi-out").index] = file;
    }
    return files;
}

// As asked, else the longest input file (or the last MIDI message and half a
// second), else one second.
int64_t renderLength(const RenderOptions& options, const Sources& sources,
                     const std::vector<qv::TimedMessage<double>>& midi)
{
    const double rate = options.sampleRate;
    if (options.seconds && !qv::engine::reachable(*options.seconds, rate))
        throw qv::Error("--seconds " + shortNumber(*options.seconds) + ": the length must be " +
                        qv::engine::latestText(rate));
    if (options.frames)
        return *options.frames;
    int64_t inputsEnd = 0;
    for (const auto& [pin, source] : sources)
        inputsEnd = std::max(inputsEnd, source->length().value_or(0));
    for (const auto& m : midi)
        inputsEnd = std::max<int64_t>(inputsEnd, std::llround((m.time + 0.5) * rate));
    return qv::engine::runLength(options.seconds, inputsEnd, rate);
}

// The module's node: its settings at time 0 (--set) and later (--at), each
// checked here so that mistakes name the option.
qv::engine::PatchNode moduleNode(const qv::ModuleDescription& desc, const RenderOptions& options,
                                 int64_t total)
{
    qv::engine::PatchNode node;
    node.name = "module";
    node.module = desc.id;
    node.log = !options.quiet;
    for (const auto& text : options.sets)
    {
        const auto [name, value] = splitAssignment(text, "--set");
        const auto& pin = controlInput(desc, name, "--set");
        qv::encodeControlValue(pin, value);
        node.settings.push_back({std::to_string(pin.index), value});
    }
    for (const auto& text : options.ats)
    {
        const auto [t, rest] = splitTime(text, "--at", "T:PIN=VALUE");
        if (std::llround(t * options.sampleRate) >= total)
            throw qv::Error("--at \"" + text + "\": " + text.substr(0, text.find(':')) +
                            " s is past the end of the render");
        const auto [name, value] = splitAssignment(rest, "--at");
        const auto& pin = controlInput(desc, name, "--at");
        qv::encodeControlValue(pin, value);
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
        for (size_t start = 0; start <= list.size();)
        {
            const auto comma = std::min(list.find(',', start), list.size());
            const auto& pin = qv::findPinByNameOrIndex(desc, list.substr(start, comma - start));
            if (pin.isInput || pin.type != qv::PinType::Audio)
                throw qv::Error("--connect: " + pin.name + " is not an audio output");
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
    if (kind == qv::ModuleInterface::Legacy && outputs.size() > 1)
        return {outputs.front()}; // the standard use: the first output alone
    return outputs;
}

// The other channels of a multichannel file, each for its own instance of
// the module (the first channel is in Sources).
struct ChannelSplit
{
    int32_t pin = -1;
    std::vector<std::unique_ptr<Source>> more; // channels 2, 3, ...
    size_t instances() const { return 1 + more.size(); }
};

ChannelSplit splitChannels(const std::map<int32_t, SoundFileInfo>& files, int instances,
                           double rate)
{
    ChannelSplit split;
    for (const auto& [pin, file] : files)
        if (instances > 1 && !file.channel && file.channels == instances)
        {
            split.pin = pin;
            for (int c = 2; c <= instances; ++c)
                split.more.push_back(makeFileSource(file, c, rate));
        }
    return split;
}

std::string moduleName(size_t instance)
{
    return instance == 0 ? "module" : "module" + std::to_string(instance + 1);
}

// The audio inputs plot --show draws under the outputs, in the order named.
std::vector<int32_t> shownInputs(const qv::ModuleDescription& desc, const RenderOptions& options)
{
    std::vector<int32_t> shown;
    for (const auto& list : options.shows)
        for (size_t start = 0; start <= list.size();)
        {
            const auto comma = std::min(list.find(',', start), list.size());
            const auto& pin = qv::findPinByNameOrIndex(desc, list.substr(start, comma - start));
            if (!pin.isInput || pin.type != qv::PinType::Audio)
                throw qv::Error("--show: " + pin.name + " is not an audio input");
            shown.push_back(pin.index);
            start = comma + 1;
        }
    return shown;
}

// The signal node that feeds pin of instance k (0: the first), and the text
// its source is handed over by (openSignal).
std::string inputNode(int32_t pin, size_t k)
{
    return "in" + std::to_string(pin) + (k == 0 ? "" : "_" + std::to_string(k + 1));
}

std::string sourceText(const std::string& node)
{
    return "@" + node;
}

qv::engine::PinAt modulePin(size_t instance, int32_t pin)
{
    return {moduleName(instance), "", pin};
}

void addSignalNode(qv::engine::Patch& patch, const std::string& name, qv::engine::PinAt target)
{
    qv::engine::PatchNode node;
    node.name = name;
    node.signal = sourceText(name);
    patch.nodes.push_back(node);
    patch.connections.push_back({{name, "Output"}, std::move(target)});
}

// One MIDI node per MIDI input that gets messages, to every instance.
void addMidiNodes(qv::engine::Patch& patch, const std::vector<qv::TimedMessage<double>>& midi,
                  size_t instances)
{
    std::map<int32_t, qv::engine::PatchNode> midiNodes;
    for (const auto& m : midi)
    {
        auto& node = midiNodes[m.pin];
        node.name = "midi" + std::to_string(m.pin);
        node.isMidi = true;
        node.messages.push_back({m.time, m.bytes});
    }
    for (auto& [pin, node] : midiNodes)
    {
        for (size_t k = 0; k < instances; ++k)
            patch.connections.push_back({{node.name, "Output"}, modulePin(k, pin)});
        patch.nodes.push_back(std::move(node));
    }
}

// The written outputs are the connected ones (a module may ask at open), and
// the inputs plot --show draws; MIDI outputs go to their files.
void addSinks(qv::engine::Patch& patch, const std::vector<int32_t>& outputs, size_t instances,
              const std::vector<int32_t>& shown, const std::map<int32_t, std::string>& midiOutputs)
{
    if (!outputs.empty())
    {
        qv::engine::PatchOutput written;
        for (size_t k = 0; k < instances; ++k)
            for (int32_t pin : outputs)
                written.channels.push_back(modulePin(k, pin));
        for (int32_t pin : shown)
            written.channels.push_back({inputNode(pin, 0), "Output"});
        patch.sinks.push_back(written);
    }
    if (!midiOutputs.empty())
    {
        qv::engine::PatchOutput midiFiles;
        for (const auto& [pin, file] : midiOutputs)
            midiFiles.midi.push_back(modulePin(0, pin));
        patch.sinks.push_back(midiFiles);
    }
}

// The render as a patch: the module (one instance per channel of a split
// file, only the first logging), a signal node for every audio input, a MIDI
// node for every MIDI input that gets messages.
qv::engine::Patch renderPatch(const qv::ModuleDescription& desc, const RenderOptions& options,
                              const Sources& sources, const ChannelSplit& split,
                              const std::vector<qv::TimedMessage<double>>& midi, int64_t total,
                              const std::vector<int32_t>& outputs,
                              const std::map<int32_t, std::string>& midiOutputs)
{
    qv::engine::Patch patch;
    patch.file = "render " + desc.id;
    patch.sampleRate = options.sampleRate;
    patch.blockSize = options.blockSize;
    patch.seconds = static_cast<double>(total) / options.sampleRate;
    patch.start = options.start;
    for (size_t k = 0; k < split.instances(); ++k)
    {
        auto node = moduleNode(desc, options, total);
        node.name = moduleName(k);
        node.log = node.log && k == 0;
        patch.nodes.push_back(std::move(node));
    }
    for (const auto& [pin, source] : sources)
        addSignalNode(patch, inputNode(pin, 0), modulePin(0, pin));
    for (size_t k = 1; k < split.instances(); ++k)
        addSignalNode(patch, inputNode(split.pin, k), modulePin(k, split.pin));
    addMidiNodes(patch, midi, split.instances());
    addSinks(patch, outputs, split.instances(), shownInputs(desc, options), midiOutputs);
    return patch;
}

// The written outputs, block by block, into the render's output.
class OutputSink final : public qv::engine::Sink
{
public:
    OutputSink(RenderOutput& output, size_t channels) : output_(output), channels_(channels) {}
    void audio(const float* const* channels, size_t count, int64_t, int32_t frames) override
    {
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
        messages_[input].push_back({static_cast<double>(frame) / rate_, bytes});
    }
    void finish() override
    {
        for (size_t i = 0; i < files_.size(); ++i)
            writeMidiFile(files_[i], messages_[i]);
    }

private:
    std::vector<std::string> files_;
    std::vector<std::vector<qv::TimedMessage<double>>> messages_;
    double rate_;
};

// The log of what the module sends.
class ModuleLog final : public qv::engine::SendObserver
{
public:
    // With the sound on standard output (-o -), the log goes to stderr.
    ModuleLog(const qv::ModuleDescription& desc, const RenderOptions& options)
        : log_(desc, options.sampleRate, options.json, options.outputPath == "-" ? stderr : stdout)
    {
    }
    void sent(size_t, const std::vector<qv::SentItem>& items) override { log_.write(items); }

private:
    EventLog log_;
};

// Every source render made, by the text its signal node names it with.
std::map<std::string, std::unique_ptr<Source>> sourcesByText(Sources& sources, ChannelSplit& split)
{
    std::map<std::string, std::unique_ptr<Source>> byText;
    for (auto& [pin, source] : sources)
        byText[sourceText(inputNode(pin, 0))] = std::move(source);
    for (size_t k = 1; k < split.instances(); ++k)
        byText[sourceText(inputNode(split.pin, k))] = std::move(split.more[k - 1]);
    return byText;
}

std::unique_ptr<qv::engine::Engine>
startEngine(const qv::engine::Patch& patch, const std::vector<qv::PackDescription>& packs,
            const RenderOptions& options, Sources& sources, ChannelSplit& split,
            const std::map<int32_t, std::string>& midiOutputs, RenderOutput& output)
{
    qv::engine::Services services;
    services.pluginDir = options.pluginDir;
    auto byText = std::make_shared<std::map<std::string, std::unique_ptr<Source>>>(
        sourcesByText(sources, split));
    services.openSignal = [byText](const std::string& text, double) -> std::unique_ptr<Source>
    { return std::move(byText->at(text)); };
    services.openSink = [&](const qv::engine::PlannedSink& sink,
                            const qv::engine::Plan&) -> std::unique_ptr<qv::engine::Sink>
    {
        if (sink.midi.empty())
            return std::make_unique<OutputSink>(output, sink.channels.size());
        std::vector<std::string> files;
        for (const auto& [pin, file] : midiOutputs)
            files.push_back(file);
        return std::make_unique<MidiOutputSink>(files, options.sampleRate);
    };
    return qv::engine::Engine::create(qv::engine::makePlan(patch, packs), services);
}

// The written channels' names: the outputs', or "Output 2" for the second
// channel's instance.
std::vector<std::string> outputNames(const qv::ModuleDescription& desc,
                                     const std::vector<int32_t>& outputs, size_t instances)
{
    std::vector<std::string> names;
    for (size_t k = 0; k < instances; ++k)
        for (int32_t pin : outputs)
            names.push_back(desc.pins[static_cast<size_t>(pin)].name +
                            (instances > 1 ? " " + std::to_string(k + 1) : ""));
    return names;
}

void renderWith(const RenderOptions& asGiven, const std::vector<qv::PackDescription>& packs)
{
    const auto found = std::optional(findModuleOrSuggest(packs, asGiven.moduleId));
    const qv::ModuleDescription& desc = *found->module;
    if (!desc.hasDsp)
        throw qv::Error(desc.id + " has only a GUI side; qvhost runs the DSP side of modules");
    // The files set the rate unless --rate does, and their channels the instances.
    const auto files = inputFiles(desc, asGiven);
    RenderOptions options = asGiven;
    options.sampleRate = renderRate(asGiven, files);
    const int instances = channelInstances(desc, files);
    warnIfMadeForOtherRate(desc.id, options.sampleRate);

    Sources sources = makeSources(desc, options);
    auto midi = midiInputs(desc, options);
    const auto midiOutputs = midiOutputFiles(desc, options);
    const int64_t total = renderLength(options, sources, midi);
    checkSendTimes(options, total);
    auto split = splitChannels(files, instances, options.sampleRate);
    const auto outputs = connectedOutputs(desc, options, found->pack->interfaceKind);
    auto names = outputNames(desc, outputs, split.instances());
    for (int32_t pin : shownInputs(desc, options))
        names.push_back(desc.pins[static_cast<size_t>(pin)].name + " (input)");
    RenderOutput output(options, desc.id, names, total);

    const auto patch =
        renderPatch(desc, options, sources, split, midi, total, outputs, midiOutputs);
    auto engine = startEngine(patch, packs, options, sources, split, midiOutputs, output);
    ModuleLog log(desc, options);
    if (!options.quiet)
        engine->setObserver(&log);
    runToEnd(*engine, false);
    output.finish();
    engine->finish();
}

} // namespace

void render(const RenderOptions& options, const std::vector<qv::PackDescription>& packs)
{
    checkFirst(options);
    renderWith(options, packs);
}

void render(const RenderOptions& options)
{
    checkFirst(options);
    renderWith(options, loadModuleDescriptions(options.descriptionDir));
}

} // namespace qvhost
