// QVFILTERBIQUAD: a second-order IIR filter of seven types, one to four
// identical cascaded sections in double-precision transposed direct form II.
//
// Pins: 0 FilterType (int in); 1 Input, 2 Frequency, 3 Q, 4 Gain (audio in;
// hertz, Q and decibels are 10 × the sample value); 5 Slope (int in:
// sections − 1); 6 Output (audio out).
#include "biquad_design.h"
#include <mp/float_mode.h>

#include <mp/factory.h>
#include <mp/pins.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

using mp::FlushDenormals;
using namespace tone_shapers;

enum Pin : int32_t
{
    FilterTypePin,
    InputPin,
    FrequencyPin,
    QPin,
    GainPin,
    SlopePin,
    OutputPin,
};

constexpr int32_t kMaxSections = 4;

// The rational tangent has its pole at w = 1.5715 (0.50022 fs), just above
// the Nyquist frequency, and stays finite and monotonic below it (K = 2293 at
// fs / 2). Frequencies at or above fs / 2 therefore use fs / 2. At the low end
// the approximation is exact, but below 1e-7 fs (4.8 mHz at 48 kHz) K^2 falls
// under 1e-13 and the double-precision coefficients no longer keep the poles
// off z = 1; zero, negative and NaN frequencies use that floor too.
constexpr double kMinFrequencyRatio = 1e-7;
constexpr double kMaxFrequencyRatio = 0.5;
struct Coefficients
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0; // pass-through until a type is known

    bool operator==(const Coefficients&) const = default;
};

// Coefficient sets for up to kRowLength consecutive samples, one array per
// coefficient.
constexpr int32_t kRowLength = 8;
struct CoefficientRows
{
    alignas(32) double b0[kRowLength], b1[kRowLength], b2[kRowLength], a1[kRowLength],
        a2[kRowLength];

    Coefficients at(int32_t j) const { return {b0[j], b1[j], b2[j], a1[j], a2[j]}; }
};

template <int Type> Coefficients designOne(double hz, double q, double g, const DesignRange& r)
{
    const CoefficientSet<double> s = designSection<Type>(hz, q, g, r);
    return {s.b0, s.b1, s.b2, s.a1, s.a2};
}

// The control inputs of the samples whose coefficients are designed.
struct ControlRows
{
    const float *frequency, *q, *gain;
    int32_t count; // at most kRowLength
};

// Consecutive control samples in the lanes of V, times 10 (zero past the
// available ones).
template <class V> [[gnu::always_inline]] inline V tenTimes(const float* p, int32_t available)
{
    constexpr int32_t lanes = sizeof(V) / sizeof(double);
    typename LaneTypes<V>::Float floats = {};
    if (available >= lanes)
        std::memcpy(&floats, p, sizeof floats);
    else
        std::memcpy(&floats, p, static_cast<size_t>(available) * sizeof(float));
    return 10.0 * __builtin_convertvector(floats, V);
}

template <class V> [[gnu::always_inline]] inline void storeLanes(double* row, V values)
{
    std::memcpy(row, &values, sizeof values);
}

template <int Type, class V>
[[gnu::always_inline]] inline void designRowsIn(const ControlRows& in, const DesignRange& range,
                                                CoefficientRows& rows)
{
    constexpr int32_t lanes = sizeof(V) / sizeof(double);
    for (int32_t j = 0; j < in.count; j += lanes)
    {
        const int32_t available = in.count - j;
        const CoefficientSet<V> s = designSection<Type>(tenTimes<V>(in.frequency + j, available),
                                                        tenTimes<V>(in.q + j, available),
                                                        tenTimes<V>(in.gain + j, available), range);
        storeLanes(rows.b0 + j, s.b0);
        storeLanes(rows.b1 + j, s.b1);
        storeLanes(rows.b2 + j, s.b2);
        storeLanes(rows.a1 + j, s.a1);
        storeLanes(rows.a2 + j, s.a2);
    }
}

