/*
 * Works out, before a render starts, which audio inputs take sound files, what rate the render
 * runs at and how many module instances it needs, and it warns when a module is made for another
 * rate. inputFiles builds a map of files by pin, and renderRate and channelInstances both read
 * that map, so it comes first. The two warnings rest on madeForRate, which reads a rate from the
 * end of a module id.
 */
#include "render_files.h"

#include "error.h"
#include "pin_values.h"

#include <cstdio>

namespace qvhost
{

std::map<int32_t, SoundFileInfo> inputFiles(const qv::ModuleDescription& desc,
                                            const RenderOptions& options)
{
    std::map<int32_t, SoundFileInfo> files;
    for (const auto& text : options.inputs)
    {
        // A text with no '=' or with nothing before it names no pin; it is skipped here so that
        // the render reports it.
        const auto eq = text.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const qv::PinDescription* pin = nullptr;
        try
        {
            pin = &qv::findPinByNameOrIndex(desc, text.substr(0, eq));
        }
        catch (const qv::Error&)
        {
            // An unknown pin name is swallowed for the same reason: the render raises the error
            // that names the option.
            continue;
        }
        // Only audio inputs count, and only texts that soundFileOf turns into a file; emplace
        // keeps the first file when a pin is named twice.
        if (pin->isInput && pin->type == qv::PinType::Audio)
            if (auto file = soundFileOf(text.substr(eq + 1), options.strict))
                files.emplace(pin->index, std::move(*file));
    }
    return files;
}

double renderRate(const RenderOptions& options, const std::map<int32_t, SoundFileInfo>& files)
{
    // An explicit rate always wins, even over files at another rate.
    if (options.rateGiven || files.empty())
        return options.sampleRate;
    // The map is ordered by pin index, so the file on the lowest audio pin sets the rate and is
    // named in the error.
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
                     const std::map<int32_t, SoundFileInfo>& files)
{
    int audioIns = 0, audioOuts = 0;
    for (const auto& pin : desc.pins)
        if (pin.type == qv::PinType::Audio)
            ++(pin.isInput ? audioIns : audioOuts);
    int instances = 1;
    for (const auto& [pin, file] : files)
    {
        // A file with a chosen channel (FILE#N) or a mono file reaches one instance and does not
        // change the count.
        if (file.channel || file.channels == 1)
            continue;
        if (audioIns != 1 || audioOuts != 1)
            throw qv::Error("\"" + file.path + "\" has " + std::to_string(file.channels) +
                            " channels, but " + desc.id +
                            " runs one per channel only with one audio input and one audio "
                            "output; pick a channel with FILE#N");
        // The last multichannel file sets the count; a stereo file on the only audio input gives
        // 2.
        instances = file.channels;
    }
    return instances;
}

std::optional<int> madeForRate(const std::string& moduleId)
{
    static const std::pair<const char*, int> suffixes[] = {
        {"44", 44100}, {"48", 48000}, {"88", 88200}, {"96", 96000}};
    // The id must start with "SE QVC" and have at least 8 characters before its last two are read:
    // "SE QVCMV48" gives "48" and so 48000.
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
    // The rate is cut to an int before the compare, so 48000.7 Hz counts as 48000 and gives no
    // warning.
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
            // differ becomes true once any model's rate differs from the first rate found, and
            // stays true.
            differ = differ || (first && *first != *madeFor);
            // value_or keeps the first rate: later models are compared with it, not with each
            // other.
            first = first.value_or(*madeFor);
            // Every model with a rate goes on the list, e.g. "A 44100 Hz, B 48000 Hz", so the
            // warning shows them all.
            list += (list.empty() ? "" : ", ") + id + " " + std::to_string(*madeFor) + " Hz";
        }
    if (differ)
        std::fprintf(stderr,
                     "qvhost: warning: the compared models are made for different rates (%s); "
                     "all are measured at %g Hz\n",
                     list.c_str(), rate);
}

} // namespace qvhost
