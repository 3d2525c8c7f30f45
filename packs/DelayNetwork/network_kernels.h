// The building blocks of the network routines. Each routine is one
// instantiation of processCall: the routing, the line reading, the damping
// units and the line-1 shape are template arguments, so no setting is tested
// inside the sample loop. Everything here runs on the audio thread inside a
// process call and touches only the state and buffers it is given: no
// allocation, no locks, no system calls. The sample loop's parts are always
// inlined (see lanes.h).
#pragma once

#include "lanes.h"
#include "line_readers.h"
#include "network_state.h"

#include <cstdint>

namespace delay_network
{

enum class Routing
{
    Separate,
    Combined,
};

// The damping units: none, low-pass on every line, or high-pass on line 1
// or line 2 with low-pass on the others.
enum class Damping
{
    Off,
    Lowpass,
    HighpassLine1,
    HighpassLine2,
};

// The function applied to line 1's sum before the limiter.
enum class Shape
{
    Linear,
    SquareMinus,  // S^2 - S
    NegativeCube, // -S^3
    CubeMinus,    // S^3 - S
};

// Holds line 1 within +-1. NaN (which only a non-finite input or gain can
// produce) becomes 0 so that line 1 stays finite; the infinities go to the
// nearer bound like any large value.
[[gnu::always_inline]] inline double limit(double w)
{
    const double high = w < 1.0 ? w : 1.0;
    const double clamped = high < -1.0 ? -1.0 : high;
    return w == w ? clamped : 0.0;
}

template <Shape S> [[gnu::always_inline]] inline double shapeLine1(double s)
{
    if constexpr (S == Shape::Linear)
        return s;
    else if constexpr (S == Shape::SquareMinus)
        return limit(s * s - s);
    else if constexpr (S == Shape::NegativeCube)
        return limit(-(s * s * s));
    else
        return limit(s * s * s - s);
}

// The damping units of the four lines for one call. Each lane runs a
// one-pole low-pass with its own k; a high-pass line runs it with 1 - k and
// passes what it removes. The states are floats held as doubles.
template <Damping D> struct DampingLanes
{
    // Line 1 or line 2, both in the low pair.
    static constexpr int kHighpassLane = D == Damping::HighpassLine1   ? 0
                                         : D == Damping::HighpassLine2 ? 1
                                                                       : -1;

    explicit DampingLanes(const NetworkState& net)
    {
        for (int j = 0; j < 2; ++j)
        {
            const double k = net.damping[j];
            factor.low[j] = j == kHighpassLane ? 1.0 - k : k;
            factor.high[j] = net.damping[2 + j];
            state.low[j] = net.dampState[j];
            state.high[j] = net.dampState[2 + j];
        }
    }

    // The damped line outputs, in double, for the line outputs x (floats or
    // interpolated doubles); advances the states.
    template <class Lanes> [[gnu::always_inline]] LinePairs run(Lanes x)
    {
        const LinePairs wide = pairsOf(x);
        if constexpr (D == Damping::Off)
            return wide;
        else
        {
            state.low = cleanPair(wide.low - factor.low * (wide.low - state.low));
            state.high = cleanPair(wide.high - factor.high * (wide.high - state.high));
            LinePairs y = state;
            // The high-pass output x - l stays in double, unrounded to
            // float, on its way into the sums and the outputs.
            if constexpr (kHighpassLane >= 0)
                y.low[kHighpassLane] = wide.low[kHighpassLane] - state.low[kHighpassLane];
            return y;
        }
    }

    float stateOf(int j) const
    {
        return static_cast<float>(j < 2 ? state.low[j] : state.high[j - 2]);
    }

    LinePairs factor;
    LinePairs state;
};

// The coefficients of one call, widened once: column i holds element i of
// the four lines' rows, so that one lane computes one line's sum.
struct CallCoefficients
{
    explicit CallCoefficients(const NetworkState& net)
    {
        for (int j = 0; j < kLines; ++j)
            for (int i = 0; i <= kLines; ++i)
                columns[i][j] = net.rows[j][i];
        for (int j = 0; j < 2; ++j)
        {
            send.low[j] = net.send[j];
            send.high[j] = net.send[2 + j];
        }
    }
    DoubleLanes columns[kLines + 1];
    LinePairs send;
};

// Each line's feed times u plus its four feedback gains times the damped line
// outputs y, summed from left to right.
[[gnu::always_inline]] inline DoubleLanes lineSums(const DoubleLanes* columns, double u,
                                                   const LinePairs& y)
{
    return columns[0] * u + columns[1] * broadcast<0>(y.low) + columns[2] * broadcast<1>(y.low) +
           columns[3] * broadcast<0>(y.high) + columns[4] * broadcast<1>(y.high);
}

template <Shape S> [[gnu::always_inline]] inline DoubleLanes shapeLane1(DoubleLanes sums)
{
    if constexpr (S != Shape::Linear)
        sums[0] = shapeLine1<S>(sums[0]);
    return sums;
}

// The sends: summed into output 1 in line order, or one output per line.
template <Routing R>
[[gnu::always_inline]] inline void writeOutputs(float* const* out, int32_t m, const LinePairs& y,
                                                const LinePairs& send)
{
    const DoublePair low = y.low * send.low;
    const DoublePair high = y.high * send.high;
    if constexpr (R == Routing::Combined)
        out[0][m] = static_cast<float>(low[0] + low[1] + high[0] + high[1]);
    else
    {
        const FloatLanes o = narrow(__builtin_shufflevector(low, high, 0, 1, 2, 3));
        for (int j = 0; j < kLines; ++j)
            out[j][m] = o[j];
    }
}

} // namespace delay_network
