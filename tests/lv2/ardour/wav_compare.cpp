/*
 * Compares two sample vectors for the Ardour checks. compareSamples takes want's peak over the
 * frames both cover, scales the relative tolerance by it into an absolute limit, then walks both
 * vectors once for the first frame over that limit and the largest difference. bestShift slides
 * got against want up to search samples either way and keeps the offset whose worst difference is
 * smallest. The two functions share no state, and ardour_wav calls bestShift only after
 * compareSamples fails.
 */
#include "wav_compare.h"

#include <algorithm>
#include <cmath>

namespace qv::test
{

Comparison compareSamples(const std::vector<float>& got, const std::vector<float>& want,
                          double relative)
{
    Comparison c;
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        c.peak = std::max(c.peak, std::fabs(static_cast<double>(want[i])));
    c.limit = relative * c.peak;
    // Unequal lengths fail outright, and the fault is put at n, the first frame only the longer
    // vector has; 99 and 100 frames give firstFault 99.
    c.pass = got.size() == want.size();
    c.firstFault = c.pass ? 0 : n;
    bool faulted = !c.pass;
    for (size_t i = 0; i < n; ++i)
    {
        const double diff = std::fabs(static_cast<double>(got[i]) - want[i]);
        // NaN fails too: it is never within the limit.
        if (!(diff <= c.limit) && !faulted)
        {
            faulted = true;
            c.firstFault = i;
        }
        // The isnan test lets a NaN reach maxAbsDiff, which a plain greater-than would skip.
        if (std::isnan(diff) || diff > c.maxAbsDiff)
            c.maxAbsDiff = diff;
    }
    c.pass = !faulted;
    return c;
}

Shift bestShift(const std::vector<float>& got, const std::vector<float>& want, int search)
{
    Shift best{0, INFINITY};
    const auto n = static_cast<long>(std::min(got.size(), want.size()));
    for (int lead = -search; lead <= search; ++lead)
    {
        double worst = 0.0;
        // A shift stops being scanned once its worst reaches the best so far, since it can no
        // longer win; ties keep the earlier, more negative lead.
        for (long i = std::max(0L, -static_cast<long>(lead));
             i < n && i + lead < n && worst < best.maxAbsDiff; ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(got[static_cast<size_t>(i)]) -
                                              want[static_cast<size_t>(i + lead)]));
        if (worst < best.maxAbsDiff)
            best = {lead, worst};
    }
    return best;
}

} // namespace qv::test
