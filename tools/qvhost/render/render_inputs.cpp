/*
 * Turns a render's command-line options into what the run needs: checked options, a source for
 * each audio input, the module's patch node with its timed settings, the outputs it writes, the
 * inputs plot shows, and the extra sources for the channels of split files. checkFirst reads no
 * description or file. inputFiles feeds renderRate and channelInstances, and splitChannels takes
 * the instance count to build sources for channels 2 and up, while makeSources holds channel 1.
 * makeSources and moduleNode both read --at, so an audio input that --at sets gets no source. Pins
 * are found by name or index, and each error names the option it came from.
 */
#include "render_inputs.h"

#include "control_values.h"
#include "error.h"
#include "frame_clock.h"
#include "input_settings.h"
#include "option_texts.h"
#include "pin_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace qvhost
{

namespace
{

const qv::PinDescription& controlInput(const qv::ModuleDescription& module, const std::string& name,
                                       const char* option)
{
    // An unknown name throws from the lookup itself; the checks below turn a known pin of the
    // wrong kind into an error that says which option to use.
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

void checkOptions(const RenderOptions& options)
{
    // Written as a negated range so that a NaN rate fails as well.
    if (!(options.sampleRate >= 1000 && options.sampleRate <= 768000))
        throw qv::Error("--rate must lie between 1000 and 768000 Hz");
    if (options.blockSize < 1 || options.blockSize > 8192)
        throw qv::Error("--block must lie between 1 and 8192 samples");
    if (options.seconds && options.frames)
        throw qv::Error("give --seconds or --frames, not both");
    // NaN is caught first: it would also fail the test below, but with a message that prints it as
    // a length.
    if (options.seconds && std::isnan(*options.seconds))
        throw qv::Error("--seconds: the length is not a number");
    if (options.seconds && !(*options.seconds > 0))
        throw qv::Error("--seconds " + shortNumber(*options.seconds) +
                        ": the length must be above 0");
    if (options.frames && *options.frames <= 0)
        throw qv::Error("--frames must be above 0");
    // The count is compared as a double against the engine's frame clock limit, the last frame a
    // run can reach.
    if (options.frames && static_cast<double>(*options.frames) >= qv::engine::kFramesInARun)
        throw qv::Error("--frames must be below 9e18 (the run's frame clock ends there)");
}

// The module's int settings (--set) and the rate, which a typed time may
// depend on (the delay network's Time Mode).
qv::ValueContext renderContext(const qv::ModuleDescription& desc, const RenderOptions& options)
{
    // Each --set text is split into name and value; the value context takes them along with the
    // rate.
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& text : options.sets)
        settings.push_back(splitAssignment(text, "--set"));
    return qv::valueContext(desc, settings, options.sampleRate);
}

// "const:1kHz" -> "const:100": a constant typed in the pin's unit, as a sample value.
std::string withSampleValue(const qv::PinDescription& pin, const std::string& sourceText,
                            const qv::ValueContext& context, bool quiet)
{
    // Any source that is not a constant passes through unchanged.
    if (sourceText.rfind("const:", 0) != 0)
        return sourceText;
    try
    {
        // substr(6) drops the "const:" prefix; the value is parsed in the pin's unit and given
        // back as a sample value.
        const double sample = qv::parseSampleValue(pin, sourceText.substr(6), context);
        // A wrap notice is printed unless the render is quiet.
        if (const auto notice = qv::wrapNotice(pin, sample, context); notice && !quiet)
            std::fprintf(stderr, "qvhost: %s\n", notice->c_str());
        char text[40];
        // Nine significant digits keep the parsed value close to exact; the buffer holds the
        // prefix and any %g result.
        std::snprintf(text, sizeof text, "const:%.9g", sample);
        return text;
    }
    catch (const qv::Error& e)
    {
        // The parse error is thrown again with the whole --in text in front, so the user sees
        // which option failed.
        throw qv::Error("--in " + pin.name + "=" + sourceText + ": " + e.what());
    }
}

} // namespace

std::set<int32_t> timedAudioInputs(const qv::ModuleDescription& desc, const RenderOptions& options)
{
    std::set<int32_t> pins;
    for (const auto& text : options.ats)
    {
        // Only the pin part of the text matters here; the time is checked in moduleNode.
        const auto [t, rest] = splitTime(text, "--at", "T:PIN=VALUE");
        const auto& pin = qv::findPinByNameOrIndex(desc, splitAssignment(rest, "--at").first);
        // --at texts that set controls are left out; only audio inputs go into the set.
        if (pin.isInput && pin.type == qv::PinType::Audio)
            pins.insert(pin.index);
    }
    return pins;
}

std::string shortNumber(double value)
{
    char text[32];
    // %g gives short forms: 0.5 prints as "0.5", 1e-7 as "1e-07".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void checkFirst(const RenderOptions& options)
{
    checkOptions(options);
    // A plot path is checked only when plot output is asked for.
    if (!options.plotPath.empty())
        checkPlotPath(options.plotPath);
}

Sources makeSources(const qv::ModuleDescription& desc, const RenderOptions& options)
{
    // The context is built once, so every --in constant is read with the same settings and rate.
    const qv::ValueContext context = renderContext(desc, options);
    Sources sources;
    for (const auto& text : options.inputs)
    {
        const auto [name, sourceText] = splitAssignment(text, "--in");
        const auto& pin = qv::findPinByNameOrIndex(desc, name);
        // A control input gets a hint to use --set; an output gets none.
        if (!pin.isInput || pin.type != qv::PinType::Audio)
            throw qv::Error("--in: " + pin.name + " is not an audio input" +
                            (pin.isInput ? "; set it with --set " + pin.name + "=VALUE" : ""));
        // A pin given twice is an error, not an override.
        if (sources.count(pin.index))
            throw qv::Error("--in: " + pin.name + " is given twice");
        sources[pin.index] = makeSource(withSampleValue(pin, sourceText, context, options.quiet),
                                        options.sampleRate);
    }
    const auto timed = timedAudioInputs(desc, options);
    // An audio input cannot be both fed and timed. The pin's name is found by using its index as a
    // position in desc.pins.
    for (int32_t pin : timed)
        if (sources.count(pin))
            throw qv::Error("--at: " + desc.pins[static_cast<size_t>(pin)].name +
                            " is fed by --in; --at sets an audio input nothing feeds");
    // Every remaining audio input is held at its default as a constant; the default text is used
    // as it stands, not converted through the pin's unit.
    for (const auto& pin : desc.pins)
        if (pin.isInput && pin.type == qv::PinType::Audio && !sources.count(pin.index) &&
            !timed.count(pin.index))
            sources[pin.index] = makeSource("const:" + pin.defaultValue, options.sampleRate);
    return sources;
}

void checkSendTimes(const RenderOptions& options, int64_t total)
{
    for (const auto& text : options.sends)
    {
        const auto [t, rest] = splitTime(text, "--send", "T:PIN=BYTES");
        // The time is rounded to a frame: at 48000 Hz with 48000 frames in total, 1 s gives frame
        // 48000 and fails, while 0.99998 s gives 47999 and passes.
        if (std::llround(t * options.sampleRate) >= total)
            throw qv::Error("--send \"" + text + "\": " + text.substr(0, text.find(':')) +
                            " s is past the end of the render");
    }
}

qv::engine::PatchNode moduleNode(const qv::ModuleDescription& desc, const RenderOptions& options,
                                 int64_t total)
{
    qv::engine::PatchNode node;
    node.name = "module";
    node.module = desc.id;
    // The node logs unless the render is quiet.
    node.log = !options.quiet;
    for (const auto& text : options.sets)
    {
        const auto [name, value] = splitAssignment(text, "--set");
        const auto& pin = controlInput(desc, name, "--set");
        // The encoded value is dropped: the call only checks the value against the pin and throws
        // on a bad one. The node stores the raw text under the pin's index.
        qv::encodeControlValue(pin, value);
        node.settings.push_back({std::to_string(pin.index), value});
    }
    for (const auto& text : options.ats)
    {
        const auto [t, rest] = splitTime(text, "--at", "T:PIN=VALUE");
        // The same end-of-render check as checkSendTimes, with the same rounding to a frame.
        if (std::llround(t * options.sampleRate) >= total)
            throw qv::Error("--at \"" + text + "\": " + text.substr(0, text.find(':')) +
                            " s is past the end of the render");
        const auto [name, value] = splitAssignment(rest, "--at");
        const auto& pin = qv::findPinByNameOrIndex(desc, name);
        // An audio input's value is read by the plan, in the units its
        // other settings (a time mode) give it.
        if (pin.type != qv::PinType::Audio || !pin.isInput)
            qv::encodeControlValue(controlInput(desc, name, "--at"), value);
        // Every --at entry is kept, audio or control, with its time in seconds.
        node.timedSettings.push_back({t, std::to_string(pin.index), value});
    }
    return node;
}

std::vector<int32_t> connectedOutputs(const qv::ModuleDescription& desc,
                                      const RenderOptions& options, qv::ModuleInterface kind)
{
    std::set<int32_t> chosen;
    for (const auto& list : options.connects)
    {
        // The loop runs to one past the last comma, so "L,R" yields L and R. An empty list or a
        // trailing comma passes an empty name to the lookup.
        for (size_t start = 0; start <= list.size();)
        {
            const auto comma = std::min(list.find(',', start), list.size());
            const auto& pin = qv::findPinByNameOrIndex(desc, list.substr(start, comma - start));
            if (pin.isInput || pin.type != qv::PinType::Audio)
                throw qv::Error("--connect: " + pin.name + " is not an audio output");
            // A set drops repeats and sorts, so "--connect 2,1,2" gives [1, 2] in pin order.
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
    // An older-interface module with several outputs writes only its first unless --connect names
    // others.
    if (kind == qv::ModuleInterface::Legacy && outputs.size() > 1)
        return {outputs.front()}; // the standard use: the first output alone
    return outputs;
}

ChannelSplit splitChannels(const std::map<int32_t, SoundFileInfo>& files, int instances,
                           double rate)
{
    ChannelSplit split;
    for (const auto& [pin, file] : files)
        if (instances > 1 && !file.channel && file.channels == instances)
        {
            auto& more = split.more[pin];
            // Channel 1 is already the pin's source in Sources, so this adds channels 2 up to the
            // instance count.
            for (int c = 2; c <= instances; ++c)
                more.push_back(makeFileSource(file, c, rate));
        }
    // The count is set even when nothing is split, so instances() is never 0 for a count of 1.
    split.count = static_cast<size_t>(instances);
    return split;
}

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

std::map<int32_t, SoundFileInfo> inputFiles(const qv::ModuleDescription& desc,
                                            const RenderOptions& options)
{
    std::map<int32_t, SoundFileInfo> files;
    for (const auto& text : options.inputs)
    {
        const auto eq = text.find('=');
        // A text with no '=' or with nothing before it names no pin; makeSources reports it later.
        if (eq == std::string::npos || eq == 0)
            continue;
        const qv::PinDescription* pin = nullptr;
        try
        {
            pin = &qv::findPinByNameOrIndex(desc, text.substr(0, eq));
        }
        catch (const qv::Error&)
        {
            // An unknown pin is left for makeSources to report with its own message.
            continue;
        }
        // Only audio inputs fed by something soundFileOf reads as a file are kept; emplace keeps
        // the first file when a pin is named twice.
        if (pin->isInput && pin->type == qv::PinType::Audio)
            if (auto file = soundFileOf(text.substr(eq + 1), options.strict))
                files.emplace(pin->index, std::move(*file));
    }
    return files;
}

double renderRate(const RenderOptions& options, const std::map<int32_t, SoundFileInfo>& files)
{
    if (options.rateGiven || files.empty())
        return options.sampleRate;
    // The map is ordered by pin, so the file on the lowest pin sets the rate and is named in the
    // error.
    const SoundFileInfo& first = files.begin()->second;
    for (const auto& [pin, file] : files)
        if (file.rate != first.rate)
            throw qv::Error("input files disagree on the sample rate: \"" + first.path +
                            "\" is at " + std::to_string(first.rate) + " Hz, \"" + file.path +
                            "\" at " + std::to_string(file.rate) +
                            " Hz (qvhost does not resample; resample one of them)");
    return first.rate;
}

int channelInstances(const qv::ModuleDescription& desc,
                     const std::map<int32_t, SoundFileInfo>& files, size_t writtenOutputs)
{
    int instances = 1;
    std::string first; // the file that set the count
    for (const auto& [pin, file] : files)
    {
        // Files with a chosen channel and mono files reach every instance alike and set no count.
        if (file.channel || file.channels == 1)
            continue;
        // The file's pin index is used as a position in desc.pins.
        const auto& input = desc.pins[static_cast<size_t>(pin)];
        const std::string what =
            "\"" + file.path + "\" has " + std::to_string(file.channels) + " channels, but ";
        if (!input.isSignal)
            throw qv::Error(what + input.name + " is not a signal input of " + desc.id +
                            ", so one instance per channel would not follow it; pick a "
                            "channel with FILE#N");
        // writtenOutputs is the number of outputs that will be written, e.g. from
        // connectedOutputs.
        if (writtenOutputs != 1)
            throw qv::Error(what + desc.id +
                            " runs one per channel only when it writes one audio output (name "
                            "it with --connect); pick a channel with FILE#N");
        // A stereo file followed by a 4-channel file fails here and names the stereo file; two
        // stereo files give 2.
        if (instances > 1 && file.channels != instances)
            throw qv::Error(
                what + "\"" + first + "\" has " + std::to_string(instances) +
                "; files split per channel must have as many channels (or pick a channel "
                "with FILE#N)");
        instances = file.channels;
        // The path is kept only so that a later mismatch can name the file that set the count.
        first = file.path;
    }
    return instances;
}

std::optional<int> madeForRate(const std::string& moduleId)
{
    static const std::pair<const char*, int> suffixes[] = {
        {"44", 44100}, {"48", 48000}, {"88", 88200}, {"96", 96000}};
    // The id must start with "SE QVC" and have at least 8 characters; then its last two characters
    // are matched, e.g. "SE QVCMV48" gives 48000.
    if (moduleId.rfind("SE QVC", 0) != 0 || moduleId.size() < 8)
        return std::nullopt;
    const std::string suffix = moduleId.substr(moduleId.size() - 2);
    for (const auto& [text, rate] : suffixes)
        if (suffix == text)
            return rate;
    return std::nullopt;
}

void warnIfMadeForOtherRate(const std::string& moduleId, double rate)
{
    const auto madeFor = madeForRate(moduleId);
    // The rate is cut to an int before the compare, so a fractional rate is judged by its whole
    // part.
    if (madeFor && *madeFor != static_cast<int>(rate))
        std::fprintf(stderr,
                     "qvhost: warning: %s is made for %d Hz; at %g Hz its response is "
                     "shifted in frequency\n",
                     moduleId.c_str(), *madeFor, rate);
}

void warnIfMadeForDifferentRates(const std::vector<std::string>& moduleIds, double rate)
{
    std::string list;
    std::optional<int> first;
    bool differ = false;
    for (const auto& id : moduleIds)
        if (const auto madeFor = madeForRate(id))
        {
            // differ turns true once a model's rate differs from the first rate found, and never
            // turns back.
            differ = differ || (first && *first != *madeFor);
            first = first.value_or(*madeFor);
            // All models that have a rate are listed, not only those that differ.
            list += (list.empty() ? "" : ", ") + id + " " + std::to_string(*madeFor) + " Hz";
        }
    if (differ)
        std::fprintf(stderr,
                     "qvhost: warning: the compared models are made for different rates (%s); "
                     "all are measured at %g Hz\n",
                     list.c_str(), rate);
}

} // namespace qvhost
