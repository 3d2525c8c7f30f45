// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace comparators
{

class Minimum;
class Maximum;

const mp::Registry registry{
    mp::dsp<Minimum>(u"QVMINVAL"),
    mp::dsp<Maximum>(u"QVMAXVAL"),
};

} // namespace comparators
