// Where a render's audio outputs go: a WAV file, a plot, printed text or a
// caller's capture, block by block; and the block loop of render and run
// that feeds them: the engine runs to its length (which a patch that rings
// out grows while its outputs sound), with a progress bar on a terminal for
// runs of more than a second.
#pragma once

#include "engine.h"
#include "plot.h"
#include "render.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvhost
{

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
