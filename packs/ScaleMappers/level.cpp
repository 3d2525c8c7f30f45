// Decibels <-> amplitude relative to a Reference amplitude. Levels in
// decibels are carried as volts (1 V per dB).
#include "converter.h"

#include <mp/module_class.h>

#include <cmath>

namespace scale_mappers
{
namespace
{

// amplitude = reference · 10^(dB / 20)
float dbToVolt(float s, float r)
{
    return static_cast<float>(static_cast<double>(r) * powerOfTen(10.0 * s * fromFloat(0.05f)));
}

// dB = 20 · log10(amplitude / reference). Silence gives the floor of -150 dB
// and a negative amplitude 0 dB. A positive amplitude over a reference that is
// zero or negative has no logarithm; it gives the ceiling of +150 dB, the
// mirror of the floor, so the output stays finite.
float voltToDb(float s, float r)
{
    if (s > 0.0f)
    {
        if (!(r > 0.0f))
            return 15.0f;
        return static_cast<float>(fromFloat(0.1f) * 20.0 *
                                  commonLog(static_cast<double>(s) / static_cast<double>(r)));
    }
    if (s == 0.0f)
        return -15.0f;
    return 0.0f;
}

} // namespace

class DbToVolts : public ReferencedConverter<dbToVolt>
{
    using ReferencedConverter::ReferencedConverter;
};

class VoltsToDb : public ReferencedConverter<voltToDb>
{
    using ReferencedConverter::ReferencedConverter;
};

} // namespace scale_mappers

MP_MODULE_CLASS(scale_mappers::DbToVolts);
MP_MODULE_CLASS(scale_mappers::VoltsToDb);
