/*
 * Draws each series as one panel of a stacked PNG by piping a script with inline data into
 * gnuplot. Samples are multiplied by 10 for the volts axis, and long series are cut to each
 * bucket's minimum and maximum. The image goes to a temporary file that is renamed onto the target
 * only after gnuplot exits cleanly and the file exists.
 */
#include "plot.h"

#include "errors.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace qvhost
{

namespace
{
// More points than a PNG can show are reduced to each bucket's extremes, so
// peaks survive.
constexpr size_t kMaxPoints = 8000;

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

void plotSeries(const std::string& path, const std::string& title,
                const std::vector<PlotSeries>& series, double sampleRate)
{
    if (series.empty())
        throw UserError("nothing to plot: the module has no audio outputs");
    const std::string temp = path + ".partial-" + std::to_string(getpid()) + ".png";
    // Writing to gnuplot's stdin; 2>&1 sends its error output to the same place as its normal
    // output.
    FILE* gnuplot = popen("gnuplot 2>&1", "w");
    if (!gnuplot)
        throw UserError("cannot start gnuplot (scripts/setup.sh installs gnuplot-nox)");

    std::string script;
    // Each panel adds 260 pixels to a 220-pixel base, e.g. two series give a height of 740.
    script += "set terminal pngcairo size 1200," + std::to_string(220 + 260 * series.size()) +
              " font 'Sans,10'\n";
    script += "set output " + quoted(temp) + "\n";
    script += "set multiplot layout " + std::to_string(series.size()) + ",1 title " +
              quoted(title) + "\n";
    script += "set grid\nset xlabel 'time (s)'\nset ylabel 'volts'\nunset key\n";
    std::fputs(script.c_str(), gnuplot);
    for (const auto& s : series)
    {
        std::fprintf(gnuplot, "set title %s\n", quoted(s.name).c_str());
        std::fprintf(gnuplot, "plot '-' using 1:2 with lines lw 1.5 lc rgb '#1f77b4'\n");
        const size_t n = s.samples.size();
        // Half of kMaxPoints buckets, since each bucket emits two points. For example, 48000
        // samples give a bucket of 12, which makes 4000 buckets and 8000 points; under 8000
        // samples every sample is drawn.
        const size_t bucket = std::max<size_t>(1, n / (kMaxPoints / 2));
        for (size_t start = 0; start < n; start += bucket)
        {
            const size_t end = std::min(n, start + bucket);
            if (bucket == 1)
            {
                std::fprintf(gnuplot, "%.9g %.9g\n", start / sampleRate, 10.0 * s.samples[start]);
                continue;
            }
            const auto [lo, hi] =
                std::minmax_element(s.samples.begin() + start, s.samples.begin() + end);
            // The extremes are written in time order so the line never runs backwards within a
            // bucket.
            const auto first = std::min(lo, hi) - s.samples.begin();
            const auto second = std::max(lo, hi) - s.samples.begin();
            std::fprintf(gnuplot, "%.9g %.9g\n", first / sampleRate, 10.0 * s.samples[first]);
            std::fprintf(gnuplot, "%.9g %.9g\n", second / sampleRate, 10.0 * s.samples[second]);
        }
        // "e" ends this plot's inline data.
        std::fputs("e\n", gnuplot);
    }
    // Closing the multiplot and the output makes gnuplot finish the PNG before pclose waits for
    // it.
    std::fputs("unset multiplot\nset output\n", gnuplot);
    const int status = pclose(gnuplot);
    std::error_code ec;
    if (status != 0 || !std::filesystem::exists(temp, ec))
    {
        std::filesystem::remove(temp, ec);
        throw UserError("gnuplot could not draw the plot (is gnuplot installed? scripts/setup.sh "
                        "installs gnuplot-nox)");
    }
    std::filesystem::rename(temp, path, ec);
    if (ec)
    {
        std::filesystem::remove(temp, ec);
        throw UserError("cannot move the plot into \"" + path + "\": " + ec.message());
    }
}

} // namespace qvhost
