// The line readers of the network routines: the four line outputs at write
// frame w, for integer delays (the stored floats), for delays and fractions
// fixed for a call, and for delay-time pins read at every sample (both
// interpolated in double). They run on the audio thread inside a process
// call; their reads are always inlined (see lanes.h).
#pragma once

#include "delay_split.h"
#include "lanes.h"
#include "network_state.h"

#include <cstdint>

namespace delay_network
{

enum class Reading
{
    Whole,          // integer delays
    BlockFraction,  // delays and fractions fixed for the call
    SampleFraction, // delay-time pins read at every sample
};

// Reads the four line outputs at write frame w, sample m of the call.
template <Reading R, bool Floored> class LineReader;

[[gnu::always_inline]] inline float lineAt(const float* frames, uint32_t mask, uint32_t at, int j)
{
    return frames[kLines * (at & mask) + j];
}

template <bool Floored> class LineReader<Reading::Whole, Floored>
{
public:
    explicit LineReader(const NetworkState& net)
    {
        for (int j = 0; j < kLines; ++j)
            offset_[j] = static_cast<uint32_t>(net.delay[j]);
    }
    // Whether a line reads the frame written one sample before.
    bool readsPreviousFrame(uint32_t mask) const
    {
        for (uint32_t offset : offset_)
            if ((offset & mask) == 1)
                return true;
        return false;
    }
    [[gnu::always_inline]] FloatLanes read(const float* frames, uint32_t mask, uint32_t w,
                                           int32_t) const
    {
        return FloatLanes{
            lineAt(frames, mask, w + offset_[0], 0), lineAt(frames, mask, w + offset_[1], 1),
            lineAt(frames, mask, w + offset_[2], 2), lineAt(frames, mask, w + offset_[3], 3)};
    }

private:
    uint32_t offset_[kLines];
};

// Linear interpolation of each line between the samples written d and d + 1
// samples ago, at the frames at[j] = w + d, in double.
[[gnu::always_inline]] inline LinePairs interpolate(const float* frames, uint32_t mask,
                                                    const uint32_t* at, const LinePairs& fraction)
{
    const FloatLanes p{lineAt(frames, mask, at[0], 0), lineAt(frames, mask, at[1], 1),
                       lineAt(frames, mask, at[2], 2), lineAt(frames, mask, at[3], 3)};
    const FloatLanes q{lineAt(frames, mask, at[0] + 1, 0), lineAt(frames, mask, at[1] + 1, 1),
                       lineAt(frames, mask, at[2] + 1, 2), lineAt(frames, mask, at[3] + 1, 3)};
    const LinePairs wideP = pairsOf(p);
    const LinePairs wideQ = pairsOf(q);
    return {wideP.low + fraction.low * (wideQ.low - wideP.low),
            wideP.high + fraction.high * (wideQ.high - wideP.high)};
}

template <bool Floored> class LineReader<Reading::BlockFraction, Floored>
{
public:
    explicit LineReader(const NetworkState& net)
        : fraction_(pairsOf(
              FloatLanes{net.fraction[0], net.fraction[1], net.fraction[2], net.fraction[3]}))
    {
        for (int j = 0; j < kLines; ++j)
            offset_[j] = static_cast<uint32_t>(net.delay[j]);
    }
    // Whether a line reads the frame written one sample before, as the
    // earlier or the later sample of its interpolation.
    bool readsPreviousFrame(uint32_t mask) const
    {
        for (uint32_t offset : offset_)
            if ((offset & mask) == 1 || ((offset + 1) & mask) == 1)
                return true;
        return false;
    }
    [[gnu::always_inline]] LinePairs read(const float* frames, uint32_t mask, uint32_t w,
                                          int32_t) const
    {
        const uint32_t at[kLines] = {w + offset_[0], w + offset_[1], w + offset_[2],
                                     w + offset_[3]};
        return interpolate(frames, mask, at, fraction_);
    }

private:
    uint32_t offset_[kLines];
    LinePairs fraction_;
};

// The nonlinear routines split a delay toward minus infinity, the linear ones
// toward zero; both agree for the non-negative delays of the pin range.
template <bool Floored> class LineReader<Reading::SampleFraction, Floored>
{
public:
    explicit LineReader(const NetworkState& net) : factor_(net.timeFactor)
    {
        for (int j = 0; j < kLines; ++j)
            pin_[j] = net.pins.delay[j];
    }
    // The delays change from sample to sample: any may read that frame.
    bool readsPreviousFrame(uint32_t) const { return true; }
    [[gnu::always_inline]] LinePairs read(const float* frames, uint32_t mask, uint32_t w,
                                          int32_t m) const
    {
        const FloatLanes values{pin_[0][m], pin_[1][m], pin_[2][m], pin_[3][m]};
        const SplitDelays d = splitDelays<Floored>(factor_, values);
        const uint32_t at[kLines] = {
            w + static_cast<uint32_t>(d.frames[0]), w + static_cast<uint32_t>(d.frames[1]),
            w + static_cast<uint32_t>(d.frames[2]), w + static_cast<uint32_t>(d.frames[3])};
        return interpolate(frames, mask, at, pairsOf(d.fraction));
    }

private:
    const float* pin_[kLines];
    float factor_;
};

} // namespace delay_network
