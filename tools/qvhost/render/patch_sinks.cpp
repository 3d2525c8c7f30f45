/*
 * Provides the engine's output sinks: a sound file writer, a MIDI file writer, and a meter that
 * prints each audio output's levels. openFileSink chooses the kind from the path's extension and
 * checks that the output carries only audio or only MIDI to match. meterOutputs adds one meter
 * sink over every distinct audio channel the patch's outputs use. Each sink ignores the kind of
 * data it does not keep and does its final writing or printing in finish.
 */
#include "patch_sinks.h"

#include "error.h"
#include "meter.h"
#include "midi_files.h"
#include "output_file.h"

#include <algorithm>
#include <filesystem>

namespace qvhost
{

namespace
{

class SoundFileSink final : public qv::engine::Sink
{
public:
    // The interleave buffer holds one block of blockSize frames times the channel count, so audio
    // expects no more than blockSize frames per call.
    SoundFileSink(const std::string& path, const std::string& format, bool strict, size_t channels,
                  const qv::engine::Plan& plan)
        : writer_(path, format, static_cast<int>(channels), plan.sampleRate, knownLength(plan)),
          interleaved_(static_cast<size_t>(plan.blockSize) * channels), strict_(strict)
    {
    }

    void audio(const float* const* channels, size_t channelCount, int64_t, int32_t frames) override
    {
        // Frame i of channel c goes to index i*channelCount + c; with two channels this gives L0
        // R0 L1 R1.
        for (int32_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < channelCount; ++c)
                interleaved_[static_cast<size_t>(i) * channelCount + c] = channels[c][i];
        writer_.write(interleaved_.data(), frames);
    }

    void midi(size_t, int64_t, const std::vector<uint8_t>&) override {}
    // finish commits the written file, with strict passed through to the commit.
    void finish() override { writer_.commit(strict_); }

private:
    // A patch without "seconds" lasts as long as its files and at most its
    // tail more, which bounds what it writes; only a set length is checked
    // against the free space.
    static int64_t knownLength(const qv::engine::Plan& plan)
    {
        // For example, 2.5 seconds at 48000 Hz gives 120000 frames, and -1 means no set length.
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
        // The frame becomes seconds, for example 24000 at 48000 Hz gives 0.5 s. All messages are
        // held until finish writes the file.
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
    // The comparison is case-sensitive, so ".MID" does not count as a MIDI file.
    return ext == ".mid" || ext == ".midi";
}

class MeterSink final : public qv::engine::Sink
{
public:
    MeterSink(std::vector<std::string> names, std::FILE* out)
        : names_(std::move(names)), meters_(names_.size()), out_(out)
    {
    }
    void audio(const float* const* channels, size_t count, int64_t, int32_t frames) override
    {
        // Channels beyond the meters the sink was built with are ignored.
        for (size_t c = 0; c < count && c < meters_.size(); ++c)
            meters_[c].take(channels[c], static_cast<size_t>(frames));
    }
    void midi(size_t, int64_t, const std::vector<uint8_t>&) override {}
    void finish() override
    {
        // Prints one "qvhost:" line per channel and flushes, so the levels appear before any later
        // output.
        for (size_t c = 0; c < meters_.size(); ++c)
            std::fprintf(out_, "qvhost: %s\n", meterText(names_[c], meters_[c]).c_str());
        std::fflush(out_);
    }

private:
    std::vector<std::string> names_;
    std::vector<Meter> meters_;
    std::FILE* out_;
};

} // namespace

void meterOutputs(qv::engine::Engine& engine, std::FILE* out)
{
    const auto& plan = engine.plan();
    std::vector<qv::engine::PinRef> channels;
    std::vector<std::string> names;
    for (const auto& sink : plan.sinks)
        for (const auto& ref : sink.channels)
            if (std::find(channels.begin(), channels.end(), ref) == channels.end())
            {
                channels.push_back(ref);
                names.push_back(plan.pinName(ref));
            }
    // A patch with no audio outputs gets no meter sink.
    if (!channels.empty())
        engine.addSink(std::make_unique<MeterSink>(std::move(names), out), std::move(channels));
}

std::unique_ptr<qv::engine::Sink> openFileSink(const std::string& path, const std::string& format,
                                               bool strict, const qv::engine::PlannedSink& sink,
                                               const qv::engine::Plan& plan)
{
    const std::string where = plan.file + ": output \"" + sink.entry.file + "\"";
    if (isMidiFile(path))
    {
        // A MIDI file needs at least one MIDI output and no audio channels.
        if (!sink.channels.empty() || sink.midi.empty())
            throw qv::Error(where + ": a MIDI file takes \"midi\" outputs only");
        return std::make_unique<MidiFileSink>(path, plan.sampleRate);
    }
    // Any other extension is written as a sound file, which needs audio channels and no MIDI.
    if (sink.channels.empty() || !sink.midi.empty())
        throw qv::Error(where + ": a sound file takes audio \"channels\" only (MIDI goes to .mid)");
    return std::make_unique<SoundFileSink>(path, format, strict, sink.channels.size(), plan);
}

} // namespace qvhost
