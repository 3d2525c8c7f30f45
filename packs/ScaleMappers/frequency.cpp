// Pitch volts <-> hertz. Pitch is 1 V per octave with 0 V at 13.75 Hz.
#include "converter.h"

#include <mp/module_class.h>

#include <cmath>

namespace scale_mappers
{
namespace
{

// f = 13.75 · 2^V, carried as f volts.
float voltToHz(float s)
{
    return static_cast<float>(fromFloat(1.375f) * powerOfTwo(10.0 * s));
}

// V = log2(f / 13.75), with log2 formed as 3.321928 · log10 and log10(13.75)
// as 1.1383027. No frequency at all gives a fixed, far-off pitch.
float hzToVolt(float s)
{
    if (!(s > 0.0f))
        return -111.1111f;
    return static_cast<float>(fromFloat(0.1f) * fromFloat(3.321928f) *
                              (commonLog(10.0 * s) - fromFloat(1.1383027f)));
}

} // namespace

class VoltsToHz : public UnaryConverter<voltToHz>
{
    using UnaryConverter::UnaryConverter;
};

class HzToVolts : public UnaryConverter<hzToVolt>
{
    using UnaryConverter::UnaryConverter;
};

} // namespace scale_mappers

MP_MODULE_CLASS(scale_mappers::VoltsToHz);
MP_MODULE_CLASS(scale_mappers::HzToVolts);
