// The run's clock: frames since the start of a run, counted in 64 bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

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

// What a time must be to be reachable at sampleRate, for messages: "below
// N s (the run's frame clock ends there)".
inline std::string latestText(double sampleRate)
{
    return "below " + std::to_string(static_cast<int64_t>(kFramesInARun / sampleRate)) +
           " s (the run's frame clock ends there)";
}

// Frames a run lasts before any ringing out: the length asked for; else to
// where its inputs (sound files, MIDI) end, when they end; else one second.
// Any thread.
inline int64_t runLength(std::optional<double> seconds, int64_t inputsEnd, double sampleRate)
{
    if (seconds)
        return std::llround(*seconds * sampleRate);
    return inputsEnd > 0 ? inputsEnd : std::llround(sampleRate);
}

} // namespace qv::engine
