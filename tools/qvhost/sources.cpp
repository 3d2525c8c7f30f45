/*
 * Turns source text into a Source: either a generator the engine knows, or one channel of a sound
 * file read with libsndfile. soundFileOf opens and checks a file for its channels, rate and
 * length, and warns when the file holds fewer frames than its header says. makeFileSource then
 * opens the file again and wraps the handle in a FileSource that streams through a 16384-frame
 * buffer. Text that makes a generator is not treated as a path, and FILE#N selects channel N,
 * counting from 1.
 */
#include "sources.h"

#include "errors.h"
#include "pin_values.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace qvhost
{

std::optional<double> parseNumber(const std::string& text)
{
    return qv::parseNumber(text);
}

namespace
{

using SndFile = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

SndFile openForReading(const std::string& path, SF_INFO& info)
{
    // info is zeroed before the call. sf_close is the deleter, so the file closes when the SndFile
    // goes out of scope.
    info = SF_INFO{};
    SndFile file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file)
        throw UserError("cannot read sound file \"" + path + "\": " + sf_strerror(nullptr));
    return file;
}

// libsndfile shortens a file's length to the data it holds and notes the
// header's claim in its log ("data : 2000 (should be 600)"); the frames the
// header promised, if it promised more.
std::optional<int64_t> promisedFrames(SNDFILE* file, int64_t frames)
{
    // Only the first 8192 bytes of the log are searched.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* line = std::strstr(log, "\ndata : ");
    long long said = 0, holds = 0;
    // Only a header claim larger than what the file holds counts, and it is scaled to frames by
    // the ratio. For example, 150 frames held with "data : 2000 (should be 600)" gives 500
    // promised frames.
    if (!line || std::sscanf(line, "\ndata : %lld (should be %lld)", &said, &holds) != 2 ||
        holds <= 0 || said <= holds)
        return std::nullopt;
    return static_cast<int64_t>(static_cast<double>(frames) * static_cast<double>(said) /
                                static_cast<double>(holds));
}

void warnIfShort(const std::string& path, SNDFILE* file, int64_t frames)
{
    // static, so the set of warned paths lasts across calls for the whole process.
    static std::set<std::string> warned; // a file read for several channels warns once
    const auto promised = promisedFrames(file, frames);
    if (!promised || !warned.insert(path).second)
        return;
    std::fprintf(stderr,
                 "qvhost: warning: \"%s\" is shorter than its header says (%lld of %lld "
                 "frames); rendering the frames it holds\n",
                 path.c_str(), static_cast<long long>(frames), static_cast<long long>(*promised));
}

// Reads one channel in pieces of kChunk frames; the render asks for frames in
// order, so the file is read once from start to end and never held whole.
class FileSource final : public Source
{
public:
    // buffer_ holds kChunk interleaved frames of every channel, because libsndfile reads whole
    // frames.
    FileSource(SndFile file, int channels, int channel, int64_t frames)
        : file_(std::move(file)), channels_(channels), channel_(channel), frames_(frames),
          buffer_(static_cast<size_t>(kChunk) * static_cast<size_t>(channels))
    {
    }
    bool streaming() const override { return true; }
    // Allocates nothing; past the end of the file it gives silence.
    void fill(float* out, int64_t start, int32_t n) override
    {
        for (int32_t done = 0; done < n;)
        {
            const int64_t at = start + done;
            // A frame outside the buffered range starts a new read at that frame; requests in
            // order use the buffer until it runs out.
            if (at < bufferStart_ || at >= bufferStart_ + kChunk)
                readChunk(at);
            const auto offset = static_cast<int32_t>(at - bufferStart_);
            const int32_t take = std::min(n - done, kChunk - offset);
            for (int32_t i = 0; i < take; ++i)
            {
                const int32_t frame = offset + i;
                // Frames past what the last read got, including every frame past the file's end,
                // come out as zero.
                out[done + i] = frame < bufferFrames_
                                    ? buffer_[static_cast<size_t>(frame * channels_ + channel_)]
                                    : 0.0f;
            }
            done += take;
        }
    }
    std::optional<int64_t> length() const override { return frames_; }

private:
    static constexpr int32_t kChunk = 16384;

    void readChunk(int64_t start)
    {
        // Seeks only on a jump, since after a read in order next_ already equals start; the seek
        // target is clamped to frames_.
        if (start != next_)
            sf_seek(file_.get(), std::min(start, frames_), SEEK_SET);
        // At or past the end nothing is read, so bufferFrames_ becomes 0 and fill gives silence
        // for the whole chunk.
        const sf_count_t got =
            start < frames_ ? sf_readf_float(file_.get(), buffer_.data(), kChunk) : 0;
        bufferStart_ = start;
        bufferFrames_ = static_cast<int32_t>(got);
        next_ = start + got;
    }

    SndFile file_;
    int channels_;
    int channel_; // from 0
    int64_t frames_;
    int64_t next_ = 0;
    std::vector<float> buffer_;
    // Far below zero, so the first fill always falls outside the buffer, and adding kChunk cannot
    // overflow.
    int64_t bufferStart_ = INT64_MIN / 2; // nothing read yet
    int32_t bufferFrames_ = 0;
};

// FILE#N -> (FILE, N), unless the whole text names an existing file.
std::pair<std::string, std::optional<int>> splitChannel(const std::string& sourceText)
{
    // The last # is used, and text that names an existing file is taken whole, even if it contains
    // #.
    const auto hash = sourceText.rfind('#');
    std::error_code ec;
    if (hash == std::string::npos || std::filesystem::is_regular_file(sourceText, ec))
        return {sourceText, std::nullopt};
    const auto n = parseNumber(sourceText.substr(hash + 1));
    // Example: "drums.wav#2" gives ("drums.wav", 2), while "#0" and "#1.5" are refused.
    if (!n || *n < 1 || *n != std::floor(*n))
        throw UserError("\"" + sourceText +
                        "\": the channel after # must be a whole number from 1");
    return {sourceText.substr(0, hash), static_cast<int>(*n)};
}

} // namespace

