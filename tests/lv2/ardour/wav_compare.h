// Sample-by-sample comparison of two renders of one signal, for checks of a
// plug-in in another host against qvhost.
#pragma once

#include <cstddef>
#include <vector>

namespace qv::test
{

struct Comparison
{
    double maxAbsDiff = 0.0;
    double peak = 0.0;     // of the wanted signal
    double limit = 0.0;    // the largest difference that passes
    size_t firstFault = 0; // the first frame over the limit, when it fails
    bool pass = true;
};

// Passes when no sample of got differs from want by more than
// relative * want's peak (float rounding, not a change of sound). A silent
// want passes only an exactly silent got.
Comparison compareSamples(const std::vector<float>& got, const std::vector<float>& want,
                          double relative);

struct Shift
{
    int lead = 0; // got[i] matches want[i + lead]: positive when got is early
    double maxAbsDiff = 0.0;
};

// The shift of got within search samples either way that matches want best,
// over the frames both cover.
Shift bestShift(const std::vector<float>& got, const std::vector<float>& want, int search);

} // namespace qv::test
