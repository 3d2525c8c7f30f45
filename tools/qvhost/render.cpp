#include "render.h"

#include "pin_values.h"

#include "control_values.h"
#include "descriptions.h"
#include "errors.h"
#include "event_log.h"
#include "midi_files.h"
#include "module_library.h"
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

struct ScheduledEvent
{
    int64_t frame;
    int32_t pin;
    std::vector<uint8_t> bytes;
    bool midi = false; // a MIDI message, else a control value
};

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
        throw UserError(e.what());
    }
}

const qv::PinDescription& controlInput(const qv::ModuleDescription& module, const std::string& name,
                                       const char* option)
{
    const auto& pin = findPin(module, name);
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
    const auto colon = text.find(':');
    const auto t = colon == std::string::npos ? std::nullopt : parseNumber(text.substr(0, colon));
    if (!t || *t < 0)
        throw UserError(std::string(option) + " \"" + text + "\": expected " + form +
                        " with T in seconds");
    return {*t, text.substr(colon + 1)};
}

void checkOptions(const RenderOptions& options)
{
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
        files[midiPin(desc, name, false, "--midi-out").index] = file;
    }
    return files;
}

// As asked, else the longest input file (or the last MIDI message and half a
// second), else one second.
int64_t renderLength(const RenderOptions& options, const Sources& sources,
                     const std::vector<TimedInput>& midi)
{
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

// Control inputs: defaults, then --set, then --at; then MIDI; all in time order.
std::vector<ScheduledEvent> makeSchedule(const qv::ModuleDescription& desc,
                                         const RenderOptions& options, std::vector<TimedInput> midi,
                                         int64_t total)
{
    std::vector<ScheduledEvent> schedule;
    std::map<int32_t, std::vector<uint8_t>> initial;
    for (const auto& pin : desc.pins)
        if (pin.isInput && pin.type != qv::PinType::Audio && pin.type != qv::PinType::Midi)
            initial[pin.index] = qvhost::encodeControlValue(pin, pin.defaultValue);
    for (const auto& text : options.sets)
    {
        const auto [name, value] = splitAssignment(text, "--set");
        const auto& pin = controlInput(desc, name, "--set");
        initial[pin.index] = qvhost::encodeControlValue(pin, value);
    }
    for (auto& [pin, bytes] : initial)
        schedule.push_back({0, pin, bytes});
    for (const auto& text : options.ats)
    {
        const auto [t, rest] = splitTime(text, "--at", "T:PIN=VALUE");
        const int64_t frame = std::llround(t * options.sampleRate);
        if (frame >= total)
            throw UserError("--at \"" + text + "\": " + text.substr(0, text.find(':')) +
                            " s is past the end of the render");
        const auto [name, value] = splitAssignment(rest, "--at");
        const auto& pin = controlInput(desc, name, "--at");
        schedule.push_back({frame, pin.index, qvhost::encodeControlValue(pin, value)});
    }
    for (auto& m : midi)
    {
        const int64_t frame = std::llround(m.seconds * options.sampleRate);
        if (frame < total) // messages after the end are not played
            schedule.push_back({frame, m.pin, std::move(m.bytes), true});
    }
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });
    return schedule;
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
    if (kind == qv::ModuleInterface::Legacy && outputs.size() > 1)
        return {outputs.front()}; // the standard use: the first output alone
    return outputs;
}

struct LoadedModule
{
    std::unique_ptr<qv::ModuleLibrary> library; // outlives the module
    qv::SharedTables tables;
    std::unique_ptr<qv::ModuleInstance> module;
};

void loadModule(LoadedModule& loaded, const qv::FoundModule& found, const RenderOptions& options)
{
    const std::string path =
        (std::filesystem::path(options.pluginDir) / found.pack->libraryFileName()).string();
    std::string error;
    loaded.library = qv::ModuleLibrary::load(path, error);
    if (!loaded.library)
        throw UserError("cannot load pack " + found.pack->pack + ": " + error);
    qv::HostOptions hostOptions;
    hostOptions.blockSize = options.blockSize;
    hostOptions.sampleRate = static_cast<float>(options.sampleRate);
    hostOptions.recording = qv::Recording::Sends;
    loaded.module = loaded.library->createModule(*found.module, loaded.tables, hostOptions, error);
    if (!loaded.module)
        throw UserError(found.pack->pack + " could not create " + found.module->id + ": " + error);
}

