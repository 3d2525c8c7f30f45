// What all unit converters share: an audio Input, for the level converters a
// Reference, and an Output after them; the output
// streams exactly when an input streams, and the conversion runs sample by
// sample through one routine.
//
// Voltage scale: a sample value s stands for 10·s volts; a quantity is carried
// as that many volts (1 V per hertz, per second, per decibel).
#pragma once

#include "ScaleMappers_pins.h"

#include <mp/factory.h>
#include <mp/pins.h>

#include <cmath>

namespace scale_mappers
{

// The converters share two layouts: QVVOLTTOHZ's for one input, QVDBTOVOLT's
// for an input and a reference.
namespace unary = pins::QVVOLTTOHZ;
namespace referenced = pins::QVDBTOVOLT;
static_assert(pins::QVHZTOVOLT::kLayout == unary::kLayout);
static_assert(pins::QVVOLTTOTIME::kLayout == unary::kLayout);
static_assert(pins::QVTIMETOVOLT::kLayout == unary::kLayout);
static_assert(pins::QVVOLTTOTIMEENV::kLayout == unary::kLayout);
static_assert(pins::QVTIMETOVOLTENV::kLayout == unary::kLayout);
static_assert(pins::QVVOLTTODB::kLayout == referenced::kLayout);

// Constants are the single-precision values shown in the formulas; the
// arithmetic is done in double and rounded to float when stored.
constexpr double fromFloat(float f)
{
    return static_cast<double>(f);
}

// Powers and logarithms go through exp2 and log2: after rounding to float the
// results are those of pow(2, x), pow(10, x) and log10(x) (the tests compare
// every sample bit for bit), at a third to a half of the cost.
inline double powerOfTwo(double x)
{
    return std::exp2(x);
}

inline double powerOfTen(double x)
{
    constexpr double log2Of10 = 3.32192809488736234787;
    return std::exp2(x * log2Of10);
}

inline double commonLog(double x)
{
    constexpr double log10Of2 = 0.30102999566398119521;
    return std::log2(x) * log10Of2;
}

class ConverterBase : public mp::MpBase
{
public:
    using MpBase::MpBase;

protected:
    // The output is a function of every input, so it streams, and the module
    // stays awake, while any of them streams.
    template <class Module>
    void update(bool streaming, mp::AudioOutPin& output, void (Module::*routine)(int32_t, int32_t))
    {
        output.setStreamActive(streaming);
        selectProcessRoutine(routine);
        allowSleep(!streaming);
    }
};

// Input (0) -> Output (1) through Convert.
template <float (*Convert)(float)> class UnaryConverter : public ConverterBase
{
public:
    explicit UnaryConverter(mp::IMpUnknown* host) : ConverterBase(host)
    {
        declarePin(unary::Input, input_);
        declarePin(unary::Output, output_);
    }

    void onPinsChanged() override
    {
        update(input_.isStreamActive(), output_, &UnaryConverter::convertRoutine);
    }

private:
    void convertRoutine(int32_t startIndex, int32_t frameCount)
    {
        const float* in = input_.bufferStart() + startIndex;
        float* out = output_.bufferStart() + startIndex;
        for (int32_t i = 0; i < frameCount; ++i)
            out[i] = Convert(in[i]);
    }

    mp::AudioInPin input_;
    mp::AudioOutPin output_;
};

// Input (0), Reference (1) -> Output (2) through Convert(input, reference).
template <float (*Convert)(float, float)> class ReferencedConverter : public ConverterBase
{
public:
    explicit ReferencedConverter(mp::IMpUnknown* host) : ConverterBase(host)
    {
        declarePin(referenced::Input, input_);
        declarePin(referenced::Reference, reference_);
        declarePin(referenced::Output, output_);
    }

    void onPinsChanged() override
    {
        update(input_.isStreamActive() || reference_.isStreamActive(), output_,
               &ReferencedConverter::convertRoutine);
    }

private:
    void convertRoutine(int32_t startIndex, int32_t frameCount)
    {
        const float* in = input_.bufferStart() + startIndex;
        const float* ref = reference_.bufferStart() + startIndex;
        float* out = output_.bufferStart() + startIndex;
        for (int32_t i = 0; i < frameCount; ++i)
            out[i] = Convert(in[i], ref[i]);
    }

    mp::AudioInPin input_;
    mp::AudioInPin reference_;
    mp::AudioOutPin output_;
};

} // namespace scale_mappers
