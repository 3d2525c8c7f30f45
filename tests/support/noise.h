// Test signals: uniform noise that a seed makes repeatable.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace qvtest
{

// count samples of uniform noise in [-amplitude, amplitude], the same for
// the same seed.
inline std::vector<float> noise(size_t count, unsigned seed, float amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> v(count);
    for (float& x : v)
        x = value(rng);
    return v;
}

} // namespace qvtest
