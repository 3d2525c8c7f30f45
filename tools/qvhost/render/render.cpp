/*
 * Renders one module by building an engine patch around it and running that patch block by block.
 * renderWith looks up the module and takes the rate and the number of instances from the input
 * files. It then gathers sources and MIDI, fixes the length and creates a RenderOutput before it
 * builds the patch. startEngine gives the engine the sources under the "@node" texts that the
 * patch's signal nodes carry, with one sink that sends audio into RenderOutput and one that
 * collects MIDI outputs for their files. runToEnd drives the blocks, then RenderOutput::finish
 * writes, plots or prints, and the engine finishes last.
 */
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
#include "output_file.h"
#include "pin_values.h"
#include "plot.h"
#include "render_inputs.h"
#include "sources.h"
#include "spectrum.h"

#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace qvhost
{

namespace
{

// Looks the pin up by name or index and rejects a wrong type or direction, naming the option:
// "--midi-out: Gate is not a MIDI output".
const qv::PinDescription& midiPin(const qv::ModuleDescription& module, const std::string& name,
                                  bool input, const char* option)
{
    const auto& pin = qv::findPinByNameOrIndex(module, name);
    if (pin.type != qv::PinType::Midi || pin.isInput != input)
        throw qv::Error(std::string(option) + ": " + pin.name + " is not a MIDI " +
                        (input ? "input" : "output"));
    return pin;
}

// MIDI files and single messages, in seconds for now.
std::vector<qv::TimedMessage<double>> midiInputs(const qv::ModuleDescription& desc,
                                                 const RenderOptions& options)
{
    std::vector<qv::TimedMessage<double>> inputs;
    for (const auto& text : options.midiIns)
    {
        // Every message of the file keeps its time in seconds and is tagged with the pin's index.
        const auto [name, file] = splitAssignment(text, "--midi");
        const auto& pin = midiPin(desc, name, true, "--midi");
        for (auto& m : readMidiFile(file))
            inputs.push_back({m.time, std::move(m.bytes), pin.index});
    }
    for (const auto& text : options.sends)
    {
        // "0.5:MidiIn=90,3C,64" splits into t = 0.5 and rest "MidiIn=90,3C,64".
        const auto [t, rest] = splitTime(text, "--send", "T:PIN=BYTES");
        const auto [name, bytes] = splitAssignment(rest, "--send");
        const auto& pin = midiPin(desc, name, true, "--send");
        auto message = qv::parseHexBytes(bytes); // names the bad byte itself
        // The try covers the check and the push so that a rejected message is reported with the
        // whole --send text quoted.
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

std::map<int32_t, std::string> midiOutputFiles(const qv::ModuleDescription& desc,
                                               const RenderOptions& options)
{
    // A pin named twice keeps the last file given.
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
    // --seconds is checked even though --frames, when given, decides the length on the next line.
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

std::string moduleName(size_t instance)
{
    // Instance 0 is "module", instance 1 "module2", instance 2 "module3".
    return instance == 0 ? "module" : "module" + std::to_string(instance + 1);
}

// The signal node that feeds pin of instance k (0: the first), and the text
// its source is handed over by (openSignal).
std::string inputNode(int32_t pin, size_t k)
{
    // inputNode(3, 0) is "in3" and inputNode(3, 1) is "in3_2".
    return "in" + std::to_string(pin) + (k == 0 ? "" : "_" + std::to_string(k + 1));
}

std::string sourceText(const std::string& node)
{
    // openSignal in startEngine finds a source by exactly this text, and sourcesByText builds its
    // keys the same way, so the two must stay in step.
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
    // The node's "Output" pin feeds target.
    patch.connections.push_back({{name, "Output"}, std::move(target)});
}

// One MIDI node per MIDI input that gets messages, to every instance.
void addMidiNodes(qv::engine::Patch& patch, const std::vector<qv::TimedMessage<double>>& midi,
                  size_t instances)
{
    std::map<int32_t, qv::engine::PatchNode> midiNodes;
    for (const auto& m : midi)
    {
        // The first message for a pin creates its node; later ones append in the order of the midi
        // vector (files first, then --send).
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
// How many signal nodes feed an input: one per instance for a split file.
size_t feedsOf(int32_t pin, const ChannelSplit& split)
{
    // split.more holds only pins whose file was split per channel; any other input has one feed
    // that every instance shares.
    return split.more.count(pin) ? split.instances() : 1;
}

void addSinks(qv::engine::Patch& patch, const std::vector<int32_t>& outputs,
              const ChannelSplit& split, const std::vector<int32_t>& shown,
              const std::map<int32_t, std::string>& midiOutputs)
{
    // Channel order is every output of instance 0, then of instance 1 and so on, then the shown
    // inputs; renderWith builds the names in this same order, and RenderOutput pairs names and
    // channels by position.
    if (!outputs.empty())
    {
        qv::engine::PatchOutput written;
        for (size_t k = 0; k < split.instances(); ++k)
            for (int32_t pin : outputs)
                written.channels.push_back(modulePin(k, pin));
        for (int32_t pin : shown)
            for (size_t k = 0; k < feedsOf(pin, split); ++k)
                written.channels.push_back({inputNode(pin, k), "Output"});
        patch.sinks.push_back(written);
    }
    // MIDI outputs get a sink of their own; the map keeps pins ascending, the same order in which
    // startEngine lists the files, so input i of MidiOutputSink is file i.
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
    // Seconds derived from the frame count: 96000 frames at 48000 Hz give 2.0.
    patch.seconds = static_cast<double>(total) / options.sampleRate;
    patch.start = options.start;
    for (size_t k = 0; k < split.instances(); ++k)
    {
        auto node = moduleNode(desc, options, total);
        node.name = moduleName(k);
        // Only instance 0 may log, and only if moduleNode asked for logging.
        node.log = node.log && k == 0;
        patch.nodes.push_back(std::move(node));
    }
    for (const auto& [pin, source] : sources)
    {
        // Each input's first feed always goes to instance 0.
        addSignalNode(patch, inputNode(pin, 0), modulePin(0, pin));
        for (size_t k = 1; k < split.instances(); ++k)
            if (split.more.count(pin))
                addSignalNode(patch, inputNode(pin, k), modulePin(k, pin));
            else // the same signal reaches every instance
                patch.connections.push_back({{inputNode(pin, 0), "Output"}, modulePin(k, pin)});
    }
    addMidiNodes(patch, midi, split.instances());
    addSinks(patch, outputs, split, shownInputs(desc, options), midiOutputs);
    return patch;
}

// The written outputs, block by block, into the render's output.
class OutputSink final : public qv::engine::Sink
{
public:
    // channels_ starts with one entry per channel, so assign in audio reuses its storage when the
    // count matches and does not allocate in a block.
    OutputSink(RenderOutput& output, size_t channels) : output_(output), channels_(channels) {}
    void audio(const float* const* channels, size_t count, int64_t, int32_t frames) override
    {
        // Copies the engine's channel pointers into the vector that take expects.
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
        // The frame becomes seconds at the render rate; input is the index into the sink's list of
        // MIDI channels.
        messages_[input].push_back({static_cast<double>(frame) / rate_, bytes});
    }
    void finish() override
    {
        // The files are written only when the run finishes, one per MIDI output.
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
    // Forwards every batch of sent items to the event log, whichever instance sent it.
    void sent(size_t, const std::vector<qv::SentItem>& items) override { log_.write(items); }

private:
    EventLog log_;
};

// Every source render made, by the text its signal node names it with.
std::map<std::string, std::unique_ptr<Source>> sourcesByText(Sources& sources, ChannelSplit& split)
{
    // Keys look like "@in3" or "@in3_2"; the moved-from entries in sources and split are left
    // empty.
    std::map<std::string, std::unique_ptr<Source>> byText;
    for (auto& [pin, source] : sources)
        byText[sourceText(inputNode(pin, 0))] = std::move(source);
    for (auto& [pin, more] : split.more)
        for (size_t k = 1; k <= more.size(); ++k)
            byText[sourceText(inputNode(pin, k))] = std::move(more[k - 1]);
    return byText;
}

std::unique_ptr<qv::engine::Engine>
startEngine(const qv::engine::Patch& patch, const std::vector<qv::PackDescription>& packs,
            const RenderOptions& options, Sources& sources, ChannelSplit& split,
            const std::map<int32_t, std::string>& midiOutputs, RenderOutput& output)
{
    qv::engine::Services services;
    services.pluginDir = options.pluginDir;
    // Held in a shared_ptr so the copyable openSignal lambda can own the map; each source can be
    // handed out once, and at() throws std::out_of_range for a text with no source.
    auto byText = std::make_shared<std::map<std::string, std::unique_ptr<Source>>>(
        sourcesByText(sources, split));
    services.openSignal = [byText](const std::string& text, double) -> std::unique_ptr<Source>
    { return std::move(byText->at(text)); };
    // Captures output, midiOutputs and options by reference, so they must outlive the engine, as
    // they do in renderWith.
    services.openSink = [&](const qv::engine::PlannedSink& sink,
                            const qv::engine::Plan&) -> std::unique_ptr<qv::engine::Sink>
    {
        // A planned sink with no MIDI channels is the audio one from addSinks.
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
    // Same order as addSinks: every output of instance 1, then instance 2; with two instances "Out
    // 1", "Out 2".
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
    // A copy, so the rate taken from the files can replace the given one.
    RenderOptions options = asGiven;
    options.sampleRate = renderRate(asGiven, files);
    const auto outputs = connectedOutputs(desc, options, found->pack->interfaceKind);
    const int instances = channelInstances(desc, files, outputs.size());
    warnIfMadeForOtherRate(desc.id, options.sampleRate);

    Sources sources = makeSources(desc, options);
    auto midi = midiInputs(desc, options);
    const auto midiOutputs = midiOutputFiles(desc, options);
    // Must run before startEngine, which moves the sources out and leaves only empty pointers.
    const int64_t total = renderLength(options, sources, midi);
    // Needs the total, so --send times can be checked against the render's end.
    checkSendTimes(options, total);
    auto split = splitChannels(files, instances, options.sampleRate);
    auto names = outputNames(desc, outputs, split.instances());
    // Shown inputs follow the outputs in addSinks order, as "Gate (input)" or, for a split file,
    // "Gate 2 (input)".
    for (int32_t pin : shownInputs(desc, options))
        for (size_t k = 0, feeds = feedsOf(pin, split); k < feeds; ++k)
            names.push_back(desc.pins[static_cast<size_t>(pin)].name +
                            (feeds > 1 ? " " + std::to_string(k + 1) : "") + " (input)");
    // Built before the engine, so its checks (print limits, no outputs to write) fail before the
    // module runs.
    RenderOutput output(options, desc.id, names, total);

    const auto patch =
        renderPatch(desc, options, sources, split, midi, total, outputs, midiOutputs);
    auto engine = startEngine(patch, packs, options, sources, split, midiOutputs, output);
    // The log is attached only without quiet.
    ModuleLog log(desc, options);
    if (!options.quiet)
        engine->setObserver(&log);
    // Notices are not printed in a render.
    runToEnd(*engine, false);
    // Output finishes (file committed, plot drawn) before the engine finishes, which writes the
    // MIDI files.
    output.finish();
    engine->finish();
}

} // namespace

void render(const RenderOptions& options, const std::vector<qv::PackDescription>& packs)
{
    // Options are checked before any module description is read.
    checkFirst(options);
    renderWith(options, packs);
}

void render(const RenderOptions& options)
{
    checkFirst(options);
    renderWith(options, loadModuleDescriptions(options.descriptionDir));
}

// ---- outputs and the block loop ---------------------------------------------

namespace
{
// Limit on --print, since every printed sample is kept in memory until the end.
constexpr int64_t kMaxPrintedFrames = 1000000;
} // namespace

RenderOutput::RenderOutput(const RenderOptions& options, const std::string& moduleId,
                           std::vector<std::string> names, int64_t total)
    : options_(options), moduleId_(moduleId), names_(std::move(names))
{
    // Both would write to standard output at once.
    if (options.print && options.outputPath == "-")
        throw qv::Error("--print and -o - both write to standard output; choose one");
    if (options.print && total > kMaxPrintedFrames)
        throw qv::Error("--print is for short runs (at most " + std::to_string(kMaxPrintedFrames) +
                        " frames); write a file with -o instead");
    // Asking for a file or plot with nothing to write is an error, not an empty file.
    if ((!options.outputPath.empty() || !options.plotPath.empty()) && names_.empty())
        throw qv::Error(moduleId + " has no audio outputs to write");
    if (!options.plotPath.empty() && total > kMaxPlottedFrames)
        throw qv::Error("the render is too long to plot; plot at most " +
                        std::to_string(kMaxPlottedFrames) + " frames");
    // Capture reuses plotted_, so series are collected for a plot or a capture.
    if (!options.plotPath.empty() || options.capture)
        for (const auto& name : names_)
            plotted_.push_back({name, {}});
    // Sized for one full block; take must receive n ≤ blockSize and one channel per name, or it
    // writes past the end.
    interleaved_.resize(static_cast<size_t>(options.blockSize) * names_.size());
    if (!options.outputPath.empty())
        writer_ =
            std::make_unique<WavWriter>(options.outputPath, options.format,
                                        static_cast<int>(names_.size()), options.sampleRate, total);
}

RenderOutput::~RenderOutput() = default;

void RenderOutput::take(const std::vector<const float*>& channels, int32_t n)
{
    const size_t count = channels.size();
    for (int32_t i = 0; i < n; ++i)
        for (size_t c = 0; c < count; ++c)
            interleaved_[i * count + c] = channels[c][i];
    if (writer_)
        writer_->write(interleaved_.data(), n);
    // Channel c pairs with name c, so channels and names must come in the same order.
    for (size_t c = 0; c < plotted_.size(); ++c)
        plotted_[c].samples.insert(plotted_[c].samples.end(), channels[c], channels[c] + n);
    if (options_.print)
        printed_.insert(printed_.end(), interleaved_.begin(),
                        interleaved_.begin() + static_cast<ptrdiff_t>(n * count));
}

void RenderOutput::finish()
{
    // The sound file is committed before any plot or print, so a failed plot does not lose it.
    if (writer_)
        writer_->commit(options_.strict);
    // Capture takes precedence over a plot and leaves plotted_ empty.
    if (options_.capture)
        *options_.capture = std::move(plotted_);
    else if (!options_.plotPath.empty() && options_.spectrum)
        plotSpectra(options_.plotPath, moduleId_, plotted_, options_.sampleRate);
    else if (!options_.plotPath.empty())
        plotSeries(options_.plotPath, moduleId_, plotted_, options_.sampleRate);
    if (options_.print)
        printSamples();
}

void RenderOutput::printSamples() const
{
    std::printf("%-10s", "frame");
    for (const auto& name : names_)
        std::printf(" %-14s", name.c_str());
    std::printf("\n");
    const size_t count = names_.size();
    // One row per frame; the loop ends once every stored sample has been printed.
    for (size_t f = 0; f * count < printed_.size(); ++f)
    {
        std::printf("%-10zu", f);
        for (size_t c = 0; c < count; ++c)
            std::printf(" %-14.9g", static_cast<double>(printed_[f * count + c]));
        std::printf("\n");
    }
}

// ---- the block loop of render and run ----

namespace
{

// A one-line progress bar on standard error, redrawn in place with a carriage return.
class Progress
{
public:
    Progress(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    ~Progress()
    {
        // Ends the bar's line so later output starts on a fresh line.
        if (enabled_ && shown_ >= 0)
            std::fprintf(stderr, "\n");
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void setTotal(int64_t total) { total_ = total; } // a run that grew
    void update(int64_t done)
    {
        if (!enabled_)
            return;
        // 24000 done of 48000 gives 50 %, drawn as 12 '#'; the max avoids a division by zero.
        const int percent = static_cast<int>(100 * done / std::max<int64_t>(total_, 1));
        // Redraws only when the percentage changes, not on every block.
        if (percent == shown_)
            return;
        shown_ = percent;
        const int bars = percent / 4;
        std::fprintf(stderr, "\rrendering [%-25s] %3d%%", std::string(bars, '#').c_str(), percent);
        std::fflush(stderr);
    }

private:
    int64_t total_;
    bool enabled_;
    int shown_ = -1;
};

} // namespace

void runToEnd(qv::engine::Engine& engine, bool showNotices)
{
    size_t noticesShown = 0;
    size_t droppedShown = 0;
    auto showNew = [&]
    {
        // noticesShown persists across calls, so each notice is printed once.
        for (; showNotices && noticesShown < engine.notices().size(); ++noticesShown)
            std::fprintf(stderr, "qvhost: %s\n", engine.notices()[noticesShown].c_str());
        // A burst beyond the room reserved for a block: said when it happens.
        if (const size_t dropped = engine.droppedEvents(); dropped > droppedShown)
        {
            std::fprintf(stderr,
                         "qvhost: warning: %zu events dropped at %.3f s (a burst beyond "
                         "the room reserved for a block)\n",
                         dropped - droppedShown,
                         static_cast<double>(engine.position()) / engine.plan().sampleRate);
            droppedShown = dropped;
        }
    };
    showNew();
    // The bar appears only when standard error is a terminal and the first length exceeds one
    // second of frames.
    const int64_t first = engine.length();
    Progress progress(first, isatty(fileno(stderr)) &&
                                 first > static_cast<int64_t>(engine.plan().sampleRate));
    while (engine.position() < engine.length())
    {
        // The last block is cut short: 100 frames with blocks of 64 run as 64, then 36.
        const auto n = static_cast<int32_t>(
            std::min<int64_t>(engine.plan().blockSize, engine.length() - engine.position()));
        engine.runBlock(n);
        // The length may grow while a patch rings out, so the bar's total follows it.
        progress.setTotal(engine.length());
        progress.update(engine.position());
        showNew();
    }
}

} // namespace qvhost
