#include "sources.h"

#include "error.h"
#include "pin_values.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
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
    info = SF_INFO{};
    SndFile file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file)
    {
        // "Release=250ms" is a value meant as a still input, not a file.
        const bool looksLikeValue =
            !path.empty() && (std::isdigit(static_cast<unsigned char>(path[0])) || path[0] == '-');
        throw qv::Error("cannot read sound file \"" + path + "\": " + sf_strerror(nullptr) +
                        (looksLikeValue ? " (a still value is written const:" + path + ")" : ""));
    }
    return file;
}

std::string logOf(SNDFILE* file)
{
    std::array<char, 8192> log;
    const int length = sf_command(file, SFC_GET_LOG_INFO, log.data(), log.size());
    return std::string(log.data(), static_cast<size_t>(std::max(length, 0)));
}

// libsndfile shortens a file's length to the data it holds and notes the
// header's claim in bytes in its log ("data : 2000 (should be 600)"); the
// frames the header promised, if it promised more.
std::optional<int64_t> promisedFrames(const std::string& log, int64_t frames)
{
    const auto line = log.find("\ndata : ");
    long long said = 0, holds = 0;
    if (line == std::string::npos ||
        std::sscanf(log.c_str() + line, "\ndata : %lld (should be %lld)", &said, &holds) != 2 ||
        holds <= 0 || said <= holds)
        return std::nullopt;
    const auto align = log.find("Block Align");
    int bytesPerFrame = 0;
    if (align != std::string::npos &&
        std::sscanf(log.c_str() + align, "Block Align : %d", &bytesPerFrame) == 1 &&
        bytesPerFrame > 0)
        return said / bytesPerFrame;
    return static_cast<int64_t>(static_cast<double>(frames) * static_cast<double>(said) /
                                static_cast<double>(holds));
}

// Formats that are decoded rather than read as stored: their damage shows
// only when they are decoded.
bool decoded(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const int sub = format & SF_FORMAT_SUBMASK;
    return major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG ||
           (sub >= SF_FORMAT_ALAC_16 && sub <= SF_FORMAT_ALAC_32);
}

// The first line of a log that tells of damage, without its prefix
// ("ERROR : ", "Ogg : ") and in words; "" when there is none.
std::string damageIn(const std::string& log)
{
    static const char* const signs[] = {"ERROR", "rror",         "orrupt",
                                        "hole",  "unexpectedly", "Skipped"};
    size_t start = 0;
    for (size_t end; start < log.size(); start = end + 1)
    {
        end = std::min(log.find('\n', start), log.size());
        std::string line = log.substr(start, end - start);
        if (std::none_of(std::begin(signs), std::end(signs),
                         [&](const char* sign) { return line.find(sign) != std::string::npos; }))
            continue;
        if (const auto colon = line.find(" : "); colon != std::string::npos && colon < 12)
            line = line.substr(colon + 3);
        const std::string flac = "FLAC__STREAM_DECODER_ERROR_STATUS_";
        if (line.rfind(flac, 0) == 0)
            line = line.substr(flac.size());
        line = line.substr(0, line.find('.'));
        for (auto& c : line)
            c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return line;
    }
    return "";
}

