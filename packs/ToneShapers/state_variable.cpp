// QVFILTERSTATEVAR: a resonant two-integrator (Chamberlin) state-variable
// filter with low-pass, high-pass, band-pass and notch outputs, one or two
// cascaded stages, pitch in 1 V per octave and a resonance control.
//
// Each combination of type, slope and modulation has its own straight loop
// (a template instance in a 32-entry table), so nothing is tested per sample.
#include "ToneShapers_pins.h"
#include "overflow.h"

#include <mp/float_mode.h>
#include <mp/module_class.h>
#include <mp/pins.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace
{

namespace pin = pins::QVFILTERSTATEVAR;

enum FilterType
{
    LowPass,
    HighPass,
    BandPass,
    Notch,
};

// Which controls are read per sample.
enum class Modulation
{
    None,      // coefficients as onPinsChanged left them
    Pitch,     // frequency coefficient from every Pitch sample
    Resonance, // damping, ceiling and then frequency from every sample
};

constexpr int32_t kPitchEntries = 184;
constexpr int32_t kPitchOffset = 49; // entry j = 0 is 13.75 Hz (0 V)
constexpr int32_t kLimitEntries = 514;
constexpr int32_t kResonanceSteps = 512; // ceilings 0 .. 511 are used
constexpr float kMaxResonance = 0.9992f;

// One Chamberlin stage; returns the output of type Type.
template <int Type> inline float stage(float x, float f, float q, float& low, float& band)
{
    low += f * band;
    const float high = x - q * band - low;
    band += f * high;
    if constexpr (Type == LowPass)
        return low;
    else if constexpr (Type == HighPass)
        return high;
    else if constexpr (Type == BandPass)
        return band;
    else
        return low + high;
}

} // namespace

namespace tone_shapers
{

class StateVariable : public mp::MpBase
{
public:
    explicit StateVariable(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::Input, input_);
        declarePin(pin::Pitch, pitch_);
        declarePin(pin::Resonance, resonance_);
        declarePin(pin::Slope, slope_);
        declarePin(pin::FilterType, filterType_);
        declarePin(pin::Output, output_);
    }

    // The two tables are computed once per sample rate and shared through the host.
    int32_t MP_STDCALL open() override
    {
        float fs = 0.0f;
        dspHost()->querySampleRate(&fs);
        void* block = nullptr;
        int32_t isNew = 0;
        dspHost()->obtainSharedTable(u"QVFILTERSTATEVAR:Pitch", &block, fs,
                                     kPitchEntries * sizeof(float), &isNew);
        if (!block)
            return mp::ResultFail;
        auto* pitch = static_cast<float*>(block);
        if (isNew)
            for (int32_t i = 0; i < kPitchEntries; ++i)
            {
                const float octaves = static_cast<float>(i - 1) * 0.083333336f - 4.0f - 5.0f;
                pitch[i] = std::exp2(octaves) * 440.0f * 6.2831855f / fs;
            }
        pitchTable_ = pitch + kPitchOffset;

        block = nullptr;
        isNew = 0;
        dspHost()->obtainSharedTable(u"QVFILTERSTATEVAR:StabilityLimit", &block, fs,
                                     kLimitEntries * sizeof(float), &isNew);
        if (!block)
            return mp::ResultFail;
        auto* limits = static_cast<float*>(block);
        if (isNew)
            for (int32_t k = 0; k < kLimitEntries; ++k)
            {
                const float fk = static_cast<float>(k);
                limits[k] = 0.1f * (fk * (fk * 0.000025f + 0.009f) + 7.8f);
            }
        limitTable_ = limits;
        return mp::ResultOk;
    }

    void onPinsChanged() override;

private:
    using Routine = void (StateVariable::*)(int32_t, int32_t);
    using RoutineTable = std::array<Routine, 32>;

    // The frequency coefficient of a pitch sample, capped by the current limit.
    float pitchToCoefficient(float p) const
    {
        const float c = p > -0.4f ? (p < 1.1f ? p : 1.1f) : -0.4f; // NaN counts as low
        const double t = 120.0 * static_cast<double>(c);
        const auto i = static_cast<int32_t>(static_cast<float>(t));
        const double frac = t - i;
        const float f =
            static_cast<float>(pitchTable_[i] + (pitchTable_[i + 1] - pitchTable_[i]) * frac);
        return f <= limit_ ? f : limit_;
    }

    // Damping and the coefficient's ceiling from a resonance sample.
    void applyResonance(float x)
    {
        const float b = x > 0.0f ? (x < kMaxResonance ? x : kMaxResonance) : 0.0f;
        damping_ = 2.0f - 2.0f * b;
        limit_ = limitTable_[static_cast<int32_t>(static_cast<float>(kResonanceSteps) * b)];
    }

