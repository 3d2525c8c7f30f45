// QVDSPTEXTTOGUITEXT: passes wide text along. The DSP side copies TextIn to
// TextOut; the GUI side copies GuiSource to GuiRelay and GuiRelay to
// GuiTarget, each when its value arrives. Whatever links the two sides is
// the host's affair.
#include "TextBridge_pins.h"

#include <mp/gui.h>
#include <mp/module_class.h>
#include <mp/pins.h>

namespace text_bridge
{

namespace pin = pins::QVDSPTEXTTOGUITEXT;

// TextAux is never read.
class TextBridge : public mp::MpBase
{
public:
    explicit TextBridge(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::TextOut, textOut_);
        declarePin(pin::TextAux, textAux_);
        declarePin(pin::TextIn, textIn_);
    }

    // Sends only a changed text; the module selects no routine and sleeps.
    void onPinsChanged() override
    {
        if (textIn_.wasUpdated())
            textOut_ = textIn_.currentValue();
    }

private:
    mp::TextOutPin textOut_;
    mp::TextInPin textAux_;
    mp::TextInPin textIn_;
};

class TextBridgeGui : public mp::MpGuiBase
{
public:
    explicit TextBridgeGui(mp::IMpUnknown* host) : MpGuiBase(host)
    {
        source_.initialize(this, pin::gui::GuiSource, mp::guiCallback(&TextBridgeGui::onSource));
        target_.initialize(this, pin::gui::GuiTarget, mp::guiCallback(&TextBridgeGui::nothing));
        relay_.initialize(this, pin::gui::GuiRelay, mp::guiCallback(&TextBridgeGui::onRelay));
    }

private:
    // A copy, so assigning never aliases the source's storage.
    void onSource() { relay_ = std::u16string(source_.currentValue()); }
    void onRelay() { target_ = std::u16string(relay_.currentValue()); }
    void nothing() {}

    mp::GuiTextPin source_, target_, relay_;
};

} // namespace text_bridge

MP_MODULE_CLASS(text_bridge::TextBridge);
MP_GUI_CLASS(text_bridge::TextBridgeGui);
