// A second test pack with identifiers of its own, to show that packs loaded
// into one process do not see each other.
#include "probe_module.h"

namespace
{
class OTHERPROBE : public probe::PROBE
{
public:
    using PROBE::PROBE;
};
MP_REGISTER_DSP(OTHERPROBE, u"OTHERPROBE");
} // namespace
