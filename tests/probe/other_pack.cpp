// A second test pack with identifiers of its own, to show that packs loaded
// into one process do not see each other.
#include "probe_module.h"

#include <mp/module_class.h>

namespace
{
class OTHERPROBE : public probe::PROBE
{
public:
    using PROBE::PROBE;
};
const mp::Registry registry{mp::dsp<OTHERPROBE>(u"OTHERPROBE")};
} // namespace
