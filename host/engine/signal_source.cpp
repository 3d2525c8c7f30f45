#include "signal_source.h"

#include "frame_clock.h"
#include "pin_values.h"

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

namespace qv::engine
{

namespace
{

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

// A generator computed from the frame number: exact at any block split.
class FunctionSource : public SignalSource
{
public:
    FunctionSource(bool streaming, std::function<float(int64_t)> f)
        : streaming_(streaming), f_(std::move(f))
    {
    }
    bool streaming() const override { return streaming_; }
    void fill(float* out, int64_t start, int32_t n) override
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = f_(start + i);
    }

private:
    bool streaming_;
    std::function<float(int64_t)> f_;
};

// Noise keeps a generator state, so it is produced in order.
class NoiseSource : public SignalSource
{
public:
    explicit NoiseSource(float amplitude) : dist_(-amplitude, amplitude) {}
    bool streaming() const override { return true; }
    void fill(float* out, int64_t, int32_t n) override
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = dist_(rng_);
    }

private:
    std::mt19937 rng_{20261212u}; // fixed seed: renders repeat exactly
    std::uniform_real_distribution<float> dist_;
};

// ramp and sweep stretch over the whole render.
class SpanSource : public SignalSource
{
public:
    using Shape = std::function<float(int64_t frame, int64_t total)>;
    explicit SpanSource(Shape shape) : shape_(std::move(shape)) {}
    bool streaming() const override { return true; }
    void fill(float* out, int64_t start, int32_t n) override
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = shape_(start + i, total_);
    }
    void setRenderLength(int64_t total) override { total_ = total > 0 ? total : 1; }

private:
    Shape shape_;
    int64_t total_ = 1;
};

// Limits that keep every sample a generator writes finite: levels far
// inside a float (noise spans twice its amplitude), and frequencies where a
// sweep's exponent stays finite.
constexpr double kMostLevel = 1e30;
constexpr double kLeastHz = 1e-6;
constexpr double kMostHz = 1e9;

} // namespace

std::unique_ptr<SignalSource> makeGenerator(const std::string& sourceText, double sampleRate)
{
    const auto parts = split(sourceText, ':');
    const std::string kind = parts.empty() ? "" : parts[0];
    static const std::map<std::string, std::pair<size_t, size_t>> arity = {
        {"const", {1, 1}}, {"sine", {1, 2}},  {"saw", {1, 2}},     {"square", {1, 2}},
        {"clock", {1, 2}}, {"noise", {0, 1}}, {"impulse", {0, 0}}, {"step", {3, 3}},
        {"ramp", {2, 2}},  {"sweep", {2, 3}}};
    auto it = arity.find(kind);
    if (it == arity.end())
        return nullptr;

    const size_t given = parts.size() - 1;
    if (given < it->second.first || given > it->second.second)
        throw Error(
            "\"" + sourceText + "\": " + kind + " takes " +
            (it->second.first == it->second.second
                 ? std::to_string(it->second.first)
                 : std::to_string(it->second.first) + " or " + std::to_string(it->second.second)) +
            " value(s) after the name");
    std::vector<double> v;
    for (size_t i = 1; i < parts.size(); ++i)
    {
        const auto n = parseNumber(parts[i]);
        if (!n)
            throw Error("\"" + sourceText + "\": \"" + parts[i] + "\" is not a number");
        if (std::fabs(*n) > kMostLevel)
            throw Error("\"" + sourceText + "\": \"" + parts[i] + "\" is beyond 1e30");
        v.push_back(*n);
    }
    const double rate = sampleRate;
    auto positiveFrequency = [&](double hz)
    {
        if (hz <= 0)
            throw Error("\"" + sourceText + "\": frequencies must be above 0 Hz");
        if (hz < kLeastHz || hz > kMostHz)
            throw Error("\"" + sourceText + "\": frequencies lie from 1e-06 Hz to 1 GHz");
        return hz;
    };

    if (kind == "const")
    {
        const float value = static_cast<float>(v[0]);
        return std::make_unique<FunctionSource>(false, [value](int64_t) { return value; });
    }
    if (kind == "sine" || kind == "saw")
    {
        const double hz = positiveFrequency(v[0]);
        const double amp = v.size() > 1 ? v[1] : 1.0;
        const bool sine = kind == "sine";
        return std::make_unique<FunctionSource>(
            true,
            [=](int64_t n)
            {
                const double cycles = std::fmod(hz * static_cast<double>(n) / rate, 1.0);
                return static_cast<float>(amp *
                                          (sine ? std::sin(kTwoPi * cycles) : 2.0 * cycles - 1.0));
            });
    }
    if (kind == "square" || kind == "clock") // a clock is a square wave
    {
        const double hz = positiveFrequency(v[0]);
        const double duty = v.size() > 1 ? v[1] : 0.5;
        if (duty <= 0 || duty >= 1)
            throw Error("\"" + sourceText + "\": the duty cycle must lie between 0 and 1");
        return std::make_unique<FunctionSource>(true,
                                                [=](int64_t n)
                                                {
                                                    const double cycles = std::fmod(
                                                        hz * static_cast<double>(n) / rate, 1.0);
                                                    return cycles < duty ? 1.0f : -1.0f;
                                                });
    }
    if (kind == "noise")
        return std::make_unique<NoiseSource>(static_cast<float>(v.empty() ? 1.0 : v[0]));
    if (kind == "impulse")
        return std::make_unique<FunctionSource>(true,
                                                [](int64_t n) { return n == 0 ? 1.0f : 0.0f; });
    if (kind == "step")
    {
        if (!reachable(v[0], rate))
            throw Error("\"" + sourceText +
                        "\": the step time must be 0 or later, within the run's frame clock");
        const auto at = static_cast<int64_t>(std::llround(v[0] * rate));
        const float before = static_cast<float>(v[1]);
        const float after = static_cast<float>(v[2]);
        return std::make_unique<FunctionSource>(true,
                                                [=](int64_t n) { return n < at ? before : after; });
    }
    if (kind == "ramp")
    {
        const double from = v[0];
        const double to = v[1];
        return std::make_unique<SpanSource>(
            [=](int64_t n, int64_t total)
            {
                const double x =
                    total > 1 ? static_cast<double>(n) / static_cast<double>(total - 1) : 0;
                return static_cast<float>(from + (to - from) * x);
            });
    }
    // sweep: exponential (log) sine sweep from F0 to F1 over the render.
    const double f0 = positiveFrequency(v[0]);
    const double f1 = positiveFrequency(v[1]);
    const double amp = v.size() > 2 ? v[2] : 1.0;
    return std::make_unique<SpanSource>(
        [=](int64_t n, int64_t total)
        {
            const double duration = static_cast<double>(total) / rate;
            const double t = static_cast<double>(n) / rate;
            const double k = std::log(f1 / f0);
            const double phase = std::abs(k) < 1e-12 ? kTwoPi * f0 * t
                                                     : kTwoPi * f0 * duration / k *
                                                           (std::exp(t / duration * k) - 1.0);
            return static_cast<float>(amp * std::sin(phase));
        });
}

} // namespace qv::engine
