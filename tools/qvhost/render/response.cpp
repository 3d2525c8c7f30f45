/*
 * Measures magnitude responses by rendering each named module once, with an impulse on its first
 * signal input and its outputs captured. It then turns the first captured series into a spectrum
 * curve and draws all the curves together. Each module gets a copy of the options changed into a
 * quiet, fixed-length, captured render, so the usual render path does the work.
 */
#include "response.h"

#include "descriptions.h"
#include "error.h"
#include "gnuplot.h"
#include "module_lookup.h"
#include "plot.h"
#include "render_inputs.h"
#include "spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvhost
{

void plotResponses(const RenderOptions& options)
{
    checkPlotPath(options.plotPath);
    const auto packs = loadModuleDescriptions(options.descriptionDir);
    // A power of two of at least 100 ms, so even slow filters have decayed.
    int64_t frames = 4096;
    // At 48000 Hz 4800 frames are needed, so 4096 doubles once to 8192; 44100 Hz (4410 frames)
    // also gives 8192.
    while (frames < options.sampleRate / 10)
        frames *= 2;

    std::vector<std::string> ids = {options.moduleId};
    ids.insert(ids.end(), options.compareIds.begin(), options.compareIds.end());
    std::vector<Curve> curves;
    std::vector<std::string> measured; // the modules' own identifiers
    for (const auto& id : ids)
    {
        const auto found = std::optional(findModuleOrSuggest(packs, id));
        // The module's own id, rather than the text the user typed, is kept for the rate warning.
        measured.push_back(found->module->id);
        const qv::PinDescription* input = nullptr;
        const qv::PinDescription* output = nullptr;
        for (const auto& pin : found->module->pins)
        {
            // Only the first signal pin, and the first audio output that is neither an input nor a
            // control voltage, are taken; later matches are ignored.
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
        // With plotPath and compareIds cleared, render neither draws nor compares. seconds is
        // reset so that the power-of-two frames alone sets the length.
        RenderOptions o = options;
        o.moduleId = id;
        o.plotPath.clear();
        o.compareIds.clear();
        o.quiet = true;
        o.seconds.reset();
        o.frames = frames;
        // The impulse goes into the first audio input unless the user fed it.
        const std::string prefix = input->name + "=";
        // rfind at position 0 tests for the prefix, so an "in=..." the user gave for the same pin
        // keeps its feed.
        if (std::none_of(o.inputs.begin(), o.inputs.end(),
                         [&](const std::string& in) { return in.rfind(prefix, 0) == 0; }))
            o.inputs.push_back(prefix + "impulse");
        std::vector<PlotSeries> captured;
        o.capture = &captured;
        render(o, packs);
        // at(0) throws if nothing was captured.
        curves.push_back(impulseSpectrum(id, captured.at(0).samples, options.sampleRate));
    }
    warnIfMadeForDifferentRates(measured, options.sampleRate);
    char title[64];
    // snprintf truncates rather than overflows, and %g prints 48000 as 48000.
    std::snprintf(title, sizeof title, "Magnitude response at %g Hz", options.sampleRate);
    drawCurves(options.plotPath, title, curves, options.sampleRate);
}

} // namespace qvhost
