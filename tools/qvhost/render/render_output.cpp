/*
 * Routes each block of a render's output channels to whichever destinations the options ask for: a
 * WavWriter fed interleaved frames, per-channel series kept for a plot or a caller's capture, and
 * a growing interleaved buffer for a text table. The constructor rejects conflicting or oversized
 * requests before any file is opened. take runs once per block, and finish comes last to commit
 * the file, hand over or draw the series, and print. The second half holds the block loop that
 * drives an engine to its length with a progress bar on the terminal.
 */
#include "render_output.h"

#include "error.h"
#include "wav_writer.h"

#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace qvhost
{

namespace
{
// Printing keeps every interleaved sample in printed_ and writes one line per frame, so it is
// capped; at this limit a stereo render holds two million floats.
constexpr int64_t kMaxPrintedFrames = 1000000;
// A plot keeps each channel whole in plotted_ until finish, so its length is capped too.
constexpr int64_t kMaxPlottedFrames = 50'000'000;
} // namespace

RenderOutput::RenderOutput(const RenderOptions& options, const std::string& moduleId,
                           std::vector<std::string> names, int64_t total)
    : options_(options), moduleId_(moduleId), names_(std::move(names))
{
    // Both would put the table and the sound file's bytes on the same standard output.
    if (options.print && options.outputPath == "-")
        throw qv::Error("--print and -o - both write to standard output; choose one");
    if (options.print && total > kMaxPrintedFrames)
        throw qv::Error("--print is for short runs (at most " + std::to_string(kMaxPrintedFrames) +
                        " frames); write a file with -o instead");
    // Printing alone needs no channels, but a file or a plot needs at least one.
    if ((!options.outputPath.empty() || !options.plotPath.empty()) && names_.empty())
        throw qv::Error(moduleId + " has no audio outputs to write");
    if (!options.plotPath.empty() && total > kMaxPlottedFrames)
        throw qv::Error("the render is too long to plot; plot at most " +
                        std::to_string(kMaxPlottedFrames) + " frames");
    // Capture reuses the plot series: finish moves them to the caller instead of drawing them.
    if (!options.plotPath.empty() || options.capture)
        for (const auto& name : names_)
            plotted_.push_back({name, {}});
    // Sized for the largest block, so take needs no allocation for interleaving as long as n stays
    // within blockSize.
    interleaved_.resize(static_cast<size_t>(options.blockSize) * names_.size());
    if (!options.outputPath.empty())
        writer_ =
            std::make_unique<WavWriter>(options.outputPath, options.format,
                                        static_cast<int>(names_.size()), options.sampleRate, total);
}

RenderOutput::~RenderOutput() = default;

// channels needs one pointer per name, in the same order, each with at least n samples. Example:
// outputs L and R with n = 3 become L0 R0 L1 R1 L2 R2 in interleaved_.
void RenderOutput::take(const std::vector<const float*>& channels, int32_t n)
{
    const size_t count = channels.size();
    for (int32_t i = 0; i < n; ++i)
        for (size_t c = 0; c < count; ++c)
            interleaved_[i * count + c] = channels[c][i];
    if (writer_)
        writer_->write(interleaved_.data(), n);
    // plotted_ is empty unless plotting or capturing, and this loop then does nothing.
    for (size_t c = 0; c < plotted_.size(); ++c)
        plotted_[c].samples.insert(plotted_[c].samples.end(), channels[c], channels[c] + n);
    if (options_.print)
        printed_.insert(printed_.end(), interleaved_.begin(),
                        interleaved_.begin() + static_cast<ptrdiff_t>(n * count));
}

// The writer commits first, so a strict refusal throws before any plot is drawn or table printed.
void RenderOutput::finish()
{
    if (writer_)
        writer_->commit(options_.strict);
    // Capture wins over a plot path; the series are moved out to the caller, not copied.
    if (options_.capture)
        *options_.capture = std::move(plotted_);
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
    // printed_ holds whole frames, so there are printed_.size() / count rows; %.9g gives enough
    // digits to read each float back exactly.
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

// Draws a 25-character bar on standard error, redrawn only when the whole percent changes; each #
// stands for 4 percent, so 50% shows 12 marks.
class Progress
{
public:
    Progress(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    // Ends the bar's line once something was drawn, so later messages start on a fresh line.
    ~Progress()
    {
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
        // The max guards against a zero total; for example, 30000 of 48000 frames done gives 62.
        const int percent = static_cast<int>(100 * done / std::max<int64_t>(total_, 1));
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

// The length is read again each block because the engine may grow it. The bar appears only on a
// terminal, and only when the first known length exceeds one second of frames.
void runToEnd(qv::engine::Engine& engine, bool showNotices)
{
    size_t noticesShown = 0;
    auto showNew = [&]
    {
        for (; showNotices && noticesShown < engine.notices().size(); ++noticesShown)
            std::fprintf(stderr, "qvhost: %s\n", engine.notices()[noticesShown].c_str());
    };
    showNew();
    const int64_t first = engine.length();
    Progress progress(first, isatty(fileno(stderr)) &&
                                 first > static_cast<int64_t>(engine.plan().sampleRate));
    while (engine.position() < engine.length())
    {
        // The last block is shortened to end exactly at the length.
        const auto n = static_cast<int32_t>(
            std::min<int64_t>(engine.plan().blockSize, engine.length() - engine.position()));
        engine.runBlock(n);
        progress.setTotal(engine.length());
        progress.update(engine.position());
        showNew();
    }
}

} // namespace qvhost