template <int Type>
void designRowsSse2(const ControlRows& in, const DesignRange& range, CoefficientRows& rows)
{
    designRowsIn<Type, Double2>(in, range, rows);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_BIQUAD_AVX2 1
template <int Type>
[[gnu::target("avx2")]] void designRowsAvx2(const ControlRows& in, const DesignRange& range,
                                            CoefficientRows& rows)
{
    designRowsIn<Type, Double4>(in, range, rows);
}
#endif

using RowDesign = void (*)(const ControlRows&, const DesignRange&, CoefficientRows&);

// The row designs by filter type, with the widest lanes this processor has.
const RowDesign* rowDesigns()
{
    static constexpr RowDesign sse2[] = {&designRowsSse2<LowPass>,  &designRowsSse2<HighPass>,
                                         &designRowsSse2<BandPass>, &designRowsSse2<Notch>,
                                         &designRowsSse2<Peaking>,  &designRowsSse2<LowShelf>,
                                         &designRowsSse2<HighShelf>};
#if defined(QV_BIQUAD_AVX2)
    static constexpr RowDesign avx2[] = {&designRowsAvx2<LowPass>,  &designRowsAvx2<HighPass>,
                                         &designRowsAvx2<BandPass>, &designRowsAvx2<Notch>,
                                         &designRowsAvx2<Peaking>,  &designRowsAvx2<LowShelf>,
                                         &designRowsAvx2<HighShelf>};
    if (__builtin_cpu_supports("avx2"))
        return avx2;
#endif
    return sse2;
}

class QVFILTERBIQUAD : public mp::MpBase
{
public:
    explicit QVFILTERBIQUAD(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(FilterTypePin, filterType_);
        declarePin(InputPin, input_);
        declarePin(FrequencyPin, frequency_);
        declarePin(QPin, q_);
        declarePin(GainPin, gain_);
        declarePin(SlopePin, slope_);
        declarePin(OutputPin, output_);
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
            selectProcessRoutine(&QVFILTERBIQUAD::staticInputRoutine);
            filteredWhileStatic_ = false;
        }
    }

private:
    using Routine = void (QVFILTERBIQUAD::*)(int32_t, int32_t);

    bool controlsStream() const
    {
        return frequency_.isStreamActive() || q_.isStreamActive() || gain_.isStreamActive();
    }

    Routine filteringRoutine() const
    {
        static constexpr Routine perCall[kMaxSections] = {
            &QVFILTERBIQUAD::filterRoutine<1, false>, &QVFILTERBIQUAD::filterRoutine<2, false>,
            &QVFILTERBIQUAD::filterRoutine<3, false>, &QVFILTERBIQUAD::filterRoutine<4, false>};
        static constexpr Routine perSample[kMaxSections] = {
            &QVFILTERBIQUAD::filterRoutine<1, true>, &QVFILTERBIQUAD::filterRoutine<2, true>,
            &QVFILTERBIQUAD::filterRoutine<3, true>, &QVFILTERBIQUAD::filterRoutine<4, true>};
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
    void clearNonFinite();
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
    int32_t checkCountdown_ = 1;
    int32_t activeSlope_ = 0; // the last valid Slope
    // A repeating output only means "settled" once the filter has run on the
    // static input; before that the buffer holds an older block.
    bool filteredWhileStatic_ = false;
    Coefficients coefficients_;
    // While the hold routine runs: what the filter settled with.
    bool holding_ = false;
    int32_t settledSlope_ = 0;
    float settledInput_ = 0.0f;
    Coefficients settledCoefficients_;
    // Chosen once, for this processor.
    const RowDesign* rowDesigns_ = rowDesigns();
};

void QVFILTERBIQUAD::computeCoefficients(int32_t i, Coefficients& c) const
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

void QVFILTERBIQUAD::clearNonFinite()
{
    for (auto& section : state_)
        for (double& s : section)
            if (!std::isfinite(s))
                s = 0.0;
    if (!std::isfinite(lastOutput_))
        lastOutput_ = 0.0;
}

template <int Sections, bool PerSample>
void QVFILTERBIQUAD::filterRoutine(int32_t start, int32_t count)
{
    const int32_t countdown = checkCountdown_;
    checkCountdown_ = countdown - 1;
    if (countdown < 0)
    {
        clearNonFinite();
        checkCountdown_ = 10;
    }
    if (count <= 0)
        return;
    FlushDenormals flush;

    const float* in = input_.bufferStart() + start;
    float* out = output_.bufferStart() + start;
    // The states live in locals for the loop, so they stay in registers.
    double s1[Sections], s2[Sections];
    for (int n = 0; n < Sections; ++n)
        s1[n] = state_[n][0], s2[n] = state_[n][1];
    Coefficients c = coefficients_;

    auto step = [&](float sample)
    {
        double x = sample;
        for (int n = 0; n < Sections; ++n)
        {
            const double y = c.b0 * x + s1[n];
            s1[n] = c.b1 * x + s2[n] - c.a1 * y;
            s2[n] = c.b2 * x - c.a2 * y;
            x = y;
        }
        return x;
    };

    double y = lastOutput_;
    const int32_t type = filterType_.currentValue();
    if (PerSample && type >= LowPass && type <= HighShelf)
    {
        // Coefficients a few samples ahead, in vector lanes, then the
        // recursion over them; the processor overlaps the two.
        const DesignRange range = designRange();
        const float* frequency = frequency_.bufferStart() + start;
        const float* q = q_.bufferStart() + start;
        const float* gain = gain_.bufferStart() + start;
        CoefficientRows rows;
        for (int32_t i = 0; i < count; i += kRowLength)
        {
            const int32_t n = std::min(kRowLength, count - i);
            rowDesigns_[type]({frequency + i, q + i, gain + i, n}, range, rows);
            for (int32_t j = 0; j < n; ++j)
            {
                c = rows.at(j);
                y = step(in[i + j]);
                out[i + j] = static_cast<float>(y);
            }
        }
    }
    else
    {
        computeCoefficients(start, c);
        int32_t i = 0;
        if constexpr (Sections == 1)
        {
            for (; i + 4 <= count; i += 4)
            {
                out[i] = static_cast<float>(step(in[i]));
                out[i + 1] = static_cast<float>(step(in[i + 1]));
                out[i + 2] = static_cast<float>(step(in[i + 2]));
                y = step(in[i + 3]);
                out[i + 3] = static_cast<float>(y);
            }
        }
        for (; i < count; ++i)
        {
            y = step(in[i]);
            out[i] = static_cast<float>(y);
        }
    }

    coefficients_ = c;
    lastOutput_ = y;
    for (int n = 0; n < Sections; ++n)
        state_[n][0] = s1[n], state_[n][1] = s2[n];
}

// Input holds still: filter until the output settles, then hold it.
void QVFILTERBIQUAD::staticInputRoutine(int32_t start, int32_t count)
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
        selectProcessRoutine(&QVFILTERBIQUAD::holdRoutine);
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
    filteredWhileStatic_ = true;
}

void QVFILTERBIQUAD::holdRoutine(int32_t start, int32_t count)
{
    const float value = static_cast<float>(lastOutput_);
    float* out = output_.bufferStart() + start;
    for (int32_t i = 0; i < count; ++i)
        out[i] = value;
    for (auto& section : state_)
        section[0] = section[1] = 0.0;
}

bool QVFILTERBIQUAD::unchangedSinceSettling() const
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
void QVFILTERBIQUAD::restoreSteadyState()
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

MP_REGISTER_DSP(QVFILTERBIQUAD, u"QVFILTERBIQUAD");

} // namespace
