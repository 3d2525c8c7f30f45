// QVFILTERBIQUAD: a second-order IIR filter of seven types, one to four
// identical cascaded sections in double-precision transposed direct form II.
// Frequency, Q and Gain carry 10 × their hertz, Q and decibels; Slope is
// the number of sections less one.
#include "ToneShapers_pins.h"
#include "biquad_rows.h"
#include "overflow.h"
#include <mp/float_mode.h>

#include <mp/module_class.h>
#include <mp/pins.h>

#include <cmath>
#include <limits>

namespace
{

namespace pin = pins::QVFILTERBIQUAD;

using mp::FlushDenormals;
using namespace tone_shapers;

// The rational tangent has its pole at w = 1.5715 (0.50022 fs), just above
// the Nyquist frequency, and stays finite and monotonic below it (K = 2293 at
// fs / 2). Frequencies at or above fs / 2 therefore use fs / 2. At the low end
// the approximation is exact, but below 1e-7 fs (4.8 mHz at 48 kHz) K^2 falls
// under 1e-13 and the double-precision coefficients no longer keep the poles
// off z = 1; zero, negative and NaN frequencies use that floor too.
constexpr double kMinFrequencyRatio = 1e-7;
constexpr double kMaxFrequencyRatio = 0.5;
template <int Type> Coefficients designOne(double hz, double q, double g, const DesignRange& r)
{
    const CoefficientSet<double> s = designSection<Type>(hz, q, g, r);
    return {s.b0, s.b1, s.b2, s.a1, s.a2};
}

} // namespace

namespace tone_shapers
{

class Biquad : public mp::MpBase
{
public:
    explicit Biquad(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::FilterType, filterType_);
        declarePin(pin::Input, input_);
        declarePin(pin::Frequency, frequency_);
        declarePin(pin::Q, q_);
        declarePin(pin::Gain, gain_);
        declarePin(pin::Slope, slope_);
        declarePin(pin::Output, output_);
    }

    int32_t MP_STDCALL open() override
    {
        float fs = 0.0f;
        dspHost()->querySampleRate(&fs);
        sampleRate_ = fs;
        inverseRate_ = 1.0 / sampleRate_;
        return mp::ResultOk;
    }

    void onPinsChanged() override
    {
        const int32_t slope = slope_.currentValue();
        if (slope_.wasUpdated() && slope >= 0 && slope < kMaxSections)
            activeSlope_ = slope;
        if (holding_)
        {
            // A settled filter stays settled through events that change
            // neither its coefficients nor its input (a repeated setting).
            if (!input_.isStreamActive() && !controlsStream() && unchangedSinceSettling())
                return;
            holding_ = false;
            if (!input_.isStreamActive())
                restoreSteadyState();
        }
        output_.setStreamActive(true);
        allowSleep(false);
        if (input_.isStreamActive())
        {
            selectProcessRoutine(filteringRoutine());
        }
        else
        {
            selectProcessRoutine(&Biquad::staticInputRoutine);
            filteredWhileStatic_ = false;
        }
    }

private:
    using Routine = void (Biquad::*)(int32_t, int32_t);

    // The StreamingControl bits of the controls that stream now.
    int streamingControls() const
    {
        return (frequency_.isStreamActive() ? FrequencyStreams : 0) |
               (q_.isStreamActive() ? QStreams : 0) | (gain_.isStreamActive() ? GainStreams : 0);
    }

    bool controlsStream() const
    {
        return frequency_.isStreamActive() || q_.isStreamActive() || gain_.isStreamActive();
    }

    Routine filteringRoutine() const
    {
        static constexpr Routine perCall[kMaxSections] = {
            &Biquad::filterRoutine<1, false>, &Biquad::filterRoutine<2, false>,
            &Biquad::filterRoutine<3, false>, &Biquad::filterRoutine<4, false>};
        static constexpr Routine perSample[kMaxSections] = {
            &Biquad::filterRoutine<1, true>, &Biquad::filterRoutine<2, true>,
            &Biquad::filterRoutine<3, true>, &Biquad::filterRoutine<4, true>};
        return controlsStream() ? perSample[activeSlope_] : perCall[activeSlope_];
    }