// Decodes the whole file once, as the render will, to learn how many frames
// it really gives and where damage starts; "" when it gives all it promised.
std::string decodingDamage(const std::string& path, SNDFILE* file, const SF_INFO& info,
                           int64_t& frames)
{
    constexpr sf_count_t kPiece = 4096;
    std::vector<float> piece(static_cast<size_t>(kPiece * info.channels));
    std::string seen = logOf(file);
    std::string why = damageIn(seen);
    int64_t at = why.empty() ? -1 : 0, held = 0;
    for (sf_count_t got = kPiece; got == kPiece;)
    {
        got = sf_readf_float(file, piece.data(), kPiece);
        const bool failed = sf_error(file) != SF_ERR_NO_ERROR;
        held += got;
        if (at >= 0)
            continue;
        const std::string log = logOf(file);
        if (failed || log.size() > seen.size())
            why = damageIn(log.substr(std::min(seen.size(), log.size())));
        // A failed or last read gave every frame before the damage; a
        // warning amid the file (a skipped Ogg page) came within the piece.
        at = failed || (!why.empty() && got < kPiece) ? held : why.empty() ? -1 : held - got;
        seen = log;
    }
    // An Ogg file's last page tells where its samples end.
    long long end = 0;
    const std::string log = logOf(file);
    const auto pcmEnd = log.find("PCM end ");
    const bool endKnown = info.frames < SF_COUNT_MAX ||
                          (pcmEnd != std::string::npos &&
                           std::sscanf(log.c_str() + pcmEnd, "PCM end : %lld", &end) == 1);
    const int64_t promised = std::max<int64_t>(info.frames < SF_COUNT_MAX ? info.frames : 0, end);
    frames = held;
    if (at < 0 && (!endKnown || held >= promised))
        return "";
    if (at < 0)
        at = held;
    if (held == 0)
        throw qv::Error("sound file \"" + path + "\" is damaged at its start (" +
                        (why.empty() ? "it ends early" : why) + "): no frame can be decoded");
    std::string text = "\"" + path + "\" is damaged at frame " + std::to_string(at) + " (" +
                       (why.empty() ? "it ends early" : why) + ")";
    if (!endKnown)
        text += ": what follows is missing";
    else if (promised > held)
        text += ": " + std::to_string(promised - held) + " of " + std::to_string(promised) +
                " frames are missing";
    return text + "; rendering the " + std::to_string(held) + " frames it holds";
}

// What a file holds against what its header promises: "" when it holds it
// all, else the warning. frames becomes the frames it holds. Each file is
// looked at once, however often a run names it.
std::string fileDamage(const std::string& path, SNDFILE* file, const SF_INFO& info, int64_t& frames)
{
    static std::map<std::string, std::pair<std::string, int64_t>> known;
    if (const auto it = known.find(path); it != known.end())
    {
        frames = it->second.second;
        return it->second.first;
    }
    frames = info.frames;
    std::string damage;
    if (decoded(info.format))
        damage = decodingDamage(path, file, info, frames);
    else if (const auto promised = promisedFrames(logOf(file), info.frames))
        damage = "\"" + path + "\" is shorter than its header says (" + std::to_string(frames) +
                 " of " + std::to_string(*promised) + " frames); rendering the frames it holds";
    known[path] = {damage, frames};
    return damage;
}

// Damage is said once per file, or with strict refused.
void reportDamage(const std::string& damage, bool strict)
{
    static std::set<std::string> warned;
    if (damage.empty())
        return;
    if (strict)
        throw qv::Error(damage.substr(0, damage.find("; rendering")) + " (--strict)");
    if (warned.insert(damage).second)
        std::fprintf(stderr, "qvhost: warning: %s\n", damage.c_str());
}

// Reads one channel in pieces of kChunk frames; the render asks for frames in
// order, so the file is read once from start to end and never held whole.
class FileSource final : public Source
{
public:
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
            if (at < bufferStart_ || at >= bufferStart_ + kChunk)
                readChunk(at);
            const auto offset = static_cast<int32_t>(at - bufferStart_);
            const int32_t take = std::min(n - done, kChunk - offset);
            for (int32_t i = 0; i < take; ++i)
            {
                const int32_t frame = offset + i;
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
        if (start != next_)
            sf_seek(file_.get(), std::min(start, frames_), SEEK_SET);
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
    int64_t bufferStart_ = INT64_MIN / 2; // nothing read yet
    int32_t bufferFrames_ = 0;
};

// FILE#N -> (FILE, N), unless the whole text names an existing file.
std::pair<std::string, std::optional<int>> splitChannel(const std::string& sourceText)
{
    const auto hash = sourceText.rfind('#');
    std::error_code ec;
    if (hash == std::string::npos || std::filesystem::is_regular_file(sourceText, ec))
        return {sourceText, std::nullopt};
    const auto n = parseNumber(sourceText.substr(hash + 1));
    if (!n || *n < 1 || *n != std::floor(*n))
        throw qv::Error("\"" + sourceText +
                        "\": the channel after # must be a whole number from 1");
    return {sourceText.substr(0, hash), static_cast<int>(*n)};
}

} // namespace

