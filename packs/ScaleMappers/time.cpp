// Volts <-> seconds on two curves: the octave curve T = 2^(V - 6.666666) and
// the envelopes' decade curve T = 10^(0.4·V - 3).
#include "converter.h"

#include <mp/module_class.h>

#include <cmath>

namespace scale_mappers
{
namespace
{

float voltToTime(float s)
{
    return static_cast<float>(fromFloat(0.1f) * powerOfTwo(10.0 * s - fromFloat(6.666666f)));
}

// The offset is 6.6666, not 6.666666: a round trip through both modules
// lowers a voltage by about 0.000066 V.
float timeToVolt(float s)
{
    if (!(s > 0.0f))
        return -1.5f;
    return static_cast<float>(fromFloat(0.1f) *
                              (fromFloat(3.321928f) * commonLog(10.0 * s) + fromFloat(6.6666f)));
}

float voltToTimeEnv(float s)
{
    return static_cast<float>(fromFloat(0.1f) * powerOfTen(10.0 * s * fromFloat(0.4f) - 3.0));
}

float timeToVoltEnv(float s)
{
    if (!(s > 0.0f))
        return -1.5f;
    return static_cast<float>(fromFloat(0.1f) * fromFloat(2.5f) * (commonLog(10.0 * s) + 3.0));
}

} // namespace

class VoltsToTime : public UnaryConverter<voltToTime>
{
    using UnaryConverter::UnaryConverter;
};

class TimeToVolts : public UnaryConverter<timeToVolt>
{
    using UnaryConverter::UnaryConverter;
};

class VoltsToEnvelopeTime : public UnaryConverter<voltToTimeEnv>
{
    using UnaryConverter::UnaryConverter;
};

class EnvelopeTimeToVolts : public UnaryConverter<timeToVoltEnv>
{
    using UnaryConverter::UnaryConverter;
};

} // namespace scale_mappers

MP_MODULE_CLASS(scale_mappers::VoltsToTime);
MP_MODULE_CLASS(scale_mappers::TimeToVolts);
MP_MODULE_CLASS(scale_mappers::VoltsToEnvelopeTime);
MP_MODULE_CLASS(scale_mappers::EnvelopeTimeToVolts);