bool namesGenerator(const std::string& sourceText)
{
    try
    {
        // The generator is only a probe and is discarded, so a fixed rate is enough here.
        return qv::engine::makeGenerator(sourceText, 48000.0) != nullptr;
    }
    catch (const qv::ValueError&)
    {
        return true; // a generator with bad values, reported when it is made
    }
}

std::optional<SoundFileInfo> soundFileOf(const std::string& sourceText)
{
    if (namesGenerator(sourceText))
        return std::nullopt;
    SoundFileInfo file;
    std::tie(file.path, file.channel) = splitChannel(sourceText);
    SF_INFO info{};
    const auto handle = openForReading(file.path, info);
    // Both checks run before the length warning; channel 0 never gets here, because splitChannel
    // refuses it.
    if (info.frames <= 0)
        throw UserError("sound file \"" + file.path + "\" is empty");
    if (file.channel && *file.channel > info.channels)
        throw UserError("sound file \"" + file.path + "\" has " + std::to_string(info.channels) +
                        " channel(s); channel " + std::to_string(*file.channel) + " was asked for");
    warnIfShort(file.path, handle.get(), info.frames);
    file.channels = info.channels;
    file.rate = info.samplerate;
    file.frames = info.frames;
    return file;
}

std::unique_ptr<Source> makeFileSource(const SoundFileInfo& file, int channel, double sampleRate)
{
    // Rates are compared as whole hertz, so a render at 44100.5 Hz accepts a 44100 Hz file.
    if (file.rate != static_cast<int>(sampleRate))
        throw UserError("sound file \"" + file.path + "\" is at " + std::to_string(file.rate) +
                        " Hz but the render runs at " +
                        std::to_string(static_cast<int>(sampleRate)) +
                        " Hz; leave out --rate (the files set it) or resample the file (qvhost "
                        "does not resample)");
    SF_INFO info{};
    // A fresh handle for each source gives each channel its own read position.
    auto handle = openForReading(file.path, info);
    // channel counts from 1 here and from 0 in FileSource; the length is the one soundFileOf
    // checked.
    return std::make_unique<FileSource>(std::move(handle), info.channels, channel - 1, file.frames);
}

void setRenderLength(Source& source, int64_t totalFrames)
{
    source.setRenderLength(totalFrames);
}

std::unique_ptr<Source> makeSource(const std::string& sourceText, double sampleRate)
{
    try
    {
        if (auto generator = qv::engine::makeGenerator(sourceText, sampleRate))
            return generator;
    }
    catch (const qv::ValueError& e)
    {
        // Bad generator values become a UserError with the same message.
        throw UserError(e.what());
    }
    const auto file = soundFileOf(sourceText);
    // Without #N, the first channel is read.
    return makeFileSource(*file, file->channel.value_or(1), sampleRate);
}

} // namespace qvhost