bool namesGenerator(const std::string& sourceText)
{
    try
    {
        return qv::engine::makeGenerator(sourceText, 48000.0) != nullptr;
    }
    catch (const qv::Error&)
    {
        return true; // a generator with bad values, reported when it is made
    }
}

std::optional<SoundFileInfo> soundFileOf(const std::string& sourceText, bool strict)
{
    if (namesGenerator(sourceText))
        return std::nullopt;
    SoundFileInfo file;
    std::tie(file.path, file.channel) = splitChannel(sourceText);
    SF_INFO info{};
    const auto handle = openForReading(file.path, info);
    const std::string damage = fileDamage(file.path, handle.get(), info, file.frames);
    if (file.frames <= 0)
        throw qv::Error("sound file \"" + file.path + "\" is empty");
    if (file.channel && *file.channel > info.channels)
        throw qv::Error("sound file \"" + file.path + "\" has " + std::to_string(info.channels) +
                        " channel(s); channel " + std::to_string(*file.channel) + " was asked for");
    reportDamage(damage, strict);
    file.channels = info.channels;
    file.rate = info.samplerate;
    return file;
}

std::unique_ptr<Source> makeFileSource(const SoundFileInfo& file, int channel, double sampleRate)
{
    if (file.rate != static_cast<int>(sampleRate))
        throw qv::Error("sound file \"" + file.path + "\" is at " + std::to_string(file.rate) +
                        " Hz but the render runs at " +
                        std::to_string(static_cast<int>(sampleRate)) +
                        " Hz; leave out --rate (the files set it) or resample the file (qvhost "
                        "does not resample)");
    SF_INFO info{};
    auto handle = openForReading(file.path, info);
    return std::make_unique<FileSource>(std::move(handle), info.channels, channel - 1, file.frames);
}

std::unique_ptr<Source> makeSource(const std::string& sourceText, double sampleRate)
{
    if (auto generator = qv::engine::makeGenerator(sourceText, sampleRate))
        return generator;
    const auto file = soundFileOf(sourceText);
    return makeFileSource(*file, file->channel.value_or(1), sampleRate);
}

qv::engine::Sound readSound(const std::string& path, bool strict)
{
    SF_INFO info;
    SndFile file = openForReading(path, info);
    int64_t frames = 0;
    reportDamage(fileDamage(path, file.get(), info, frames), strict);
    const auto channels = static_cast<size_t>(std::max(info.channels, 1));
    if (frames <= 0)
        throw qv::Error("sound file \"" + path + "\" holds no samples to play");
    std::vector<float> interleaved(static_cast<size_t>(frames) * channels);
    sf_seek(file.get(), 0, SEEK_SET); // checking for damage may have read it through
    frames = sf_readf_float(file.get(), interleaved.data(), frames);
    qv::engine::Sound sound;
    sound.rate = info.samplerate;
    sound.samples.resize(static_cast<size_t>(std::max<int64_t>(frames, 0)));
    // The mean of the channels: a centred sound keeps its level, and a pan
    // after the sampler places it again.
    for (size_t f = 0; f < sound.samples.size(); ++f)
    {
        float sum = 0;
        for (size_t c = 0; c < channels; ++c)
            sum += interleaved[f * channels + c];
        sound.samples[f] = sum / static_cast<float>(channels);
    }
    return sound;
}

} // namespace qvhost
