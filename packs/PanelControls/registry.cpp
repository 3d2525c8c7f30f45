// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace panel_controls
{

class SelectorSwitchGui;

const mp::Registry registry{
    mp::gui<SelectorSwitchGui>(u"QVPANELSW12"),
};

} // namespace panel_controls
