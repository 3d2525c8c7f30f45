// The timing check: denormal numbers on the signal inputs must not make a
// block cost more than a few times what ordinary levels cost. On a shared,
// loaded machine single blocks vary widely, so the check compares medians of
// interleaved blocks with a generous factor, and only a comparison that fails
// on every attempt counts.
#include "validate_checks.h"

#include <algorithm>
#include <cstdio>

namespace qvhost::validate
{

namespace
{
constexpr int kWarmBlocks = 4;
constexpr int kTimedBlocks = 25;
constexpr int kAttempts = 3;
constexpr double kFactor = 6.0;
// Below this a 1024-frame block costs under half a percent of its 21 ms at
// 48 kHz: too little to matter, and too quick to time reliably.
constexpr double kFloorSeconds = 100e-6;

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

StreamConfig timingConfig(Values values)
{
    StreamConfig c;
    c.sampleRate = 48000;
    c.blockSize = 1024;
    c.shortBlocks = false;
    c.blocks = kWarmBlocks + kTimedBlocks;
    c.density = 0;
    c.values = values;
    return c;
}

std::string microseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
    return text;
}
} // namespace

Finding timingCheck(const Subject& subject, uint64_t seed)
{
    Finding f;
    double normal = 0, denormal = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        qv::SharedTables tables;
        Stream a(subject, tables, timingConfig(Values::Normal), seed, 1);
        Stream b(subject, tables, timingConfig(Values::Denormal), seed, 1);
        if (!a.error().empty() || !b.error().empty())
            return failure(a.error() + b.error(), seed);
        std::vector<double> ta, tb;
        for (int i = 0; a.runBlock() && b.runBlock(); ++i)
            if (i >= kWarmBlocks)
            {
                ta.push_back(a.processSeconds());
                tb.push_back(b.processSeconds());
            }
        f.blocks += 2 * static_cast<uint64_t>(kWarmBlocks + kTimedBlocks);
        normal = median(ta);
        denormal = median(tb);
        if (denormal <= kFactor * normal + kFloorSeconds)
        {
            f.detail = "";
            return f;
        }
    }
    f.passed = false;
    f.seed = seed;
    f.detail = "a 1024-frame block with denormal input takes " + microseconds(denormal) +
               " (median), with normal input " + microseconds(normal);
    return f;
}

} // namespace qvhost::validate
