// Registration rows of the probe pack.
#include "gui_probe.h"
#include "probe_module.h"
#include "smart_probe.h"

using probe::PROBE;
using probe::PROBEGui;

namespace
{
MP_REGISTER_DSP(PROBE, u"PROBE");
MP_REGISTER_GUI(PROBEGui, u"PROBEFULL");
// The same identifier filled by a DSP and a GUI class.
class PROBEFULL : public PROBE
{
public:
    using PROBE::PROBE;
};
MP_REGISTER_DSP(PROBEFULL, u"PROBEFULL");
using probe::PROBESMART;
MP_REGISTER_DSP(PROBESMART, u"PROBESMART");
using probe::PROBEGUI;
MP_REGISTER_GUI(PROBEGUI, u"PROBEGUI");
} // namespace
