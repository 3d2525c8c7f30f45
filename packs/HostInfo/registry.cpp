// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace host_info
{

class SampleRate;

const mp::Registry registry{
    mp::dsp<SampleRate>(u"QVSAMPLERATE"),
};

} // namespace host_info
