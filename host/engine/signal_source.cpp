/*
 * Turns generator text such as "sine:440:0.5" into a SignalSource: makeGenerator splits the text
 * on colons, looks the first part up in the table of kinds, readGenerator checks how many values
 * follow and parses each one, and the kind's maker builds the source. Most makers wrap a function
 * of the frame number in a FunctionSource, so any block split gives the same samples. Noise draws
 * from a seeded generator and must be filled in frame order. Ramp and sweep are SpanSources, which
 * need setRenderLength before their first fill because their shape spans the whole render.
 */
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

// std::getline yields no part after a trailing separator, so one is added by hand: "sine:440:"
// gives {"sine", "440", ""}, and the empty part then fails as not a number. An empty text gives no
// parts at all.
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
    // Each sample depends only on its own frame number, so filling 0..63 then 64..127 matches
    // filling 0..127 in one call.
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
    // The start frame is ignored: each sample is the next draw, so frames must be asked for once
    // each and in order.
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
    // A length of 0 or less is held as 1, so the shapes always see a total of at least 1.
    void setRenderLength(int64_t total) override { total_ = total > 0 ? total : 1; }

private:
    Shape shape_;
    int64_t total_ = 1;
};

// Limits that keep every sample a generator writes finite: levels far
// inside a float (noise spans twice its amplitude), and frequencies where a
// sweep's exponent stays finite.
constexpr double kMostLevel = 1e30;
// positiveFrequency checks these bounds, and readGenerator rejects any value beyond kMostLevel.
constexpr double kLeastHz = 1e-6;
constexpr double kMostHz = 1e9;

// A generator text read into its parts: "sine:440:0.5" has kind "sine" and
// values 440 and 0.5. text is kept whole for the messages.
struct GeneratorText
{
    std::string text;
    std::string kind;
    std::vector<double> values;
    double rate;

    // Only values up to the kind's least count are sure to exist, so an optional value is read
    // through this with its default.
    double valueOr(size_t i, double otherwise) const
    {
        return values.size() > i ? values[i] : otherwise;
    }
    Error fault(const std::string& message) const { return Error("\"" + text + "\": " + message); }
    // Reads values[i] without a bounds check; every caller passes an index below its kind's least
    // count (sine 0, sweep 0 and 1).
    double positiveFrequency(size_t i) const
    {
        const double hz = values[i];
        if (hz <= 0)
            throw fault("frequencies must be above 0 Hz");
        if (hz < kLeastHz || hz > kMostHz)
            throw fault("frequencies lie from 1e-06 Hz to 1 GHz");
        return hz;
    }
};

using GeneratorMaker = std::unique_ptr<SignalSource> (*)(const GeneratorText&);

std::unique_ptr<SignalSource> makeConst(const GeneratorText& g)
{
    const float value = static_cast<float>(g.values[0]);
    // The only maker that passes false for streaming, since its value never changes.
    return std::make_unique<FunctionSource>(false, [value](int64_t) { return value; });
}

std::unique_ptr<SignalSource> makeSineOrSaw(const GeneratorText& g)
{
    const double hz = g.positiveFrequency(0);
    const double amp = g.valueOr(1, 1.0);
    const bool sine = g.kind == "sine";
    const double rate = g.rate;
    return std::make_unique<FunctionSource>(
        true,
        [=](int64_t n)
        {
            // The phase is recomputed from the frame number rather than accumulated: at 440 Hz and
            // 48000 Hz, frame 60 is 0.55 cycles, so a saw gives 2 x 0.55 - 1 = 0.1.
            const double cycles = std::fmod(hz * static_cast<double>(n) / rate, 1.0);
            return static_cast<float>(amp *
                                      (sine ? std::sin(kTwoPi * cycles) : 2.0 * cycles - 1.0));
        });
}

// A clock is a square wave too.
std::unique_ptr<SignalSource> makeSquare(const GeneratorText& g)
{
    const double hz = g.positiveFrequency(0);
    const double duty = g.valueOr(1, 0.5);
    // Both ends are excluded, as a duty of 0 or 1 would give a constant level.
    if (duty <= 0 || duty >= 1)
        throw g.fault("the duty cycle must lie between 0 and 1");
    const double rate = g.rate;
    return std::make_unique<FunctionSource>(true,
                                            [=](int64_t n)
                                            {
                                                const double cycles = std::fmod(
                                                    hz * static_cast<double>(n) / rate, 1.0);
                                                // High while the cycle fraction is below the duty:
                                                // at 1 Hz, 48000 Hz and duty 0.25, frames 0 to 11999
                                                // are +1 and the rest of the second is -1.
                                                return cycles < duty ? 1.0f : -1.0f;
                                            });
}

std::unique_ptr<SignalSource> makeNoise(const GeneratorText& g)
{
    return std::make_unique<NoiseSource>(static_cast<float>(g.valueOr(0, 1.0)));
}

std::unique_ptr<SignalSource> makeImpulse(const GeneratorText&)
{
    return std::make_unique<FunctionSource>(true, [](int64_t n) { return n == 0 ? 1.0f : 0.0f; });
}

