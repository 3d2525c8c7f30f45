// The run's clock: frames since the start of a run, counted in 64 bits.
#pragma once

namespace qv::engine
{

// Frames a run can count. A later time could never come, and its frame
// number would wrap round to the start of the run.
constexpr double kFramesInARun = 9.0e18;

// Whether a time in seconds lies in a run at sampleRate: 0 or later and
// before the clock ends. Any thread.
inline bool reachable(double seconds, double sampleRate)
{
    return seconds >= 0 && seconds * sampleRate < kFramesInARun;
}

} // namespace qv::engine
