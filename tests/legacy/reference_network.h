// A plain per-sample delay network written straight from the formulas, to
// hold the module's specialised routines against. Every choice is made per
// sample here; nothing is optimised. Every intermediate value is a double;
// only what the network stores (line inputs, damping states, block-rate
// fractions) and what it outputs is rounded to float, and the sums run from
// left to right, the first term first, so the two agree to the bit.
#pragma once

#include "delay_network_fixture.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dn
{

enum class ReadMode
{
    Whole,
    BlockFraction,
    SampleFraction,
};

class ReferenceNetwork
{
public:
    ReferenceNetwork(int64_t frames, bool combined, ReadMode read, bool damped, int model)
        : frames_(static_cast<size_t>(frames)), combined_(combined), read_(read), damped_(damped),
          model_(model)
    {
    }

    // The delay in samples of a line: time factor times pin value.
    static double delayOf(float timeFactor, float pinValue)
    {
        return static_cast<double>(timeFactor) * static_cast<double>(pinValue);
    }

    // One sample: input u, the controls, and the delay of each line in
    // samples. Returns the four outputs (outputs 2 to 4 are 0 when combined).
    std::array<float, 4> step(float u, const Controls& c, const std::array<double, 4>& delays)
    {
        std::array<double, 4> y{};
        for (int j = 0; j < 4; ++j)
            y[j] = damp(j, readLine(j, delays[j]), c.damping[j]);
        for (int j = 0; j < 4; ++j)
        {
            double sum = static_cast<double>(c.feed[j]) * u;
            for (int i = 0; i < 4; ++i)
                sum += static_cast<double>(c.feedback[i][j]) * y[i];
            if (j == 0 && model_ != 0)
                sum = limit(shape(sum));
            frames_[w_][static_cast<size_t>(j)] = clean(sum);
        }
        w_ = (w_ + frames_.size() - 1) % frames_.size();
        std::array<float, 4> out{};
        if (combined_)
        {
            double sum = y[0] * c.send[0];
            for (int j = 1; j < 4; ++j)
                sum += y[j] * c.send[j];
            out[0] = static_cast<float>(sum);
        }
        else
            for (int j = 0; j < 4; ++j)
                out[j] = static_cast<float>(y[j] * c.send[j]);
        return out;
    }

private:
    static float clean(double x)
    {
        const double c = 1.0e-5f;
        return static_cast<float>((x - c) + c);
    }

    // NaN becomes 0.
    static double limit(double w)
    {
        if (std::isnan(w))
            return 0.0;
        return w >= 1.0 ? 1.0 : (w < -1.0 ? -1.0 : w);
    }

    double shape(double s) const
    {
        if (model_ <= 3)
            return s * s - s;
        if (model_ <= 6)
            return -(s * s * s);
        return s * s * s - s;
    }

    // Element j of the frame written k samples ago (k wraps modulo N).
    double at(int j, int64_t k) const
    {
        const auto n = static_cast<int64_t>(frames_.size());
        const int64_t index = ((static_cast<int64_t>(w_) + k) % n + n) % n;
        return frames_[static_cast<size_t>(index)][static_cast<size_t>(j)];
    }

    double readLine(int j, double v) const
    {
        // Per-sample reading splits toward minus infinity under the nonlinear
        // models; everything else truncates toward zero.
        const bool floored = read_ == ReadMode::SampleFraction && model_ != 0;
        const double whole = floored ? std::floor(v) : std::trunc(v);
        const auto d = static_cast<int64_t>(whole);
        if (read_ == ReadMode::Whole)
            return at(j, d);
        // The block-rate fraction is kept between calls as a float.
        double f = v - whole;
        if (read_ == ReadMode::BlockFraction)
            f = static_cast<float>(f);
        const double p = at(j, d);
        const double q = at(j, d + 1);
        return p + f * (q - p);
    }

    bool highpass(int j) const
    {
        const int kind = model_ == 0 ? 0 : (model_ - 1) % 3; // 1: HPF on line 1, 2: on line 2
        return (kind == 1 && j == 0) || (kind == 2 && j == 1);
    }

    double damp(int j, double x, float k)
    {
        if (!damped_)
            return x;
        float& s = state_[static_cast<size_t>(j)];
        if (highpass(j))
        {
            const float l = clean(x - (1.0 - k) * (x - s));
            s = l;
            return x - l;
        }
        s = clean(x - k * (x - s));
        return s;
    }

    std::vector<std::array<float, 4>> frames_;
    size_t w_ = 0;
    std::array<float, 4> state_{};
    bool combined_;
    ReadMode read_;
    bool damped_;
    int model_;
};

} // namespace dn