    // Coefficients for the samples of Frequency, Q and Gain at index i. A type
    // out of range keeps the coefficients it had.
    void computeCoefficients(int32_t i, Coefficients& c) const;
    DesignRange designRange() const
    {
        return {kMinFrequencyRatio * sampleRate_, kMaxFrequencyRatio * sampleRate_, inverseRate_};
    }

    template <int Sections, bool PerSample> void filterRoutine(int32_t start, int32_t count);
    void staticInputRoutine(int32_t start, int32_t count);
    void holdRoutine(int32_t start, int32_t count);
    void restartAfterOverflow(float* out, int32_t count, bool overflowed);
    void restartOverflowedSections();
    bool unchangedSinceSettling() const;
    void restoreSteadyState();

    mp::IntInPin filterType_;
    mp::AudioInPin input_;
    mp::AudioInPin frequency_;
    mp::AudioInPin q_;
    mp::AudioInPin gain_;
    mp::IntInPin slope_;
    mp::AudioOutPin output_;

    double sampleRate_ = 48000.0;
    double inverseRate_ = 1.0 / 48000.0;
    double state_[kMaxSections][2] = {};
    double lastOutput_ = 0.0;
    int32_t activeSlope_ = 0; // the last valid Slope
    // A repeating output only means "settled" once the filter has run on the
    // static input; before that the buffer holds an older block.
    bool filteredWhileStatic_ = false;
    // The last call overflowed: its output ends in silence, which is no level
    // the filter settled at.
    bool silenced_ = false;
    Coefficients coefficients_;
    // While the hold routine runs: what the filter settled with.
    bool holding_ = false;
    int32_t settledSlope_ = 0;
    float settledInput_ = 0.0f;
    Coefficients settledCoefficients_;
    // Chosen once, for this processor.
    const PerSampleFilter* perSampleFilters_ = perSampleFilters();
};

void Biquad::computeCoefficients(int32_t i, Coefficients& c) const
{
    using Design = Coefficients (*)(double, double, double, const DesignRange&);
    static constexpr Design designs[] = {
        &designOne<LowPass>, &designOne<HighPass>, &designOne<BandPass>, &designOne<Notch>,
        &designOne<Peaking>, &designOne<LowShelf>, &designOne<HighShelf>};
    const int32_t type = filterType_.currentValue();
    if (type < LowPass || type > HighShelf)
        return;
    c = designs[type](10.0 * static_cast<double>(frequency_.bufferStart()[i]),
                      10.0 * static_cast<double>(q_.bufferStart()[i]),
                      10.0 * static_cast<double>(gain_.bufferStart()[i]), designRange());
}

// At the end of every call: a call whose output overflowed goes silent from
// its first sample that did, and the sections restart from rest.
void Biquad::restartAfterOverflow(float* out, int32_t count, bool overflowed)
{
    silenced_ = overflowed && silenceOverflow(out, count);
    if (!silenced_)
    {
        restartOverflowedSections();
        return;
    }
    for (auto& section : state_)
        section[0] = section[1] = 0.0;
    lastOutput_ = 0.0;
}

// A section whose state left the float range can give no finite output any
// more (its output is b0·x plus that state), though in double it could grow
// for seconds before it overflowed: it restarts from rest. Once per call, on
// every section, so one left over from a larger Slope does not wait either.
void Biquad::restartOverflowedSections()
{
    constexpr double limit = std::numeric_limits<float>::max();
    for (auto& section : state_)
        if (!(std::fabs(section[0]) <= limit && std::fabs(section[1]) <= limit))
            section[0] = section[1] = 0.0;
    if (!(std::fabs(lastOutput_) <= limit))
        lastOutput_ = 0.0;
}

