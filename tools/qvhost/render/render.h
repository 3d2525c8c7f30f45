// Runs one module over a stretch of time with inputs from generators or
// files and writes what it produces. Where a render's (and a run's) audio
// outputs go, a WAV file, a plot, printed text or a caller's capture, block
// by block; and the block loop of render and run that feeds them: the engine
// runs to its length (which a patch that rings out grows while its outputs
// sound), with a progress bar on a terminal for runs of more than a second.
#pragma once

#include "descriptions.h"
#include "engine.h"
#include "plot.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvhost
{

struct RenderOptions
{
    std::string moduleId;
    std::string pluginDir;
    std::string descriptionDir;
    std::vector<std::string> inputs;   // PIN=SOURCE
    std::vector<std::string> sets;     // PIN=VALUE at time 0
    std::vector<std::string> ats;      // T:PIN=VALUE
    std::vector<std::string> midiIns;  // PIN=FILE.mid
    std::vector<std::string> sends;    // T:PIN=BYTES (hex)
    std::vector<std::string> midiOuts; // PIN=FILE.mid
    std::vector<std::string> connects; // PIN[,PIN...]: the connected (and written) outputs
    double sampleRate = 48000.0;
    bool rateGiven = false; // --rate: else the input files set the rate (48 kHz without files)
    int blockSize = 64;
    std::optional<double> seconds;
    std::optional<long long> frames;
    std::string outputPath;              // empty: no file
    std::string plotPath;                // empty: no plot (a PNG of every audio output)
    bool response = false;               // plot: the magnitude response instead
    bool spectrum = false;               // plot: the outputs' magnitude spectra instead
    std::vector<std::string> compareIds; // plot --response: more modules overlaid
    std::vector<std::string> shows;      // plot: PIN[,PIN...], audio inputs drawn too
    // For callers inside qvhost: collect the audio outputs here instead of
    // writing or plotting them, and keep the event log quiet.
    std::vector<PlotSeries>* capture = nullptr;
    bool quiet = false;
    std::string format;  // sample format; empty: the output container's usual one
    bool strict = false; // clipped, NaN or infinite output samples are an error
    bool print = false;
    bool json = false;
    bool start = true; // send the start event at time 0, as a host does when a module starts
};

// Throws qv::Error for bad input; no output file is left behind on failure.
void render(const RenderOptions& options);
// The same with the module descriptions read already.
void render(const RenderOptions& options, const std::vector<qv::PackDescription>& packs);

// ---- outputs and the block loop ---------------------------------------------

class WavWriter;

class RenderOutput
{
public:
    // names: the written outputs, one channel each, in order.
    RenderOutput(const RenderOptions& options, const std::string& moduleId,
                 std::vector<std::string> names, int64_t total);
    ~RenderOutput();
    RenderOutput(const RenderOutput&) = delete;
    RenderOutput& operator=(const RenderOutput&) = delete;

    // One block: channels[c] holds n samples of output c.
    void take(const std::vector<const float*>& channels, int32_t n);
    // Moves the WAV into place, draws the plot or prints; throws qv::Error.
    void finish();

private:
    void printSamples() const;

    const RenderOptions& options_;
    std::string moduleId_;
    std::vector<std::string> names_;
    std::unique_ptr<WavWriter> writer_;
    std::vector<PlotSeries> plotted_;
    std::vector<float> interleaved_;
    std::vector<float> printed_;
};

// Runs blocks until the engine's length. With showNotices, what the engine
// has to say (at the start, and after each block what is new) goes to
// standard error as it comes.
void runToEnd(qv::engine::Engine& engine, bool showNotices);

} // namespace qvhost
