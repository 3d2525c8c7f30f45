// Drawing rendered outputs against time into a PNG, through gnuplot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost
{

// As many frames as a plot draws, of a render or of a sound file.
inline constexpr int64_t kMaxPlottedFrames = 50'000'000;

struct PlotSeries
{
    std::string name;
    std::vector<float> samples; // sample values; drawn as volts (x 10)
};

// Throws qv::Error unless a PNG can be written at path: checked before a
// render, so a long render is not lost to a wrong folder.
void checkPlotPath(const std::string& path);

// Writes a PNG with one panel per series (volts against seconds, or with
// asVolts false the sample values themselves, as a sound file holds them).
// The file appears only when gnuplot succeeded. Throws qv::Error.
void plotSeries(const std::string& path, const std::string& title,
                const std::vector<PlotSeries>& series, double sampleRate, bool asVolts = true);

} // namespace qvhost
