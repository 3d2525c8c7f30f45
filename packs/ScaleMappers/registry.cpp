// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace scale_mappers
{

class VoltsToHz;
class HzToVolts;
class VoltsToTime;
class TimeToVolts;
class VoltsToEnvelopeTime;
class EnvelopeTimeToVolts;
class DbToVolts;
class VoltsToDb;

const mp::Registry registry{
    mp::dsp<VoltsToHz>(u"QVVOLTTOHZ"),
    mp::dsp<HzToVolts>(u"QVHZTOVOLT"),
    mp::dsp<VoltsToTime>(u"QVVOLTTOTIME"),
    mp::dsp<TimeToVolts>(u"QVTIMETOVOLT"),
    mp::dsp<VoltsToEnvelopeTime>(u"QVVOLTTOTIMEENV"),
    mp::dsp<EnvelopeTimeToVolts>(u"QVTIMETOVOLTENV"),
    mp::dsp<DbToVolts>(u"QVDBTOVOLT"),
    mp::dsp<VoltsToDb>(u"QVVOLTTODB"),
};

} // namespace scale_mappers
