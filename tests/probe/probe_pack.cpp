// Registration rows of the probe pack.
#include "gui_probe.h"
#include "probe_module.h"
#include "smart_probe.h"

#include <mp/module_class.h>

using probe::PROBE;
using probe::PROBEGui;

using probe::PROBEGUI;
using probe::PROBESMART;

namespace
{
// The same identifier filled by a DSP and a GUI class.
class PROBEFULL : public PROBE
{
public:
    using PROBE::PROBE;
};

const mp::Registry registry{
    mp::dsp<PROBE>(u"PROBE"),
    mp::dspAndGui<PROBEFULL, PROBEGui>(u"PROBEFULL"),
    mp::dsp<PROBESMART>(u"PROBESMART"),
    mp::gui<PROBEGUI>(u"PROBEGUI"),
};
} // namespace
