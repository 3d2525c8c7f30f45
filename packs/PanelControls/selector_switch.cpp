// QVPANELSW12 (GUI side only): twelve panel inputs to twelve mutually
// exclusive outputs, like a row of radio buttons. Whenever an input holds
// exactly 1, its output becomes true and all others false.
#include "PanelControls_pins.h"

#include <mp/gui.h>
#include <mp/module_class.h>

namespace
{

namespace pin = pins::QVPANELSW12;
constexpr int kChoices = 12;
// Each choice's pair of pins follows the one before: Choice k, Active k.
static_assert(pin::gui::Active1 == pin::gui::Choice1 + 1 &&
              pin::gui::Choice12 == pin::gui::Choice1 + 2 * (kChoices - 1) &&
              pin::gui::Active12 == pin::gui::Active1 + 2 * (kChoices - 1));

} // namespace

namespace panel_controls
{

class SelectorSwitchGui : public mp::MpGuiBase
{
public:
    explicit SelectorSwitchGui(mp::IMpUnknown* host) : MpGuiBase(host)
    {
        for (int k = 0; k < kChoices; ++k)
        {
            choices_[k].initialize(this, pin::gui::Choice1 + 2 * k,
                                   mp::guiCallback(&SelectorSwitchGui::onSelect));
            actives_[k].initialize(this, pin::gui::Active1 + 2 * k,
                                   mp::guiCallback(&SelectorSwitchGui::nothing));
        }
    }

private:
    // Recomputed from all inputs on every notification: each input holding
    // exactly 1.0 is applied in turn, so the highest-numbered one wins.
    // Outputs send only when they change.
    void onSelect()
    {
        for (int k = 0; k < kChoices; ++k)
        {
            if (choices_[k].currentValue() != 1.0f)
                continue;
            for (int j = 0; j < kChoices; ++j)
                actives_[j] = j == k;
        }
    }
    void nothing() {}

    mp::GuiFloatPin choices_[kChoices];
    mp::GuiBoolPin actives_[kChoices];
};

} // namespace panel_controls

MP_GUI_CLASS(panel_controls::SelectorSwitchGui);