    float staticDamping() const;

    struct StageState
    {
        float low, band;
    };
    bool keepStates(int stages, float* out, int32_t count, bool outputOverflowed, StageState first,
                    StageState second);

    template <int Type, int Stages, Modulation Mod>
    void filterRoutine(int32_t start, int32_t count);
    void constantRoutine(int32_t start, int32_t count);
    void settleCheck(int32_t last);

    template <size_t Entry> static constexpr Routine routineFor();
    template <size_t... Entries>
    static constexpr RoutineTable makeTable(std::index_sequence<Entries...>);
    static const RoutineTable kRoutines;

    mp::AudioInPin input_;
    mp::AudioInPin pitch_;
    mp::AudioInPin resonance_;
    mp::IntInPin slope_;
    mp::IntInPin filterType_;
    mp::AudioOutPin output_;

    const float* pitchTable_ = nullptr;
    const float* limitTable_ = nullptr;
    float low1_ = 0, band1_ = 0, low2_ = 0, band2_ = 0;
    int32_t settleCountdown_ = 0;
    bool settled_ = false;
    float limit_ = 0.78f;
    float damping_ = 2.0f;
    float freqCoef_ = 0.0f;
    // The last valid settings; values out of range keep them.
    int32_t activeSlope_ = 0;
    int32_t activeType_ = LowPass;
};

// Entry = slope + 2·type + 8·(Resonance streams) + 16·(Pitch or Resonance streams).
// Entries 8..15 are never selected.
template <size_t Entry> constexpr StateVariable::Routine StateVariable::routineFor()
{
    constexpr int group = Entry / 8;
    constexpr int type = (Entry % 8) / 2;
    constexpr int stages = Entry % 2 + 1;
    if constexpr (group == 0)
        return &StateVariable::filterRoutine<type, stages, Modulation::None>;
    else if constexpr (group == 2)
        return &StateVariable::filterRoutine<type, stages, Modulation::Pitch>;
    else if constexpr (group == 3)
        return &StateVariable::filterRoutine<type, stages, Modulation::Resonance>;
    else
        return nullptr;
}

template <size_t... Entries>
constexpr StateVariable::RoutineTable StateVariable::makeTable(std::index_sequence<Entries...>)
{
    return {routineFor<Entries>()...};
}

const StateVariable::RoutineTable StateVariable::kRoutines =
    StateVariable::makeTable(std::make_index_sequence<32>());

void StateVariable::onPinsChanged()
{
    if (resonance_.streamChanged() && !resonance_.isStreamActive())
        applyResonance(resonance_.currentValue());
    // Only a pitch change recomputes the coefficient, even when a new
    // resonance lowered the ceiling below it.
    if (pitch_.streamChanged() && !pitch_.isStreamActive())
        freqCoef_ = pitchToCoefficient(pitch_.currentValue());
    output_.setStreamActive(true);
    settled_ = false;

    const int32_t slope = slope_.currentValue();
    const int32_t type = filterType_.currentValue();
    if (slope >= 0 && slope <= 1)
        activeSlope_ = slope;
    if (type >= LowPass && type <= Notch)
        activeType_ = type;
    const bool resonanceStreams = resonance_.isStreamActive();
    const bool pitchStreams = pitch_.isStreamActive();
    const int32_t entry = activeSlope_ + 2 * activeType_ + (resonanceStreams ? 8 : 0) +
                          (pitchStreams || resonanceStreams ? 16 : 0);
    selectProcessRoutine(kRoutines[entry]);

    if (!input_.isStreamActive() && !pitchStreams && !resonanceStreams)
        settleCountdown_ = settleCountdown_ > 2 ? settleCountdown_ : 2;
}

