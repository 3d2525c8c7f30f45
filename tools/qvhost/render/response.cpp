#include "response.h"

#include "descriptions.h"
#include "error.h"
#include "gnuplot.h"
#include "module_lookup.h"
#include "plot.h"
#include "render_inputs.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvhost
{

namespace
{

struct Curve
{
    std::string name;
    std::vector<std::pair<double, double>> points; // hertz, dB
};

// Magnitude in dB of the impulse response's spectrum, from the first bin up
// to half the sample rate.
Curve spectrum(const std::string& name, const std::vector<float>& response, double rate)
{
    const int n = static_cast<int>(response.size());
    std::vector<double> in(response.begin(), response.end());
    std::vector<fftw_complex> out(static_cast<size_t>(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    Curve curve{name, {}};
    for (int k = 1; k <= n / 2; ++k)
    {
        const double magnitude = std::hypot(out[k][0], out[k][1]);
        curve.points.emplace_back(k * rate / n, 20.0 * std::log10(std::max(magnitude, 1e-12)));
    }
    return curve;
}

void draw(const std::string& path, const std::vector<Curve>& curves, double rate)
{
    drawWithGnuplot(path, 1200, 700,
                    [&](FILE* gnuplot)
                    {
                        std::fprintf(gnuplot, "set title 'Magnitude response at %g Hz'\n", rate);
                        std::fprintf(gnuplot, "set logscale x\nset grid xtics mxtics ytics\n");
                        std::fprintf(
                            gnuplot,
                            "set xrange [20:%g]\nset xlabel 'frequency (Hz)'\nset ylabel 'dB'\n",
                            rate / 2);
                        std::fprintf(gnuplot, "set key outside right\nplot ");
                        for (size_t i = 0; i < curves.size(); ++i)
                            std::fprintf(gnuplot, "%s'-' using 1:2 with lines lw 1.5 title %s",
                                         i ? ", " : "", gnuplotQuote(curves[i].name).c_str());
                        std::fprintf(gnuplot, "\n");
                        for (const auto& curve : curves)
                        {
                            for (const auto& [hz, db] : curve.points)
                                std::fprintf(gnuplot, "%.9g %.6g\n", hz, db);
                            std::fprintf(gnuplot, "e\n");
                        }
                    });
}

} // namespace

void plotResponses(const RenderOptions& options)
{
    checkPlotPath(options.plotPath);
    const auto packs = loadModuleDescriptions(options.descriptionDir);
    // A power of two of at least 100 ms, so even slow filters have decayed.
    int64_t frames = 4096;
    while (frames < options.sampleRate / 10)
        frames *= 2;

    std::vector<std::string> ids = {options.moduleId};
    ids.insert(ids.end(), options.compareIds.begin(), options.compareIds.end());
    std::vector<Curve> curves;
    std::vector<std::string> measured; // the modules' own identifiers
    for (const auto& id : ids)
    {
        const auto found = std::optional(findModuleOrSuggest(packs, id));
        measured.push_back(found->module->id);
        const qv::PinDescription* input = nullptr;
        const qv::PinDescription* output = nullptr;
        for (const auto& pin : found->module->pins)
        {
            if (pin.isSignal && !input)
                input = &pin;
            if (pin.type == qv::PinType::Audio && !pin.isInput && !pin.isControlVoltage && !output)
                output = &pin;
        }
        // A response through a gate or a pitch input would be a meaningless curve.
        if (!input || !output)
            throw qv::Error(found->module->id +
                            " has no audio signal input and output to measure a response "
                            "between (qvhost describe " +
                            found->module->id + " shows its pins); plot it over time instead");
        RenderOptions o = options;
        o.moduleId = id;
        o.plotPath.clear();
        o.compareIds.clear();
        o.quiet = true;
        o.seconds.reset();
        o.frames = frames;
        // The impulse goes into the first audio input unless the user fed it.
        const std::string prefix = input->name + "=";
        if (std::none_of(o.inputs.begin(), o.inputs.end(),
                         [&](const std::string& in) { return in.rfind(prefix, 0) == 0; }))
            o.inputs.push_back(prefix + "impulse");
        std::vector<PlotSeries> captured;
        o.capture = &captured;
        render(o, packs);
        curves.push_back(spectrum(id, captured.at(0).samples, options.sampleRate));
    }
    warnIfMadeForDifferentRates(measured, options.sampleRate);
    draw(options.plotPath, curves, options.sampleRate);
}

} // namespace qvhost
