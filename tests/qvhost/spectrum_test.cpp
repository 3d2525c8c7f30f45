// The spectra plot draws: levels read as the window's definition says a
// sine of known amplitude reads.
#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
namespace spectrum
{

constexpr double kRate = 48000;
constexpr size_t kPiece = 8192; // the longest piece the average is made of

// The point nearest to hz.
double levelAt(const qvhost::Curve& curve, double hz)
{
    double best = 1e300, level = 0;
    for (const auto& [f, db] : curve.points)
        if (std::fabs(f - hz) < best)
            best = std::fabs(f - hz), level = db;
    return level;
}

std::vector<float> sines(const std::vector<std::pair<double, double>>& partials, size_t frames)
{
    std::vector<float> s(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i)
        for (const auto& [hz, amplitude] : partials)
            s[i] += static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate));
    return s;
}

// A sine of amplitude A on a bin reads 20 log10 A. Half a bin off, a Hann
// window's transform has fallen to 8 / (3 pi) of its peak (its scalloping
// loss, 1.42 dB): the transform is 1/2 sinc(d) + 1/4 sinc(d - 1) + 1/4
// sinc(d + 1), which at d = 1/2 is 3/4 * 2/pi - 1/4 * 2/(3 pi) = 4 / (3 pi),
// against 1/2 at d = 0.
TEST(SoundSpectrum, ReadsASinesAmplitudeInDecibelsFullScale)
{
    const double bin = kRate / kPiece;
    const struct
    {
        const char* what;
        double hz;
        double amplitude;
        double expected; // dB
    } cases[] = {
        {"full scale on a bin", 100 * bin, 1.0, 0.0},
        {"half scale on a bin", 300 * bin, 0.5, 20 * std::log10(0.5)},
        {"a tenth, high up", 3000 * bin, 0.1, -20.0},
        {"half a bin off", 200.5 * bin, 1.0, 20 * std::log10(8.0 / (3.0 * std::numbers::pi))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto curve =
            qvhost::soundSpectrum("s", sines({{c.hz, c.amplitude}}, 4 * kPiece), kRate);
        EXPECT_NEAR(levelAt(curve, c.hz), c.expected, 0.05);
    }
}

TEST(SoundSpectrum, KeepsPartialsApartAndRefusesASoundTooShort)
{
    const double bin = kRate / kPiece;
    const auto curve =
        qvhost::soundSpectrum("s", sines({{50 * bin, 0.5}, {500 * bin, 0.05}}, 3 * kPiece), kRate);
    EXPECT_NEAR(levelAt(curve, 50 * bin), 20 * std::log10(0.5), 0.05);
    EXPECT_NEAR(levelAt(curve, 500 * bin), 20 * std::log10(0.05), 0.05);
    // Far from both, the window's side lobes have fallen away.
    EXPECT_LT(levelAt(curve, 250 * bin), -100);
    // A short sound is analysed in shorter pieces; too short, not at all.
    EXPECT_NEAR(levelAt(qvhost::soundSpectrum("s", sines({{1500, 1.0}}, 1024), kRate), 1500), 0.0,
                0.05);
    EXPECT_THROW(qvhost::soundSpectrum("s", std::vector<float>(10, 0.0f), kRate), std::exception);
}

} // namespace spectrum
} // namespace