template <int Type, int Stages, Modulation Mod>
void StateVariable::filterRoutine(int32_t start, int32_t count)
{
    if (count <= 0)
        return;
    // The states decay through the denormal range after the input stops.
    mp::FlushDenormals flush;
    const float* in = input_.bufferStart() + start;
    float* out = output_.bufferStart() + start;
    float low1 = low1_, band1 = band1_, low2 = low2_, band2 = band2_;
    float f = freqCoef_;
    float q = Mod == Modulation::None ? staticDamping() : damping_;

    auto step = [&](float x)
    {
        const float y = stage<Type>(x, f, q, low1, band1);
        if constexpr (Stages == 2)
            return stage<Type>(y, f, q, low2, band2);
        else
            return y;
    };

    // Only a notch output can overflow while the states stay finite (low +
    // high of a stage at the float range's edge); the others are states or
    // overflow them, and a state that overflowed stays infinite or NaN.
    OverflowWatch watch;
    auto write = [&](float y)
    {
        if constexpr (Type == Notch)
            watch.see(y);
        return y;
    };
    if constexpr (Mod == Modulation::None)
    {
        int32_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            out[i] = write(step(in[i]));
            out[i + 1] = write(step(in[i + 1]));
            out[i + 2] = write(step(in[i + 2]));
            out[i + 3] = write(step(in[i + 3]));
        }
        for (; i < count; ++i)
            out[i] = write(step(in[i]));
    }
    else
    {
        const float* pitch = pitch_.bufferStart() + start;
        const float* resonance = resonance_.bufferStart() + start;
        for (int32_t i = 0; i < count; ++i)
        {
            if constexpr (Mod == Modulation::Resonance)
            {
                applyResonance(resonance[i]);
                q = damping_;
            }
            f = pitchToCoefficient(pitch[i]);
            out[i] = write(step(in[i]));
        }
        freqCoef_ = f;
    }

    const bool silenced =
        keepStates(Stages, out, count, watch.overflowed(), {low1, band1}, {low2, band2});
    // Silence after a restart is no level to settle at.
    if (--settleCountdown_ < 0 && !silenced)
        settleCheck(start + count - 1);
}

// The states at the end of a call. A stage whose state overflowed would give
// infinity or NaN from then on: it restarts from rest. Once per call, not per
// sample; both stages, so one left over from the 24 dB slope does not wait
// either. When the output stage overflowed, or an output the routine
// watched, the call goes silent from its first sample that overflowed and
// both stages restart. Returns whether it went silent.
[[gnu::always_inline]] inline bool StateVariable::keepStates(int stages, float* out, int32_t count,
                                                             bool outputOverflowed,
                                                             StageState first, StageState second)
{
    auto finite = [](StageState s) { return std::isfinite(s.low) && std::isfinite(s.band); };
    const bool overflowed = outputOverflowed || !finite(stages == 1 ? first : second);
    const bool silenced = overflowed && silenceOverflow(out, count);
    const StageState rest{0.0f, 0.0f};
    const StageState one = !silenced && finite(first) ? first : rest;
    const StageState two = !silenced && finite(second) ? second : rest;
    low1_ = one.low, band1_ = one.band, low2_ = two.low, band2_ = two.band;
    return silenced;
}

// The damping of the static routines. A resonance change alone keeps the
// coefficient, and one taken under a higher resonance's ceiling can make the
// loop grow with the heavier damping (it does when f·q >= 2 or f² + 2·f·q >=
// 4), until the state overflows. Such a coefficient runs with the damping of
// the most damped resonance whose ceiling admits it; every other pair, and
// every pair the streaming routines compute, is stable as it stands.
float StateVariable::staticDamping() const
{
    const double f = freqCoef_;
    const double q = damping_;
    if (f * q < 2.0 && f * f + 2.0 * f * q < 4.0)
        return damping_;
    // Ceilings rise with the resonance; past the last one stays at the last.
    const float* last = limitTable_ + kResonanceSteps - 1;
    const auto k = std::lower_bound(limitTable_, last, freqCoef_) - limitTable_;
    return 2.0f - 2.0f * static_cast<float>(k) / static_cast<float>(kResonanceSteps);
}

// Watches a filter with a static input for its output to come to rest.
void StateVariable::settleCheck(int32_t last)
{
    int32_t blockSize = 1;
    dspHost()->queryBlockSize(&blockSize);
    if (blockSize < 1)
        blockSize = 1;
    const int32_t prev = (last + blockSize - 1) % blockSize;
    const float* out = output_.bufferStart();
    const float h = out[last];
    const float h0 = out[prev];

    if (input_.isStreamActive() || pitch_.isStreamActive() || resonance_.isStreamActive())
        settleCountdown_ = 50;
    else
        settleCountdown_ = settleCountdown_ > 1 ? settleCountdown_ : 1;

    if (settled_ || input_.isStreamActive())
        return;
    if (h == h0 || std::fabs(low1_ - h) + std::fabs(band1_) < 1e-6f)
    {
        low1_ = h;
        band1_ = 0.0f;
        settled_ = true;
        selectProcessRoutine(&StateVariable::constantRoutine);
        output_.setStreamActive(false, last);
    }
}

// A settled filter: low-pass and notch hold the level they settled at (a notch
// passes its static input), high-pass and band-pass give 0.
void StateVariable::constantRoutine(int32_t start, int32_t count)
{
    const float value = activeType_ == LowPass || activeType_ == Notch ? low1_ : 0.0f;
    float* out = output_.bufferStart() + start;
    for (int32_t i = 0; i < count; ++i)
        out[i] = value;
}

} // namespace tone_shapers

MP_MODULE_CLASS(tone_shapers::StateVariable);
