// QVMIDIKEYS: one playable, lit key for a panel. Pressing it sends the note;
// the note arriving on the MIDI input lights it. The GUI side keeps the
// panel's key values consistent.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/gui.h>
#include <mp/module_class.h>

namespace note_tools
{

namespace pin = pins::QVMIDIKEYS;

class PanelKey : public mp::MpBase
{
public:
    explicit PanelKey(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::KeyLitOut, keyLitOut_);
        declarePin(pin::PressIn, pressIn_);
        declarePin(pin::Key, key_);
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::MidiOut, midiOut_);
    }

    // The key's note on any channel lights it; its note-off (or a velocity-0
    // note-on) darkens it. Nothing is forwarded.
    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        const bool isKey = message.data1() == key_.currentValue();
        const uint8_t type = message.type();
        if (type == NoteOn && isKey)
        {
            keyLitOut_ = 1.0f;
            if (message.data2() != 0)
                return;
        }
        if ((type == NoteOff || type == NoteOn) && isKey && keyLitOut_.currentValue() != 0.0f)
            keyLitOut_ = 0.0f;
    }

    // A press sends note-on, a release note-off, both velocity 64 on channel 1.
    void onPinsChanged() override
    {
        if (!pressIn_.wasUpdated())
            return;
        const float press = pressIn_.currentValue();
        const auto note = static_cast<uint8_t>(key_.currentValue() & 0xFF);
        if (press == 1.0f)
            sendMessage(midiOut_, NoteOn, note, 64);
        else if (press == 0.0f)
            sendMessage(midiOut_, NoteOff, note, 64);
    }

private:
    mp::FloatOutPin keyLitOut_;
    mp::FloatInPin pressIn_;
    mp::IntInPin key_;
    mp::MidiInPin midiIn_;
    mp::MidiOutPin midiOut_;
};

class PanelKeyGui : public mp::MpGuiBase
{
public:
    explicit PanelKeyGui(mp::IMpUnknown* host) : MpGuiBase(host)
    {
        panelKey_.initialize(this, pin::gui::PanelKey, mp::guiCallback(&PanelKeyGui::onPanelKey));
        keyEcho_.initialize(this, pin::gui::KeyEcho, mp::guiCallback(&PanelKeyGui::nothing));
        panelFlag_.initialize(this, pin::gui::PanelFlag, mp::guiCallback(&PanelKeyGui::nothing));
        keyState_.initialize(this, pin::gui::KeyState, mp::guiCallback(&PanelKeyGui::onKeyState));
    }

private:
    // A key is pressed (1) or not (0); anything else is put back to 0.
    void onPanelKey()
    {
        const float v = panelKey_.currentValue();
        if (v != 1.0f && v != 0.0f)
            panelKey_ = 0.0f;
        keyState_ = panelKey_.currentValue();
    }
    void onKeyState() { keyEcho_ = keyState_.currentValue(); }
    void nothing() {}

    mp::GuiFloatPin panelKey_, keyEcho_;
    mp::GuiBoolPin panelFlag_;
    mp::GuiFloatPin keyState_;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::PanelKey);
MP_GUI_CLASS(note_tools::PanelKeyGui);