std::unique_ptr<SignalSource> makeStep(const GeneratorText& g)
{
    if (!reachable(g.values[0], g.rate))
        throw g.fault("the step time must be 0 or later, within the run's frame clock");
    // The step time is rounded to the nearest frame: 0.5 s at 48000 Hz switches at frame 24000,
    // which is the first frame with the later value.
    const auto at = static_cast<int64_t>(std::llround(g.values[0] * g.rate));
    const float before = static_cast<float>(g.values[1]);
    const float after = static_cast<float>(g.values[2]);
    return std::make_unique<FunctionSource>(true,
                                            [=](int64_t n) { return n < at ? before : after; });
}

std::unique_ptr<SignalSource> makeRamp(const GeneratorText& g)
{
    const double from = g.values[0];
    const double to = g.values[1];
    return std::make_unique<SpanSource>(
        [=](int64_t n, int64_t total)
        {
            // Runs from V0 at frame 0 to V1 at the last frame, total - 1: "ramp:0:1" over 5 frames
            // gives 0, 0.25, 0.5, 0.75, 1. A render of one frame stays at V0.
            const double x =
                total > 1 ? static_cast<double>(n) / static_cast<double>(total - 1) : 0;
            return static_cast<float>(from + (to - from) * x);
        });
}

// An exponential (log) sine sweep from F0 to F1 over the render.
std::unique_ptr<SignalSource> makeSweep(const GeneratorText& g)
{
    const double f0 = g.positiveFrequency(0);
    const double f1 = g.positiveFrequency(1);
    const double amp = g.valueOr(2, 1.0);
    const double rate = g.rate;
    return std::make_unique<SpanSource>(
        [=](int64_t n, int64_t total)
        {
            const double duration = static_cast<double>(total) / rate;
            const double t = static_cast<double>(n) / rate;
            // The frequency at time t is f0 x exp(k t / duration) and reaches f1 at the end.
            // Integrating it gives the phase below. When f0 equals f1, k is near 0 and that
            // formula would divide by it, so a plain sine at f0 is used instead.
            const double k = std::log(f1 / f0);
            const double phase = std::abs(k) < 1e-12 ? kTwoPi * f0 * t
                                                     : kTwoPi * f0 * duration / k *
                                                           (std::exp(t / duration * k) - 1.0);
            return static_cast<float>(amp * std::sin(phase));
        });
}

// Each generator: how many values it takes after its name (least, most)
// and what makes it.
struct GeneratorKind
{
    size_t least;
    size_t most;
    GeneratorMaker make;
};

const std::map<std::string, GeneratorKind>& generatorKinds()
{
    // Sine and saw share one maker that tells them apart by kind, and so do square and clock.
    static const std::map<std::string, GeneratorKind> kinds = {
        {"const", {1, 1, makeConst}},     {"sine", {1, 2, makeSineOrSaw}},
        {"saw", {1, 2, makeSineOrSaw}},   {"square", {1, 2, makeSquare}},
        {"clock", {1, 2, makeSquare}},    {"noise", {0, 1, makeNoise}},
        {"impulse", {0, 0, makeImpulse}}, {"step", {3, 3, makeStep}},
        {"ramp", {2, 2, makeRamp}},       {"sweep", {2, 3, makeSweep}}};
    return kinds;
}

// The values after the name, each a number of sane size, or an Error.
GeneratorText readGenerator(const std::string& sourceText, const std::vector<std::string>& parts,
                            const GeneratorKind& kind, double sampleRate)
{
    GeneratorText g{sourceText, parts[0], {}, sampleRate};
    const size_t given = parts.size() - 1;
    // Counts only the parts after the name, so the message reads, for example, "sine takes 1 or 2
    // value(s) after the name".
    if (given < kind.least || given > kind.most)
        throw g.fault(g.kind + " takes " +
                      (kind.least == kind.most
                           ? std::to_string(kind.least)
                           : std::to_string(kind.least) + " or " + std::to_string(kind.most)) +
                      " value(s) after the name");
    for (size_t i = 1; i < parts.size(); ++i)
    {
        const auto n = parseNumber(parts[i]);
        if (!n)
            throw g.fault("\"" + parts[i] + "\" is not a number");
        if (std::fabs(*n) > kMostLevel)
            throw g.fault("\"" + parts[i] + "\" is beyond 1e30");
        g.values.push_back(*n);
    }
    return g;
}

} // namespace

// An unknown or empty name gives null rather than an Error, so the caller may try the text as a
// file. A known name with bad values throws.
std::unique_ptr<SignalSource> makeGenerator(const std::string& sourceText, double sampleRate)
{
    const auto parts = split(sourceText, ':');
    const std::string kind = parts.empty() ? "" : parts[0];
    const auto it = generatorKinds().find(kind);
    if (it == generatorKinds().end())
        return nullptr;
    return it->second.make(readGenerator(sourceText, parts, it->second, sampleRate));
}

} // namespace qv::engine
