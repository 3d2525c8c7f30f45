/*
 * Plots a sound file instead of a module. plotSoundFile rejects options that only feed a module,
 * then checks the plot path, that the file exists and that it is short enough. It reads each
 * chosen channel in full through the same file source a render uses, then hands the named series
 * to plotSeries, or to plotSpectra with --spectrum. The channels come from the --show lists, split
 * at commas and matched by number or by Left/Right; with no --show, every channel is drawn in
 * order. namesSoundFile lets the caller tell a file from a module id.
 */
#include "file_plot.h"

#include "error.h"
#include "option_texts.h"
#include "plot.h"
#include "sources.h"
#include "spectrum.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace qvhost
{

namespace
{

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The options that only mean something for a module.
void checkFileOptions(const RenderOptions& o)
{
    // Any input, setting, MIDI, connection, response, comparison, rate or length option is an
    // error here, because a file plot has nothing to feed.
    if (!o.inputs.empty() || !o.sets.empty() || !o.ats.empty() || !o.midiIns.empty() ||
        !o.sends.empty() || !o.midiOuts.empty() || !o.connects.empty() || o.response ||
        !o.compareIds.empty() || o.rateGiven || o.seconds || o.frames)
        throw qv::Error("plot of a sound file takes --show, --spectrum and -o; the other options "
                        "run a module");
}

std::string channelName(int channel, int channels)
{
    // A two-channel file gets Left and Right, and any other count is numbered, for example
    // "Channel 3" of four.
    if (channels == 2)
        return channel == 1 ? "Left" : "Right";
    return "Channel " + std::to_string(channel);
}

// A channel as --show names it: its number from 1, or Left or Right of two.
int channelNamed(const SoundFileInfo& file, const std::string& name)
{
    const auto number = parseNumber(name);
    // Only a whole number from 1 to the channel count is accepted. A value such as 0 or 1.5 falls
    // through to the name check and then to the error.
    if (number && *number >= 1 && *number <= file.channels && *number == std::floor(*number))
        return static_cast<int>(*number);
    // The names Left and Right match in any case, but only for a two-channel file.
    if (file.channels == 2 && (lowered(name) == "left" || lowered(name) == "right"))
        return lowered(name) == "left" ? 1 : 2;
    throw qv::Error("--show " + name + ": \"" + file.path + "\" has " +
                    std::to_string(file.channels) + " channel(s): 1 to " +
                    std::to_string(file.channels) + (file.channels == 2 ? ", or Left, Right" : ""));
}

std::vector<int> shownChannels(const SoundFileInfo& file, const std::vector<std::string>& shows)
{
    std::vector<int> channels;
    for (const auto& list : shows)
        for (size_t start = 0; start <= list.size();)
        {
            const auto comma = std::min(list.find(',', start), list.size());
            channels.push_back(channelNamed(file, list.substr(start, comma - start)));
            start = comma + 1;
        }
    if (!channels.empty())
        return channels;
    // With no --show, all channels are plotted from 1 to the file's count.
    for (int c = 1; c <= file.channels; ++c)
        channels.push_back(c);
    return channels;
}

// The whole channel, read the way a render reads it.
std::vector<float> channelSamples(const SoundFileInfo& file, int channel)
{
    // The source runs at the file's own rate, so nothing is resampled. The whole channel is held
    // in memory, and plotSoundFile bounds it with kMaxPlottedFrames.
    const auto source = makeFileSource(file, channel, file.rate);
    std::vector<float> samples(static_cast<size_t>(file.frames));
    constexpr int32_t kPiece = 65536;
    // Reads in pieces of 65536 frames, with a shorter last piece; for example, 100000 frames are
    // read as 65536 and then 34464.
    for (int64_t at = 0; at < file.frames; at += kPiece)
        source->fill(samples.data() + at, at,
                     static_cast<int32_t>(std::min<int64_t>(kPiece, file.frames - at)));
    return samples;
}

} // namespace

bool namesSoundFile(const std::string& text)
{
    static const char* extensions[] = {".wav", ".flac", ".ogg",  ".oga", ".aiff", ".aif",
                                       ".caf", ".w64",  ".rf64", ".au",  ".snd"};
    // The extension is lowercased before comparing, so ".WAV" matches ".wav".
    const std::string extension = lowered(std::filesystem::path(text).extension().string());
    for (const char* known : extensions)
        if (extension == known)
            return true;
    std::error_code ec;
    // Without a known extension, the text counts as a file only if it contains a dot or a slash
    // and names an existing regular file. A filesystem error counts as no file.
    return text.find_first_of("./") != std::string::npos &&
           std::filesystem::is_regular_file(text, ec);
}

void plotSoundFile(const RenderOptions& options)
{
    checkFileOptions(options);
    checkPlotPath(options.plotPath);
    std::error_code ec;
    // Existence is checked first so that a wrong name gets this message.
    if (!std::filesystem::exists(options.moduleId, ec))
        throw qv::Error("no sound file \"" + options.moduleId + "\"");
    const auto file = *soundFileOf(options.moduleId, options.strict);
    // The length is refused before any samples are read, which bounds the memory channelSamples
    // uses.
    if (file.frames > kMaxPlottedFrames)
        throw qv::Error("\"" + file.path + "\" is too long to plot; plot at most " +
                        std::to_string(kMaxPlottedFrames) + " frames");
    const std::string title = std::filesystem::path(file.path).filename().string();
    std::vector<PlotSeries> series;
    for (int c : shownChannels(file, options.shows))
        series.push_back({channelName(c, file.channels), channelSamples(file, c)});
    // Without --spectrum, the channels are drawn against time at the file's rate.
    if (!options.spectrum)
        return plotSeries(options.plotPath, title, series, file.rate, false);
    plotSpectra(options.plotPath, title, series, file.rate);
}

} // namespace qvhost
