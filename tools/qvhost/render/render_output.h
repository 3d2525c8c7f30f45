// Where a render's audio outputs go: a WAV file, a plot, printed text or a
// caller's capture, block by block.
#pragma once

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

} // namespace qvhost
