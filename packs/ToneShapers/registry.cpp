// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace tone_shapers
{

class StateVariable;
class Biquad;

const mp::Registry registry{
    mp::dsp<StateVariable>(u"QVFILTERSTATEVAR"),
    mp::dsp<Biquad>(u"QVFILTERBIQUAD"),
};

} // namespace tone_shapers
