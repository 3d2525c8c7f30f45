// What the network's process routines work on: the host's buffer pointers,
// the captured coefficients, the delays and the shared delay buffer.
#pragma once

#include <cstdint>

namespace delay_network
{

inline constexpr int kLines = 4;

// Buffer pointers the host writes through the addresses the pin table gives.
struct PinBuffers
{
    float* input = nullptr;
    float* gate = nullptr;
    float* feed[kLines] = {};
    float* send[kLines] = {};
    float* out[kLines] = {};
    float* delay[kLines] = {};
    float* damping[kLines] = {};
    // In pin order: feedback[4 * j + i] is the gain from line i + 1 into line j + 1.
    float* feedback[kLines * kLines] = {};
};

// N frames of four floats, one float per line; N is a power of two so that
// every position wraps with one mask. The write frame counts down.
struct DelayBuffer
{
    float* frames = nullptr;
    uint32_t frameMask = 0; // N - 1
    uint32_t write = 0;
    int32_t floats = 0; // 4 N
};

// Update states of the coefficients and of the delays.
enum UpdateState : int32_t
{
    UpdateNone = 0,
    UpdateOnce = 1,
    UpdateEveryCall = 2,
};

struct NetworkState
{
    float fraction[kLines] = {};
    int32_t delay[kLines] = {};
    float damping[kLines] = {}; // k_j
    float dampState[kLines] = {};
    // Row j: feed_j, then the gains from lines 1 to 4 into line j.
    float rows[kLines][kLines + 1] = {};
    float send[kLines] = {};
    int32_t coefficientUpdate = UpdateNone;
    int32_t delayUpdate = UpdateNone;
    PinBuffers pins;
    float timeFactor = 0.0f; // samples per unit of a delay-time pin value
    DelayBuffer buffer;
};

// Reads the control pins at element first when the coefficient update state
// asks for it.
void captureControls(NetworkState& net, int32_t first);
// Recomputes the block-rate delays and fractions at element first when the
// delay update state asks for it.
void updateBlockDelays(NetworkState& net, int32_t first);

// A delay in samples split into whole frames and a fraction. The product of
// time factor and pin value is formed in double: in float, a delay of
// 400 000 samples would be read to the nearest 1/32 of a sample. Delays wrap
// by the buffer length anyway, so a value beyond the 32-bit range saturates
// and NaN counts as -2^31 (which wraps to offset 0, like a delay of 0): the
// conversion to an integer stays defined for any input, at the cost of a
// minimum and a maximum instruction.
struct SplitDelay
{
    int32_t frames;
    double fraction;
};

[[gnu::always_inline]] inline double delayInSamples(float timeFactor, float pinValue)
{
    return static_cast<double>(timeFactor) * static_cast<double>(pinValue);
}

[[gnu::always_inline]] inline double saturateDelay(double v)
{
    constexpr double kLowest = -2147483648.0;
    constexpr double kHighest = 2147483647.0;
    // The comparisons are ordered so that NaN falls to kLowest; they compile
    // to one maximum and one minimum instruction.
    const double low = kLowest < v ? v : kLowest;
    return low < kHighest ? low : kHighest;
}

// Truncated toward zero.
[[gnu::always_inline]] inline SplitDelay splitTruncated(double v)
{
    const double s = saturateDelay(v);
    const auto whole = static_cast<int32_t>(s);
    return {whole, s - static_cast<double>(whole)};
}

// Toward minus infinity.
[[gnu::always_inline]] inline SplitDelay splitFloored(double v)
{
    const double s = saturateDelay(v);
    auto whole = static_cast<int32_t>(s);
    whole -= static_cast<int32_t>(s < static_cast<double>(whole));
    return {whole, s - static_cast<double>(whole)};
}

} // namespace delay_network
