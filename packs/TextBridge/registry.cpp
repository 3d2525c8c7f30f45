// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace text_bridge
{

class TextBridge;
class TextBridgeGui;

const mp::Registry registry{
    mp::dspAndGui<TextBridge, TextBridgeGui>(u"QVDSPTEXTTOGUITEXT"),
};

} // namespace text_bridge
