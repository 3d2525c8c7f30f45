#include "patch_sinks.h"

#include "error.h"
#include "midi_files.h"
#include "output_file.h"

#include <filesystem>

namespace qvhost
{

namespace
{

class SoundFileSink final : public qv::engine::Sink
{
public:
    SoundFileSink(const std::string& path, const std::string& format, bool strict, size_t channels,
                  const qv::engine::Plan& plan)
        : writer_(path, format, static_cast<int>(channels), plan.sampleRate, knownLength(plan)),
          interleaved_(static_cast<size_t>(plan.blockSize) * channels), strict_(strict)
    {
    }

    void audio(const float* const* channels, size_t channelCount, int64_t, int32_t frames) override
    {
        for (int32_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < channelCount; ++c)
                interleaved_[static_cast<size_t>(i) * channelCount + c] = channels[c][i];
        writer_.write(interleaved_.data(), frames);
    }

    void midi(size_t, int64_t, const std::vector<uint8_t>&) override {}
    void finish() override { writer_.commit(strict_); }

private:
    // A patch without "seconds" lasts as long as its files and at most its
    // tail more, which bounds what it writes; only a set length is checked
    // against the free space.
    static int64_t knownLength(const qv::engine::Plan& plan)
    {
        return plan.seconds ? static_cast<int64_t>(*plan.seconds * plan.sampleRate) : -1;
    }

    WavWriter writer_;
    std::vector<float> interleaved_;
    bool strict_;
};

class MidiFileSink final : public qv::engine::Sink
{
public:
    MidiFileSink(const std::string& path, double sampleRate) : path_(path), rate_(sampleRate) {}

    void audio(const float* const*, size_t, int64_t, int32_t) override {}
    void midi(size_t, int64_t frame, const std::vector<uint8_t>& bytes) override
    {
        messages_.push_back({static_cast<double>(frame) / rate_, bytes});
    }
    void finish() override { writeMidiFile(path_, messages_); }

private:
    std::string path_;
    double rate_;
    std::vector<qv::TimedMessage<double>> messages_;
};

bool isMidiFile(const std::string& path)
{
    const auto ext = std::filesystem::path(path).extension().string();
    return ext == ".mid" || ext == ".midi";
}

} // namespace

std::unique_ptr<qv::engine::Sink> openFileSink(const std::string& path, const std::string& format,
                                               bool strict, const qv::engine::PlannedSink& sink,
                                               const qv::engine::Plan& plan)
{
    const std::string where = plan.file + ": output \"" + sink.entry.file + "\"";
    if (isMidiFile(path))
    {
        if (!sink.channels.empty() || sink.midi.empty())
            throw qv::Error(where + ": a MIDI file takes \"midi\" outputs only");
        return std::make_unique<MidiFileSink>(path, plan.sampleRate);
    }
    if (sink.channels.empty() || !sink.midi.empty())
        throw qv::Error(where + ": a sound file takes audio \"channels\" only (MIDI goes to .mid)");
    return std::make_unique<SoundFileSink>(path, format, strict, sink.channels.size(), plan);
}

} // namespace qvhost
