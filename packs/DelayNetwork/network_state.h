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

} // namespace delay_network
