// PROBEGUI: a GUI class for the tests.
// Pins: 0 Level (float), 1 Flag (bool), 2 Label (text), 3 Echo (float: the
// callback of Level copies it here), 4 Calls (float: callbacks run so far).
// The callback of Flag assigns Echo its own value again, which sends nothing.
#pragma once

#include <mp/factory.h>
#include <mp/gui.h>

namespace probe
{

class PROBEGUI : public mp::MpGuiBase
{
public:
    explicit PROBEGUI(mp::IMpUnknown* host) : MpGuiBase(host)
    {
        level_.initialize(this, 0, mp::guiCallback(&PROBEGUI::onLevel));
        flag_.initialize(this, 1, mp::guiCallback(&PROBEGUI::onFlag));
        label_.initialize(this, 2, mp::guiCallback(&PROBEGUI::onLabel));
        echo_.initialize(this, 3, nullptr);
        calls_.initialize(this, 4, nullptr);
    }

private:
    void counted() { calls_ = calls_.currentValue() + 1.0f; }
    void onLevel()
    {
        echo_ = level_.currentValue();
        counted();
    }
    void onFlag()
    {
        echo_ = echo_.currentValue();
        counted();
    }
    void onLabel() { counted(); }

    mp::GuiFloatPin level_;
    mp::GuiBoolPin flag_;
    mp::GuiTextPin label_;
    mp::GuiFloatPin echo_;
    mp::GuiFloatPin calls_;
};

} // namespace probe
