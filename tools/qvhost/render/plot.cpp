/*
 * Draws rendered series into a PNG by writing a gnuplot script to drawWithGnuplot: a multiplot
 * with one stacked panel per series, each panel's points sent as inline data. Long series are
 * thinned, with each bucket of samples giving its minimum and maximum in time order, so a short
 * peak still shows. checkPlotPath only passes the path to the output path check, so a plot's
 * destination can be tested before any render starts.
 */
#include "plot.h"

#include "error.h"
#include "gnuplot.h"
#include "output_file.h"

#include <algorithm>
#include <cstdio>

namespace qvhost
{

namespace
{
// More points than a PNG can show are reduced to each bucket's extremes, so
// peaks survive.
constexpr size_t kMaxPoints = 8000;

} // namespace

void checkPlotPath(const std::string& path)
{
    checkOutputPath(path);
}

void plotSeries(const std::string& path, const std::string& title,
                const std::vector<PlotSeries>& series, double sampleRate, bool asVolts)
{
    // Sample value 1.0 is drawn as 10 V; with asVolts false the values are drawn unscaled.
    const double scale = asVolts ? 10.0 : 1.0;
    // Checked before gnuplot starts, so an empty plot leaves no file behind.
    if (series.empty())
        throw qv::Error("nothing to plot: the module has no audio outputs");
    // Each panel gets 260 px, plus 220 px for the overall title and margins: two series give 220 +
    // 520 = 740 px.
    const int height = static_cast<int>(220 + 260 * series.size());
    drawWithGnuplot(
        path, 1200, height,
        [&](FILE* gnuplot)
        {
            std::fprintf(gnuplot, "set multiplot layout %zu,1 title %s\n", series.size(),
                         gnuplotQuote(title).c_str());
            std::fprintf(gnuplot, "set grid\nset xlabel 'time (s)'\nset ylabel '%s'\nunset key\n",
                         asVolts ? "volts" : "sample value");
            for (const auto& s : series)
            {
                std::fprintf(gnuplot, "set title %s\n", gnuplotQuote(s.name).c_str());
                std::fprintf(gnuplot, "plot '-' using 1:2 with lines lw 1.5 lc rgb '#1f77b4'\n");
                const size_t n = s.samples.size();
                // A bucket is n / 4000 samples, at least 1, and each bucket gives two points:
                // 48000 samples give bucket 12, 4000 buckets and 8000 points.
                const size_t bucket = std::max<size_t>(1, n / (kMaxPoints / 2));
                for (size_t start = 0; start < n; start += bucket)
                {
                    const size_t end = std::min(n, start + bucket);
                    // Short series are sent sample by sample, with no min/max pair.
                    if (bucket == 1)
                    {
                        std::fprintf(gnuplot, "%.9g %.9g\n", start / sampleRate,
                                     scale * s.samples[start]);
                        continue;
                    }
                    const auto [lo, hi] =
                        std::minmax_element(s.samples.begin() + start, s.samples.begin() + end);
                    // The earlier of the two extremes is written first, so the line never runs
                    // backwards in time.
                    const auto first = std::min(lo, hi) - s.samples.begin();
                    const auto second = std::max(lo, hi) - s.samples.begin();
                    std::fprintf(gnuplot, "%.9g %.9g\n", first / sampleRate,
                                 scale * s.samples[first]);
                    std::fprintf(gnuplot, "%.9g %.9g\n", second / sampleRate,
                                 scale * s.samples[second]);
                }
                // "e" ends the inline data of the "plot '-'" command for this panel.
                std::fputs("e\n", gnuplot);
            }
            // Closes the multiplot so gnuplot renders every panel into the one image.
            std::fputs("unset multiplot\n", gnuplot);
        });
}

} // namespace qvhost
