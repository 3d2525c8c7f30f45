// QVDSPTEXTTOGUITEXT: passes wide text along. The DSP side copies TextIn to
// TextOut; the GUI side copies GuiSource to GuiRelay and GuiRelay to
// GuiTarget, each when its value arrives. Whatever links the two sides is
// the host's affair.
#include <mp/gui.h>
#include <mp/module_class.h>
#include <mp/pins.h>

namespace text_bridge
{

// DSP pins: 0 TextOut (out), 1 TextAux (in, unread), 2 TextIn (in).
class TextBridge : public mp::MpBase
{
public:
    explicit TextBridge(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(0, textOut_);
        declarePin(1, textAux_);
        declarePin(2, textIn_);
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

// GUI pins: 0 GuiSource, 1 GuiTarget, 2 GuiRelay (text).
class TextBridgeGui : public mp::MpGuiBase
{
public:
    explicit TextBridgeGui(mp::IMpUnknown* host) : MpGuiBase(host)
    {
        source_.initialize(this, 0, mp::guiCallback(&TextBridgeGui::onSource));
        target_.initialize(this, 1, mp::guiCallback(&TextBridgeGui::nothing));
        relay_.initialize(this, 2, mp::guiCallback(&TextBridgeGui::onRelay));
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
