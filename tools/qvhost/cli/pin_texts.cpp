/*
 * Words a pin's default, units, notes and range, and a module's by-design notes, as the short
 * texts that the describe table and the manual share. Numbers are printed through snprintf's %g,
 * which drops trailing zeros.
 */
#include "pin_texts.h"

#include "pin_values.h"

#include <cstdio>

namespace qvhost
{

std::string pinDefaultText(const qv::PinDescription& pin)
{
    // Only an audio input with a default gets the converted form. Any other input shows its
    // default as typed, and an output shows nothing.
    if (!pin.isInput || pin.type != qv::PinType::Audio || pin.defaultValue.empty())
        return pin.isInput ? pin.defaultValue : "";
    const double sample = pin.defaultNumber();
    std::string text = qv::formatInUnit(pin, sample) + " = " + pin.defaultValue;
    // On a scale, the scaled value goes in front, so the text reads: scale value = unit value =
    // typed default.
    if (pin.scale.kind != qv::PinScale::Kind::None)
        text = qv::formatOnScale(pin, sample, {}) + " = " + text;
    return text;
}

std::string pinUnitText(const qv::PinDescription& pin)
{
    if (pin.type != qv::PinType::Audio)
        return "";
    if (pin.isInput)
        return qv::acceptedUnits(pin);
    // An audio output without a unit reads as volts.
    return pin.unit.empty() ? "V" : pin.unit;
}

std::string pinNotesText(const qv::PinDescription& pin)
{
    std::string notes = pin.note;
    // The first label follows the note after "; " and later labels follow after ", "; with no
    // note, the first label starts the text. Example: note "mode" with labels {0: Low, 1: High}
    // gives "mode; 0=Low, 1=High".
    for (const auto& [value, label] : pin.labels)
        notes += (notes.empty() ? "" : (value == pin.labels.begin()->first ? "; " : ", ")) +
                 std::to_string(value) + "=" + label;
    return notes;
}

std::string pinRangeText(const qv::PinDescription& pin)
{
    if (!pin.range)
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%g .. %g", pin.range->first, pin.range->second);
    return text;
}

std::vector<std::string> moduleNotes(const qv::ModuleDescription& module)
{
    std::vector<std::string> notes;
    char text[160];
    // A rate or peak frequency of zero or less leaves that note out.
    if (module.madeForRate > 0)
    {
        std::snprintf(text, sizeof text,
                      "made for %g Hz; at other rates its response shifts in frequency",
                      module.madeForRate);
        notes.emplace_back(text);
    }
    if (module.passbandPeakHz > 0)
    {
        // %+.1f always prints the sign: 3.5 reads "+3.5 dB".
        std::snprintf(text, sizeof text, "passband gain %+.1f dB (its peak, at %g Hz), by design",
                      module.passbandGainDb, module.passbandPeakHz);
        notes.emplace_back(text);
    }
    return notes;
}

} // namespace qvhost
