#include "render.h"

#include "control_values.h"
#include "descriptions.h"
#include "errors.h"
#include "event_log.h"
#include "hosted_module.h"
#include "midi_files.h"
#include "pack.h"
#include "plot.h"
#include "sources.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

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

// "NAME=VALUE" -> (NAME, VALUE)
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UserError(std::string(option) + " \"" + text + "\": expected PIN=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

const qv::PinDescription& findPin(const qv::ModuleDescription& module, const std::string& name)
{
    if (const auto* pin = module.findPin(name))
        return *pin;
    std::string names;
    for (const auto& pin : module.pins)
        names += (names.empty() ? "" : ", ") + pin.name;
    throw UserError(module.id + " has no pin \"" + name + "\" (its pins: " + names + ")");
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

// Writes the outputs into a temporary file beside the target and renames it
// into place only when the render has finished.
class WavWriter
{
public:
    WavWriter(const std::string& path, const std::string& format, int channels, double rate)
        : path_(path), temp_(path + ".partial-" + std::to_string(getpid()))
    {
        static const std::map<std::string, int> formats = {
            {"float", SF_FORMAT_FLOAT}, {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24}};
        auto it = formats.find(format);
        if (it == formats.end())
            throw UserError("--format must be float, pcm16 or pcm24; got \"" + format + "\"");
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = static_cast<int>(rate);
        info.format = SF_FORMAT_WAV | it->second;
        file_ = sf_open(temp_.c_str(), SFM_WRITE, &info);
        if (!file_)
            throw UserError("cannot write \"" + path + "\": " + sf_strerror(nullptr));
        if (it->second != SF_FORMAT_FLOAT)
            sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~WavWriter()
    {
        if (file_)
            sf_close(file_);
        if (!committed_)
            std::filesystem::remove(temp_);
    }
    void write(const float* interleaved, int64_t frames)
    {
        if (sf_writef_float(file_, interleaved, frames) != frames)
            throw UserError("writing \"" + path_ + "\" failed: " + sf_strerror(file_));
    }
    void commit()
    {
        sf_close(file_);
        file_ = nullptr;
        std::error_code ec;
        std::filesystem::rename(temp_, path_, ec);
        if (ec)
            throw UserError("cannot move the output into \"" + path_ + "\": " + ec.message());
        committed_ = true;
    }

private:
    std::string path_;
    std::string temp_;
    SNDFILE* file_ = nullptr;
    bool committed_ = false;
};

class Progress
{
public:
    Progress(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    void update(int64_t done)
    {
        if (!enabled_)
            return;
        const int percent = static_cast<int>(100 * done / std::max<int64_t>(total_, 1));
        if (percent == shown_)
            return;
        shown_ = percent;
        const int bars = percent / 4;
        std::fprintf(stderr, "\rrendering [%-25s] %3d%%", std::string(bars, '#').c_str(), percent);
        std::fflush(stderr);
    }
    ~Progress()
    {
        if (enabled_ && shown_ >= 0)
            std::fprintf(stderr, "\n");
    }

private:
    int64_t total_;
    bool enabled_;
    int shown_ = -1;
};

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

} // namespace

void render(const RenderOptions& options)
{
    if (!(options.sampleRate >= 1000 && options.sampleRate <= 768000))
        throw UserError("--rate must lie between 1000 and 768000 Hz");
    if (options.blockSize < 1 || options.blockSize > 8192)
        throw UserError("--block must lie between 1 and 8192 samples");
    const double rate = options.sampleRate;

    const auto packs = qv::loadDescriptions(options.descriptionDir);
    const auto found = qv::findModule(packs, options.moduleId);
    if (!found)
        throw UserError("unknown module \"" + options.moduleId +
                        "\" (qvhost list shows every module)");
    const qv::ModuleDescription& desc = *found->module;
    if (!desc.hasDsp)
        throw UserError(desc.id + " has only a GUI side; qvhost runs the DSP side of modules");

    // Inputs: every audio input gets a source, given or its default.
    std::map<int32_t, std::unique_ptr<Source>> sources;
    for (const auto& text : options.inputs)
    {
        const auto [name, sourceText] = splitAssignment(text, "--in");
        const auto& pin = findPin(desc, name);
        if (!pin.isInput || pin.type != qv::PinType::Audio)
            throw UserError("--in: " + pin.name + " is not an audio input" +
                            (pin.isInput ? "; set it with --set " + pin.name + "=VALUE" : ""));
        if (sources.count(pin.index))
            throw UserError("--in: " + pin.name + " is given twice");
        sources[pin.index] = makeSource(sourceText, rate);
    }
    for (const auto& pin : desc.pins)
        if (pin.isInput && pin.type == qv::PinType::Audio && !sources.count(pin.index))
            sources[pin.index] = makeSource("const:" + pin.defaultValue, rate);

    // MIDI inputs: files and single messages, in seconds for now.
    struct TimedInput
    {
        double seconds;
        int32_t pin;
        std::vector<uint8_t> bytes;
    };
    std::vector<TimedInput> midiInputs;
    for (const auto& text : options.midiIns)
    {
        const auto [name, file] = splitAssignment(text, "--midi");
        const auto& pin = midiPin(desc, name, true, "--midi");
        for (auto& m : readMidiFile(file))
            midiInputs.push_back({m.seconds, pin.index, std::move(m.bytes)});
    }
    for (const auto& text : options.sends)
    {
        const auto [t, rest] = splitTime(text, "--send", "T:PIN=BYTES");
        const auto [name, bytes] = splitAssignment(rest, "--send");
        const auto& pin = midiPin(desc, name, true, "--send");
        midiInputs.push_back({t, pin.index, parseHexBytes(bytes)});
    }
    std::map<int32_t, std::string> midiOutputs; // pin -> file
    for (const auto& text : options.midiOuts)
    {
        const auto [name, file] = splitAssignment(text, "--midi-out");
        midiOutputs[midiPin(desc, name, false, "--midi-out").index] = file;
    }

    // Length: as asked, else the longest input file (or the last MIDI
    // message and half a second), else one second.
    int64_t total = 0;
    if (options.seconds && options.frames)
        throw UserError("give --seconds or --frames, not both");
    if (options.seconds)
    {
        if (!(*options.seconds > 0))
            throw UserError("--seconds must be above 0");
        total = std::llround(*options.seconds * rate);
    }
    else if (options.frames)
    {
        if (*options.frames <= 0)
            throw UserError("--frames must be above 0");
        total = *options.frames;
    }
    else
    {
        for (const auto& [pin, source] : sources)
            total = std::max(total, source->length().value_or(0));
        for (const auto& m : midiInputs)
            total = std::max<int64_t>(total, std::llround((m.seconds + 0.5) * rate));
        if (total == 0)
            total = std::llround(rate);
    }
    constexpr int64_t kMaxPrintedFrames = 1000000;
    if (options.print && total > kMaxPrintedFrames)
        throw UserError("--print is for short runs (at most " + std::to_string(kMaxPrintedFrames) +
                        " frames); write a file with -o instead");
    for (auto& [pin, source] : sources)
        setRenderLength(*source, total);

    // Control inputs: defaults, then --set, then --at, all in time order.
    std::vector<ScheduledEvent> schedule;
    std::map<int32_t, std::vector<uint8_t>> initial;
    for (const auto& pin : desc.pins)
        if (pin.isInput && pin.type != qv::PinType::Audio && pin.type != qv::PinType::Midi)
            initial[pin.index] = encodeControlValue(pin, pin.defaultValue);
    for (const auto& text : options.sets)
    {
        const auto [name, value] = splitAssignment(text, "--set");
        const auto& pin = controlInput(desc, name, "--set");
        initial[pin.index] = encodeControlValue(pin, value);
    }
    for (auto& [pin, bytes] : initial)
        schedule.push_back({0, pin, bytes});
    for (const auto& text : options.ats)
    {
        const auto colon = text.find(':');
        const auto t =
            colon == std::string::npos ? std::nullopt : parseNumber(text.substr(0, colon));
        if (!t || *t < 0)
            throw UserError("--at \"" + text + "\": expected T:PIN=VALUE with T in seconds");
        const int64_t frame = std::llround(*t * rate);
        if (frame >= total)
            throw UserError("--at \"" + text + "\": " + text.substr(0, colon) +
                            " s is past the end of the render");
        const auto [name, value] = splitAssignment(text.substr(colon + 1), "--at");
        const auto& pin = controlInput(desc, name, "--at");
        schedule.push_back({frame, pin.index, encodeControlValue(pin, value)});
    }
    for (auto& m : midiInputs)
    {
        const int64_t frame = std::llround(m.seconds * rate);
        if (frame < total) // messages after the end are not played
            schedule.push_back({frame, m.pin, std::move(m.bytes), true});
    }
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });

    // The module.
    const std::string libraryPath =
        (std::filesystem::path(options.pluginDir) / found->pack->libraryFileName()).string();
    std::string error;
    auto pack = qv::Pack::load(libraryPath, error);
    if (!pack)
        throw UserError("cannot load pack " + found->pack->pack + ": " + error);
    qv::SharedTables tables;
    qv::HostOptions hostOptions;
    hostOptions.blockSize = options.blockSize;
    hostOptions.sampleRate = static_cast<float>(rate);
    hostOptions.recording = qv::Recording::Sends;
    qv::HostedModule module(*pack, qv::toUtf16(desc.id), tables, hostOptions);
    if (!module.ok())
        throw UserError(found->pack->pack + " could not create " + desc.id + " (result " +
                        std::to_string(module.createResult()) + ")");
    std::vector<int32_t> outputs;
    for (const auto& pin : desc.pins)
    {
        if (pin.type != qv::PinType::Audio)
            continue;
        if (module.attachAudio(pin.index) != mp::ResultOk)
            throw UserError(desc.id + " refused a buffer for pin " + pin.name +
                            " (its description does not match the library)");
        if (!pin.isInput)
            outputs.push_back(pin.index);
    }
    if ((!options.outputPath.empty() || !options.plotPath.empty()) && outputs.empty())
        throw UserError(desc.id + " has no audio outputs to write");
    constexpr int64_t kMaxPlottedFrames = 50'000'000;
    if (!options.plotPath.empty() && total > kMaxPlottedFrames)
        throw UserError("the render is too long to plot; plot at most " +
                        std::to_string(kMaxPlottedFrames) + " frames");
    std::vector<PlotSeries> plotted;
    if (!options.plotPath.empty() || options.capture)
        for (int32_t pin : outputs)
            plotted.push_back({desc.pins[pin].name, {}});

    std::unique_ptr<WavWriter> writer;
    if (!options.outputPath.empty())
        writer = std::make_unique<WavWriter>(options.outputPath, options.format,
                                             static_cast<int>(outputs.size()), rate);
    module.open();

    // Constant sources hold their value and say so; others stream.
    for (auto& [pin, source] : sources)
    {
        if (source->streaming())
            module.streamStart(0, pin);
        else
            module.streamStop(0, pin);
    }
    if (options.start)
        module.start(0);

    EventLog log(desc, rate, options.json, stdout);
    std::map<int32_t, std::vector<TimedMidi>> sentMidi;
    Progress progress(total, isatty(fileno(stderr)) && total > static_cast<int64_t>(rate));
    std::vector<float> interleaved(static_cast<size_t>(options.blockSize) * outputs.size());
    std::vector<float> printed;
    size_t next = 0;
    for (int64_t done = 0; done < total;)
    {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(options.blockSize, total - done));
        for (auto& [pin, source] : sources)
            source->fill(module.buffer(pin), done, n);
        for (; next < schedule.size() && schedule[next].frame < done + n; ++next)
        {
            const auto& e = schedule[next];
            const auto time = static_cast<int32_t>(e.frame - done);
            if (e.midi)
                module.midi(time, e.pin, e.bytes);
            else
                module.pinUpdate(time, e.pin, e.bytes.data(), static_cast<int32_t>(e.bytes.size()));
        }
        // A sleeping module is left alone until it has events again; its
        // outputs keep the constant values it settled on.
        if (module.asleep() && !module.hasPendingEvents())
            module.skip(n);
        else
            module.process(n);
        if (!options.quiet)
            log.write(module.sent());
        for (const auto& item : module.sent())
            if (item.kind == qv::SentItem::Kind::Value && midiOutputs.count(item.pin))
                sentMidi[item.pin].push_back(
                    {static_cast<double>(item.absoluteTime()) / rate, item.data});
        module.clearSent();

        for (int32_t i = 0; i < n; ++i)
            for (size_t c = 0; c < outputs.size(); ++c)
                interleaved[i * outputs.size() + c] = module.buffer(outputs[c])[i];
        if (writer)
            writer->write(interleaved.data(), n);
        for (size_t c = 0; c < plotted.size(); ++c)
            plotted[c].samples.insert(plotted[c].samples.end(), module.buffer(outputs[c]),
                                      module.buffer(outputs[c]) + n);
        if (options.print)
            printed.insert(printed.end(), interleaved.begin(),
                           interleaved.begin() + static_cast<ptrdiff_t>(n * outputs.size()));
        done += n;
        progress.update(done);
    }
    if (writer)
        writer->commit();
    for (const auto& [pin, file] : midiOutputs)
        writeMidiFile(file, sentMidi[pin]);
    if (options.capture)
        *options.capture = std::move(plotted);
    else if (!options.plotPath.empty())
        plotSeries(options.plotPath, desc.id, plotted, rate);

    if (options.print)
    {
        std::printf("%-10s", "frame");
        for (int32_t pin : outputs)
            std::printf(" %-14s", desc.pins[pin].name.c_str());
        std::printf("\n");
        for (size_t f = 0; f * outputs.size() < printed.size(); ++f)
        {
            std::printf("%-10zu", f);
            for (size_t c = 0; c < outputs.size(); ++c)
                std::printf(" %-14.9g", static_cast<double>(printed[f * outputs.size() + c]));
            std::printf("\n");
        }
    }
}

} // namespace qvhost