// Buffers, connections, open, then the inputs' first states: constant
// sources hold their value and say so; others stream.
void prepare(qv::ModuleInstance& module, const qv::ModuleDescription& desc, const Sources& sources,
             const std::vector<int32_t>& outputs, const RenderOptions& options)
{
    for (const auto& pin : desc.pins)
        if (pin.type == qv::PinType::Audio && module.attachAudio(pin.index) != 0)
            throw UserError(desc.id + " refused a buffer for pin " + pin.name +
                            " (its description does not match the library)");
    for (int32_t pin : outputs)
        module.setConnected(pin, true);
    for (const auto& text : options.inputs)
        module.setConnected(findPin(desc, splitAssignment(text, "--in").first).index, true);
    module.open();
    for (auto& [pin, source] : sources)
    {
        if (source->streaming())
            module.streamStart(0, pin);
        else
            module.streamStop(0, pin);
    }
    if (options.start)
        module.start(0);
}

class BlockRunner
{
public:
    BlockRunner(qv::ModuleInstance& module, const qv::ModuleDescription& desc,
                const RenderOptions& options, const std::map<int32_t, std::string>& midiOutputs)
        : module_(module), options_(options), midiOutputs_(midiOutputs),
          log_(desc, options.sampleRate, options.json, stdout)
    {
    }

    void run(Sources& sources, const std::vector<ScheduledEvent>& schedule,
             const std::vector<int32_t>& outputs, RenderOutput& output, int64_t total)
    {
        Progress progress(total, isatty(fileno(stderr)) && total > options_.sampleRate);
        std::vector<const float*> channels;
        for (int32_t pin : outputs)
            channels.push_back(module_.buffer(pin));
        size_t next = 0;
        for (int64_t done = 0; done < total;)
        {
            const auto n =
                static_cast<int32_t>(std::min<int64_t>(options_.blockSize, total - done));
            for (auto& [pin, source] : sources)
                source->fill(module_.buffer(pin), done, n);
            next = queueEvents(schedule, next, done, n);
            runBlock(n);
            output.take(channels, n);
            done += n;
            progress.update(done);
        }
    }

    void writeMidi()
    {
        for (const auto& [pin, file] : midiOutputs_)
            writeMidiFile(file, sentMidi_[pin]);
    }

private:
    size_t queueEvents(const std::vector<ScheduledEvent>& schedule, size_t next, int64_t done,
                       int32_t n)
    {
        for (; next < schedule.size() && schedule[next].frame < done + n; ++next)
        {
            const auto& e = schedule[next];
            const auto time = static_cast<int32_t>(e.frame - done);
            if (e.midi)
                module_.midi(time, e.pin, e.bytes);
            else
                module_.pinUpdate(time, e.pin, e.bytes.data(),
                                  static_cast<int32_t>(e.bytes.size()));
        }
        return next;
    }

    // A sleeping module is left alone until it has events again; its outputs
    // keep the constant values it settled on.
    void runBlock(int32_t n)
    {
        if (module_.asleep() && !module_.hasPendingEvents())
            module_.skip(n);
        else
            module_.process(n);
        if (!options_.quiet)
            log_.write(module_.sent());
        for (const auto& item : module_.sent())
            if (item.kind == qv::SentItem::Kind::Value && midiOutputs_.count(item.pin))
                sentMidi_[item.pin].push_back(
                    {static_cast<double>(item.absoluteTime()) / options_.sampleRate, item.data});
        module_.clearSent();
    }

    qv::ModuleInstance& module_;
    const RenderOptions& options_;
    const std::map<int32_t, std::string>& midiOutputs_;
    EventLog log_;
    std::map<int32_t, std::vector<TimedMidi>> sentMidi_;
};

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
    for (auto& [pin, source] : sources)
        setRenderLength(*source, total);
    const auto schedule = makeSchedule(desc, options, std::move(midi), total);

    LoadedModule loaded;
    loadModule(loaded, *found, options);
    const auto outputs = connectedOutputs(desc, options, loaded.library->interfaceKind());
    std::vector<std::string> names;
    for (int32_t pin : outputs)
        names.push_back(desc.pins[static_cast<size_t>(pin)].name);
    RenderOutput output(options, desc.id, names, total);
    prepare(*loaded.module, desc, sources, outputs, options);

    BlockRunner runner(*loaded.module, desc, options, midiOutputs);
    runner.run(sources, schedule, outputs, output, total);
    output.finish();
    runner.writeMidi();
}

} // namespace qvhost
