// The building blocks of the network routines. Each routine is one
// instantiation of runNetwork: the routing, the line reading, the damping
// units and the line-1 shape are template arguments, so no setting is tested
// inside the sample loop.
#pragma once

#include "network_state.h"

#include <cstdint>

namespace delay_network
{

enum class Routing
{
    Separate,
    Combined,
};

enum class Reading
{
    Whole,          // integer delays
    BlockFraction,  // delays and fractions fixed for the call
    SampleFraction, // delay-time pins read at every sample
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

// Rounds magnitudes far below c to exact zeros so that the recursive lines
// and filters never reach the denormal range. The subtraction and addition
// happen in double so that values of ordinary size keep their float value.
inline float clean(double x)
{
    constexpr double c = static_cast<double>(1.0e-5f);
    return static_cast<float>((x - c) + c);
}

// Holds line 1 within +-1. NaN (which only a non-finite input or gain can
// produce) becomes 0 so that line 1 stays finite; the infinities go to the
// nearer bound like any large value.
inline double limit(double w)
{
    const double high = w < 1.0 ? w : 1.0;
    const double clamped = high < -1.0 ? -1.0 : high;
    return w == w ? clamped : 0.0;
}

template <Shape S> inline double shapeLine1(double s)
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

inline float lowpass(float x, double k, float& state)
{
    const float y = clean(x - k * (static_cast<double>(x) - state));
    state = y;
    return y;
}

// The inner low-pass runs with 1 - k; the unit passes what it removes.
inline float highpass(float x, double k, float& state)
{
    const float l = clean(x - (1.0 - k) * (static_cast<double>(x) - state));
    state = l;
    return x - l;
}

template <Damping D, int Line> inline float damp(float x, double k, float& state)
{
    if constexpr (D == Damping::Off)
        return x;
    else if constexpr ((D == Damping::HighpassLine1 && Line == 0) ||
                       (D == Damping::HighpassLine2 && Line == 1))
        return highpass(x, k, state);
    else
        return lowpass(x, k, state);
}

// Reads the four line outputs at write frame w.
template <Reading R, bool Floored> class LineReader;

template <bool Floored> class LineReader<Reading::Whole, Floored>
{
public:
    explicit LineReader(const NetworkState& net)
    {
        for (int j = 0; j < kLines; ++j)
            offset_[j] = static_cast<uint32_t>(net.delay[j]);
    }
    float read(const float* frames, uint32_t mask, uint32_t w, int j, int32_t) const
    {
        return frames[kLines * ((w + offset_[j]) & mask) + j];
    }

private:
    uint32_t offset_[kLines];
};

// Linear interpolation between the samples written d and d + 1 samples ago.
inline float interpolate(const float* frames, uint32_t mask, uint32_t at, int j, float fraction)
{
    const float p = frames[kLines * (at & mask) + j];
    const float q = frames[kLines * ((at + 1) & mask) + j];
    return p + fraction * (q - p);
}

template <bool Floored> class LineReader<Reading::BlockFraction, Floored>
{
public:
    explicit LineReader(const NetworkState& net)
    {
        for (int j = 0; j < kLines; ++j)
        {
            offset_[j] = static_cast<uint32_t>(net.delay[j]);
            fraction_[j] = net.fraction[j];
        }
    }
    float read(const float* frames, uint32_t mask, uint32_t w, int j, int32_t) const
    {
        return interpolate(frames, mask, w + offset_[j], j, fraction_[j]);
    }

private:
    uint32_t offset_[kLines];
    float fraction_[kLines];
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
    float read(const float* frames, uint32_t mask, uint32_t w, int j, int32_t m) const
    {
        const float v = factor_ * pin_[j][m];
        const SplitDelay d = Floored ? splitFloored(v) : splitTruncated(v);
        return interpolate(frames, mask, w + static_cast<uint32_t>(d.frames), j, d.fraction);
    }

private:
    const float* pin_[kLines];
    float factor_;
};

template <Routing R>
inline void writeOutputs(float* const* out, int32_t m, const float* y, const double* send)
{
    if constexpr (R == Routing::Combined)
        out[0][m] =
            static_cast<float>(y[0] * send[0] + y[1] * send[1] + y[2] * send[2] + y[3] * send[3]);
    else
        for (int j = 0; j < kLines; ++j)
            out[j][m] = static_cast<float>(y[j] * send[j]);
}

// The coefficients of one call, widened once.
struct CallCoefficients
{
    explicit CallCoefficients(const NetworkState& net)
    {
        for (int j = 0; j < kLines; ++j)
        {
            for (int i = 0; i <= kLines; ++i)
                rows[j][i] = net.rows[j][i];
            send[j] = net.send[j];
            damping[j] = net.damping[j];
        }
    }
    double rows[kLines][kLines + 1];
    double send[kLines];
    double damping[kLines];
};

inline double lineSum(const double* row, double u, const float* y)
{
    return row[0] * u + row[1] * y[0] + row[2] * y[1] + row[3] * y[2] + row[4] * y[3];
}

} // namespace delay_network