template <int Sections, bool PerSample> void Biquad::filterRoutine(int32_t start, int32_t count)
{
    if (count <= 0)
        return;
    FlushDenormals flush;

    const float* in = input_.bufferStart() + start;
    float* out = output_.bufferStart() + start;
    const int32_t type = filterType_.currentValue();
    if (PerSample && type >= LowPass && type <= HighShelf)
    {
        // Coefficients for pieces of samples in vector lanes, then the
        // recursion over them.
        const PerSampleFilter filter =
            perSampleFilters_[perSampleEntry(type, streamingControls(), Sections)];
        bool overflowed = false;
        lastOutput_ = filter({{in, frequency_.bufferStart() + start, q_.bufferStart() + start,
                               gain_.bufferStart() + start},
                              out,
                              count,
                              designRange(),
                              state_,
                              &coefficients_,
                              &overflowed});
        restartAfterOverflow(out, count, overflowed);
        return;
    }

    // The states live in locals for the loop, so they stay in registers.
    double s1[Sections], s2[Sections];
    for (int n = 0; n < Sections; ++n)
        s1[n] = state_[n][0], s2[n] = state_[n][1];
    Coefficients c = coefficients_;
    auto step = [&](float sample) { return filterSample<Sections>(c, s1, s2, sample); };
    double y = lastOutput_;
    computeCoefficients(start, c);
    OverflowWatch watch;
    int32_t i = 0;
    if constexpr (Sections == 1)
    {
        for (; i + 4 <= count; i += 4)
        {
            out[i] = watch.see(static_cast<float>(step(in[i])));
            out[i + 1] = watch.see(static_cast<float>(step(in[i + 1])));
            out[i + 2] = watch.see(static_cast<float>(step(in[i + 2])));
            y = step(in[i + 3]);
            out[i + 3] = watch.see(static_cast<float>(y));
        }
    }
    for (; i < count; ++i)
    {
        y = step(in[i]);
        out[i] = watch.see(static_cast<float>(y));
    }

    coefficients_ = c;
    lastOutput_ = y;
    for (int n = 0; n < Sections; ++n)
        state_[n][0] = s1[n], state_[n][1] = s2[n];
    restartAfterOverflow(out, count, watch.overflowed());
}

// Input holds still: filter until the output settles, then hold it.
void Biquad::staticInputRoutine(int32_t start, int32_t count)
{
    int32_t blockSize = 1;
    dspHost()->queryBlockSize(&blockSize);
    int32_t last = start + count - 1;
    if (last < 0)
        last += blockSize;
    int32_t prev = last - 1;
    if (prev < 0)
        prev += blockSize;
    const double x = input_.bufferStart()[last];
    const double previousOutput = output_.bufferStart()[prev];
    const bool repeats = filteredWhileStatic_ && lastOutput_ == previousOutput;
    if (repeats || std::fabs(x - lastOutput_) < 1e-6)
    {
        // Hold the last output (not the input), so high-pass, band-pass and
        // shelving outputs stay continuous when they settle.
        selectProcessRoutine(&Biquad::holdRoutine);
        holding_ = true;
        settledSlope_ = activeSlope_;
        settledInput_ = input_.bufferStart()[last];
        settledCoefficients_ = coefficients_;
        computeCoefficients(last, settledCoefficients_);
        output_.setStreamActive(false, last);
        allowSleep(true);
        holdRoutine(start, count);
        return;
    }
    (this->*filteringRoutine())(start, count);
    filteredWhileStatic_ = !silenced_;
}

void Biquad::holdRoutine(int32_t start, int32_t count)
{
    const float value = static_cast<float>(lastOutput_);
    float* out = output_.bufferStart() + start;
    for (int32_t i = 0; i < count; ++i)
        out[i] = value;
    for (auto& section : state_)
        section[0] = section[1] = 0.0;
}

bool Biquad::unchangedSinceSettling() const
{
    const int32_t position = currentOffset();
    Coefficients now = settledCoefficients_;
    computeCoefficients(position, now);
    return activeSlope_ == settledSlope_ && now == settledCoefficients_ &&
           input_.bufferStart()[position] == settledInput_;
}

// The hold routine cleared the sections; under a static input they restart
// from the steady state of the input they settled on, so the output goes on
// from the held value instead of from zero.
void Biquad::restoreSteadyState()
{
    const Coefficients& c = settledCoefficients_;
    const double dcGain = (c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
    if (!std::isfinite(dcGain))
        return;
    double x = settledInput_;
    for (int32_t n = 0; n <= settledSlope_; ++n)
    {
        const double y = dcGain * x;
        state_[n][1] = c.b2 * x - c.a2 * y;
        state_[n][0] = c.b1 * x + state_[n][1] - c.a1 * y;
        x = y;
    }
}

} // namespace tone_shapers

MP_MODULE_CLASS(tone_shapers::Biquad);
