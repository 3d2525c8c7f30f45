// The level of one frequency in a stretch of sound: a single DFT bin at any
// frequency, Hann-windowed, as the amplitude of a sine there. Tests use it
// to ask whether a note sounds.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace qvtest
{

inline double toneLevel(const std::vector<float>& x, size_t from, size_t count, double hz,
                        double rate)
{
    std::complex<double> sum = 0;
    double window = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(count));
        sum += w * double(x[from + i]) *
               std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / rate);
        window += w;
    }
    return 2 * std::abs(sum) / window;
}

// The frequency of a MIDI note in equal temperament, A4 (note 69) at 440 Hz.
inline double noteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

} // namespace qvtest
