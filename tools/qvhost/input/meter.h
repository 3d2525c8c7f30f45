// Peak level and clip count of an output, as a musician reads a meter:
// the peak in dBFS (0 dBFS is a sample of 1.0) and how many samples went
// beyond full scale (|x| > 1.0), which a fixed-point file or a sound card
// would clip. The same figures end a rendered patch and fill the live
// status line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvhost
{

struct Meter
{
    float peak = 0;     // the largest finite magnitude
    uint64_t clips = 0; // samples beyond full scale (NaN and infinities included)

    // Any thread; allocates nothing.
    void take(const float* samples, size_t count);
};

// A meter the audio thread fills and the main thread reads, without a lock.
struct SharedMeter
{
    std::atomic<float> peak{0};    // since the last look
    std::atomic<float> highest{0}; // since the start
    std::atomic<uint64_t> clips{0};

    // [audio-thread] Adds a block's figures (one writer).
    void add(const Meter& block);
    // [main-thread] The peak since the last look (a peak hold as long as
    // the time between looks), and the clips since the start.
    Meter look();
    // [main-thread] The peak and the clips since the start.
    Meter total() const;
};

// "-6.0 dBFS", or "-inf dBFS" for silence.
std::string dbfsText(float peak);
// "NAME -6.0 dBFS, 0 clipped": one output's figures for people.
std::string meterText(const std::string& name, const Meter& meter);

} // namespace qvhost
