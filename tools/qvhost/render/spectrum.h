// Spectra for the plots: a measured impulse response's magnitude, a sound's
// average magnitude spectrum, and drawing such curves in dB over a
// logarithmic frequency axis.
#pragma once

#include "plot.h"

#include <string>
#include <utility>
#include <vector>

namespace qvhost
{

struct Curve
{
    std::string name;
    std::vector<std::pair<double, double>> points; // hertz, dB
};

// The magnitude in dB of an impulse response's spectrum, from the first bin
// above 0 Hz up to half the sample rate.
Curve impulseSpectrum(const std::string& name, const std::vector<float>& response, double rate);

// The average magnitude spectrum of a sound, in dB relative to full scale:
// a sine of amplitude A reads 20 log10 A at its frequency (Hann-windowed
// pieces of up to 8192 frames, overlapping by half, their power averaged).
// Throws qv::Error for a sound too short to analyse.
Curve soundSpectrum(const std::string& name, const std::vector<float>& sound, double rate);

// Draws the curves on one set of axes into a PNG. Throws qv::Error.
void drawCurves(const std::string& path, const std::string& title, const std::vector<Curve>& curves,
                double rate);

// Each series' average magnitude spectrum (soundSpectrum), drawn on one set
// of axes into a PNG titled "Spectrum of TITLE". Throws qv::Error.
void plotSpectra(const std::string& path, const std::string& title,
                 const std::vector<PlotSeries>& series, double rate);

} // namespace qvhost
