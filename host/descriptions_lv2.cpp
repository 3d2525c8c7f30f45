// The "lv2" entry of a module's description: how the module appears in LV2
// hosts. Read with the rest of the description, so a slip in it (a pin that
// does not exist) stops the build that writes the bundle, not a user's host.
#include "descriptions_lv2.h"

#include <algorithm>

namespace qv
{

namespace
{

using json = nlohmann::json;

// Every pin named in the "lv2" entry must be a DSP pin of the module. The pin is returned so that
// a port's look can be checked against the pin's type and direction.
const PinDescription& namedPin(const ModuleDescription& module, const std::string& name,
                               const std::string& where)
{
    const PinDescription* pin = module.findPin(name);
    if (!pin)
        throw Error(where + ": lv2: \"" + name + "\" is no pin of the module");
    return *pin;
}

Lv2PortLook parsePortLook(const json& j, const PinDescription& pin, const std::string& where)
{
    Lv2PortLook look;
    look.name = j.value("name", "");
    look.symbol = j.value("symbol", "");
    look.note = j.value("note", "");
    look.inVolts = j.value("inVolts", false);
    look.asAudio = j.value("asAudio", false);
    // A setting is an audio input not marked as a signal. Inputs such as a pitch or a level
    // qualify; sound, gates and outputs do not.
    const bool setting = pin.type == PinType::Audio && pin.isInput && !pin.isSignal;
    if ((look.inVolts || look.asAudio) && !setting)
        throw Error(where + ": lv2: " + pin.name + ": only a setting input is shown in volts or " +
                    "fed as audio");
    // A symbol must come back unchanged from identifierOf: "cut_off" passes, but "cut off" becomes
    // "cut_off" and is refused.
    if (!look.symbol.empty() && identifierOf(look.symbol) != look.symbol)
        throw Error(where + ": lv2: " + pin.name + ": symbol \"" + look.symbol +
                    "\" is no C identifier");
    return look;
}

Lv2Variant parseVariant(const json& j, const ModuleDescription& module, const std::string& where)
{
    Lv2Variant variant;
    // A missing "uri" leaves the suffix empty, which marks the module's own plug-in.
    variant.uriSuffix = j.value("uri", "");
    variant.title = j.at("title").get<std::string>();
    variant.leaveOut = j.value("leaveOut", std::vector<std::string>{});
    // Each left-out name is only checked to exist; the pin that is found is not used.
    for (const auto& name : variant.leaveOut)
        namedPin(module, name, where);
    if (j.contains("ports"))
        for (const auto& [name, port] : j.at("ports").items())
            variant.ports[name] = parsePortLook(port, namedPin(module, name, where), where);
    return variant;
}

Lv2Preset parsePreset(const json& j, const ModuleDescription& module, const std::string& where)
{
    Lv2Preset preset;
    preset.name = j.at("name").get<std::string>();
    for (const auto& [pin, value] : j.at("settings").items())
    {
        // Only the pin is checked here; the value is kept as typed text and is not parsed.
        namedPin(module, pin, where + ": preset " + preset.name);
        preset.settings.emplace_back(pin, value.get<std::string>());
    }
    return preset;
}

} // namespace

Lv2Look parseLv2Look(const json& j, const ModuleDescription& module, const std::string& where)
{
    Lv2Look look;
    if (j.contains("ports"))
        for (const auto& [name, port] : j.at("ports").items())
            look.ports[name] = parsePortLook(port, namedPin(module, name, where), where);
    if (j.contains("hold"))
        for (const auto& [name, value] : j.at("hold").items())
        {
            namedPin(module, name, where);
            look.hold.emplace_back(name, value.get<std::string>());
        }
    // Defaulting to an empty array lets a look without variants or presets skip these loops.
    for (const auto& v : j.value("variants", json::array()))
        look.variants.push_back(parseVariant(v, module, where));
    for (const auto& p : j.value("presets", json::array()))
        look.presets.push_back(parsePreset(p, module, where));
    return look;
}

} // namespace qv
