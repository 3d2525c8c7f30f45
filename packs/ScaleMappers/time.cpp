// Volts <-> seconds on two curves: the octave curve T = 2^(V - 6.666666) and
// the envelopes' decade curve T = 10^(0.4·V - 3).
#include "converter.h"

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

class QVVOLTTOTIME : public UnaryConverter<voltToTime>
{
    using UnaryConverter::UnaryConverter;
};

class QVTIMETOVOLT : public UnaryConverter<timeToVolt>
{
    using UnaryConverter::UnaryConverter;
};

class QVVOLTTOTIMEENV : public UnaryConverter<voltToTimeEnv>
{
    using UnaryConverter::UnaryConverter;
};

class QVTIMETOVOLTENV : public UnaryConverter<timeToVoltEnv>
{
    using UnaryConverter::UnaryConverter;
};

MP_REGISTER_DSP(QVVOLTTOTIME, u"QVVOLTTOTIME");
MP_REGISTER_DSP(QVTIMETOVOLT, u"QVTIMETOVOLT");
MP_REGISTER_DSP(QVVOLTTOTIMEENV, u"QVVOLTTOTIMEENV");
MP_REGISTER_DSP(QVTIMETOVOLTENV, u"QVTIMETOVOLTENV");

} // namespace
} // namespace scale_mappers
