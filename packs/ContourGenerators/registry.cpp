// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace contour
{

class Adsr;
class FourStage;

const mp::Registry registry{
    mp::dsp<Adsr>(u"QVENVADSR"),
    mp::dsp<FourStage>(u"QVENV4"),
};

} // namespace contour
