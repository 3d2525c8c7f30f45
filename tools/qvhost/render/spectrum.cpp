/*
 * Turns sample data into frequency curves and draws them with gnuplot. An impulse response is
 * transformed whole with one real FFT. A sound is split into half-overlapping, Hann-windowed
 * pieces whose power is averaged, then scaled so that a sine reads its amplitude in dB. drawCurves
 * sends every curve's data inline after one plot command, in the same order as the titles.
 */
#include "spectrum.h"

#include "error.h"
#include "gnuplot.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace qvhost
{

namespace
{

// |X[k]| of the real signal's discrete Fourier transform, k = 0 .. n/2.
std::vector<double> magnitudes(std::vector<double> signal)
{
    // A real-to-complex transform of n samples yields n / 2 + 1 bins. FFTW_ESTIMATE builds the
    // plan without timing trial runs, which matters because a plan is made on every call.
    const int n = static_cast<int>(signal.size());
    std::vector<fftw_complex> out(static_cast<size_t>(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, signal.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> result(out.size());
    for (size_t k = 0; k < out.size(); ++k)
        result[k] = std::hypot(out[k][0], out[k][1]);
    return result;
}

double decibels(double magnitude)
{
    // The floor at 1e-12 makes a zero bin read -240 dB rather than minus infinity.
    return 20.0 * std::log10(std::max(magnitude, 1e-12));
}

// The piece size halves from 8192 until it fits the sound; sounds shorter than 64 frames are
// refused.
constexpr size_t kLongestPiece = 8192;
constexpr size_t kShortestPiece = 64;

std::vector<double> hannWindow(size_t n)
{
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                    static_cast<double>(n));
    return w;
}

} // namespace

Curve impulseSpectrum(const std::string& name, const std::vector<float>& response, double rate)
{
    const auto n = response.size();
    const auto magnitude = magnitudes({response.begin(), response.end()});
    Curve curve{name, {}};
    // Bin 0 is skipped for the log axis. Bin k sits at k * rate / n, so 8192 frames at 48000 Hz
    // give steps of about 5.86 Hz.
    for (size_t k = 1; k <= n / 2; ++k)
        curve.points.emplace_back(static_cast<double>(k) * rate / static_cast<double>(n),
                                  decibels(magnitude[k]));
    return curve;
}

Curve soundSpectrum(const std::string& name, const std::vector<float>& sound, double rate)
{
    if (sound.size() < kShortestPiece)
        throw qv::Error("the sound is too short for a spectrum (" + std::to_string(sound.size()) +
                        " frames; at least " + std::to_string(kShortestPiece) + ")");
    // Example: 5000 frames give n = 4096 and a single piece starting at 0; the last 904 frames are
    // not analysed.
    size_t n = kLongestPiece;
    while (n > sound.size())
        n /= 2;
    const auto window = hannWindow(n);
    double windowSum = 0;
    for (double w : window)
        windowSum += w;
    std::vector<double> power(n / 2 + 1, 0.0);
    size_t pieces = 0;
    // Each step is half a piece, so neighbouring pieces overlap by half.
    for (size_t start = 0; start + n <= sound.size(); start += n / 2, ++pieces)
    {
        std::vector<double> piece(n);
        for (size_t i = 0; i < n; ++i)
            piece[i] = window[i] * sound[start + i];
        const auto magnitude = magnitudes(std::move(piece));
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += magnitude[k] * magnitude[k];
    }
    // A sine of amplitude A puts A/2 times the window's sum into its bin.
    Curve curve{name, {}};
    // Averaging power and then taking the root gives an RMS magnitude per bin; dividing by
    // windowSum / 2 turns that into amplitude, so a full-scale sine reads near 0 dB.
    for (size_t k = 1; k < power.size(); ++k)
        curve.points.emplace_back(
            static_cast<double>(k) * rate / static_cast<double>(n),
            decibels(2.0 * std::sqrt(power[k] / static_cast<double>(pieces)) / windowSum));
    return curve;
}

void drawCurves(const std::string& path, const std::string& title, const std::vector<Curve>& curves,
                double rate)
{
    drawWithGnuplot(path, 1200, 700,
                    [&](FILE* gnuplot)
                    {
                        std::fprintf(gnuplot, "set title %s\n", gnuplotQuote(title).c_str());
                        std::fprintf(gnuplot, "set logscale x\nset grid xtics mxtics ytics\n");
                        std::fprintf(
                            gnuplot,
                            "set xrange [20:%g]\nset xlabel 'frequency (Hz)'\nset ylabel 'dB'\n",
                            rate / 2);
                        // Each '-' reads its points from the stream after the plot line, ended by
                        // "e", so the data loop below must keep the order of the titles.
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

// A series shorter than 64 frames makes soundSpectrum throw before anything is drawn.
void plotSpectra(const std::string& path, const std::string& title,
                 const std::vector<PlotSeries>& series, double rate)
{
    std::vector<Curve> curves;
    for (const auto& s : series)
        curves.push_back(soundSpectrum(s.name, s.samples, rate));
    drawCurves(path, "Spectrum of " + title + " (dB full scale)", curves, rate);
}

} // namespace qvhost
