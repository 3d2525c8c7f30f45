#include "sources.h"

#include "errors.h"
#include "pin_values.h"

#include <sndfile.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

namespace qvhost
{

std::optional<double> parseNumber(const std::string& text)
{
    return qv::parseNumber(text);
}

namespace
{

class FileSource : public Source
{
public:
    FileSource(std::vector<float> samples) : samples_(std::move(samples)) {}
    bool streaming() const override { return true; }
    void fill(float* out, int64_t start, int32_t n) override
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const int64_t frame = start + i;
            out[i] = frame < static_cast<int64_t>(samples_.size()) ? samples_[frame] : 0.0f;
        }
    }
    std::optional<int64_t> length() const override { return static_cast<int64_t>(samples_.size()); }

private:
    std::vector<float> samples_;
};

std::unique_ptr<Source> readFile(const std::string& sourceText, double sampleRate)
{
    std::string path = sourceText;
    int channel = 1;
    if (auto hash = sourceText.rfind('#'); hash != std::string::npos)
    {
        const auto n = parseNumber(sourceText.substr(hash + 1));
        if (!n || *n < 1 || *n != std::floor(*n))
            throw UserError("\"" + sourceText +
                            "\": the channel after # must be a whole number from 1");
        channel = static_cast<int>(*n);
        path = sourceText.substr(0, hash);
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw UserError("cannot read sound file \"" + path + "\": " + sf_strerror(nullptr));
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
    if (info.frames <= 0)
        throw UserError("sound file \"" + path + "\" is empty");
    if (channel > info.channels)
        throw UserError("sound file \"" + path + "\" has " + std::to_string(info.channels) +
                        " channel(s); channel " + std::to_string(channel) + " was asked for");
    if (info.samplerate != static_cast<int>(sampleRate))
        throw UserError("sound file \"" + path + "\" is at " + std::to_string(info.samplerate) +
                        " Hz but the render runs at " +
                        std::to_string(static_cast<int>(sampleRate)) + " Hz; pass --rate " +
                        std::to_string(info.samplerate) +
                        " or resample the file (qvhost does not resample)");
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    if (got != info.frames || sf_error(file) != SF_ERR_NO_ERROR)
        throw UserError("sound file \"" + path + "\" is damaged: read " + std::to_string(got) +
                        " of " + std::to_string(info.frames) + " frames");
    std::vector<float> samples(static_cast<size_t>(info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i)
        samples[i] = interleaved[i * info.channels + (channel - 1)];
    return std::make_unique<FileSource>(std::move(samples));
}

} // namespace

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
        throw UserError(e.what());
    }
    return readFile(sourceText, sampleRate);
}

} // namespace qvhost
