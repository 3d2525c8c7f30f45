/*
 * Turns a pack's JSON description into a PackDescription, checking it as it goes so that any fault
 * in a file becomes an Error naming the file, the module and usually the pin. loadDescriptions
 * reads every top-level .json file in a folder and sorts the packs by name. loadPackDescription
 * reads one file's text, and parsePackDescription walks each module: parsePin reads and checks
 * every pin, and then resolveDependencies copies the defaults of the int inputs that scales and
 * wraps name. That step waits until all pins are read, because a pin may name one listed after it.
 * The lookup helpers at the end serve callers once loading is done.
 */
#include "descriptions.h"

#include "descriptions_lv2.h"
#include "descriptions_manual.h"

#include "pin_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv
{

namespace
{
using nlohmann::json;

PinType parseType(const std::string& name, const std::string& where)
{
    // The map is built once. Lookup is exact and case-sensitive, so "Int" or "Audio" throws.
    static const std::map<std::string, PinType> types = {
        {"audio", PinType::Audio}, {"midi", PinType::Midi}, {"int", PinType::Int},
        {"float", PinType::Float}, {"bool", PinType::Bool}, {"text", PinType::Text}};
    auto it = types.find(name);
    if (it == types.end())
        throw Error(where + ": unknown pin type \"" + name + "\"");
    return it->second;
}

// An absent default arrives as null and becomes empty text. Strings pass through, booleans become
// "true" or "false", and anything else is dumped as JSON, so 0.5 becomes "0.5".
std::string defaultText(const json& value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    return value.dump();
}

// A label's key: the whole number the pin carries when that label is chosen.
int32_t labelValue(const std::string& key, const std::string& where)
{
    // "3" gives 3, "2.5" fails the floor test and "3e9" fails the upper bound. The range test
    // comes before the cast, so an out-of-range double is never converted to int32.
    const auto n = parseNumber(key);
    if (!n || *n != std::floor(*n) || *n < INT32_MIN || *n > INT32_MAX)
        throw Error(where + ": label key \"" + key + "\" is not a whole number");
    return static_cast<int32_t>(*n);
}

// The host gives an input its default before anything else, so the default
// must be a value the pin takes: a number for audio, the pin's type for
// controls.
void checkDefault(const PinDescription& pin, const std::string& where)
{
    // Outputs and MIDI inputs have no default to check.
    if (!pin.isInput || pin.type == PinType::Midi)
        return;
    const std::string bad = where + ": " + pin.name + ": default \"" + pin.defaultValue + "\"";
    if (pin.type == PinType::Audio)
    {
        // An audio default may be empty, "true", "false" (which defaultNumber reads as 1 and 0) or
        // a number.
        if (!pin.defaultValue.empty() && pin.defaultValue != "true" &&
            pin.defaultValue != "false" && !parseNumber(pin.defaultValue))
            throw Error(bad + " is not a number");
        return;
    }
    // The encoded value is discarded; the call serves only as a check. Its Error is rethrown with
    // the file, module and pin in front.
    try
    {
        encodeControlValue(pin, pin.defaultValue);
    }
    catch (const Error& e)
    {
        throw Error(bad + ": " + e.what());
    }
}

// A pin index as the interface carries it: a whole number within int32. A
// fraction or a number beyond that range is a fault of the file, not a value
// to convert.
int32_t pinIndex(const json& value, const std::string& where)
{
    // The JSON library stores non-negative integers as unsigned, so they take the first branch;
    // negative integers take the second. A float such as 1.0, or a value such as 3000000000,
    // reaches the throw.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= INT32_MAX)
        return static_cast<int32_t>(value.get<uint64_t>());
    if (value.is_number_integer() && value.get<int64_t>() >= INT32_MIN &&
        value.get<int64_t>() <= INT32_MAX)
        return static_cast<int32_t>(value.get<int64_t>());
    throw Error(where + ": a pin index must be a whole number, not " + value.dump());
}

PinScale parseModeScale(const json& j, const std::string& unit, const std::string& where)
{
    PinScale scale;
    scale.kind = PinScale::Kind::ModeTime;
    scale.unit = unit;
    // The key "pin" names the mode input. Every other key is a mode value mapped to a time unit,
    // so "1": "ms" sets voltIs[1] = "ms".
    for (const auto& [key, value] : j.items())
    {
        if (key == "pin")
        {
            scale.modePin = value.get<std::string>();
            continue;
        }
        const std::string one = value.get<std::string>();
        if (one != "s" && one != "ms" && one != "sample")
            throw Error(where + ": one volt is one s, ms or sample, not \"" + one + "\"");
        scale.voltIs[labelValue(key, where)] = one;
    }
    // A mode scale must be typed in seconds, name its mode pin, and map at least one mode value.
    if (unit != "s" || scale.modePin.empty() || scale.voltIs.empty())
        throw Error(where + ": \"voltIs\" names the mode pin and a time for its values");
    return scale;
}

std::pair<double, double> numberPair(const json& j, const std::string& where)
{
    // A non-array or non-numeric entry throws a JSON exception, which parsePackDescription rewraps
    // with the path.
    const auto pair = j.get<std::vector<double>>();
    if (pair.size() != 2)
        throw Error(where + ": \"at\" is [volts, value]");
    return {pair[0], pair[1]};
}

// "scale": {"unit": "s", "at": [0, 0.001], "times": 10, "perVolts": 2.5}
// (an exponential curve), {"unit": "dB", "unityVolts": 10} (a gain) or
// {"unit": "s", "voltIs": {"pin": "Time Mode", "0": "s", "1": "ms"}}.
PinScale parseScale(const json& j, const std::string& where)
{
    // The kind depends on which key is present: "at" makes it exponential, else "unityVolts" makes
    // it a gain, else "voltIs" is required and at() throws when it is absent.
    PinScale scale;
    scale.unit = j.at("unit").get<std::string>();
    if (j.contains("at"))
    {
        const auto [volts, value] = numberPair(j.at("at"), where);
        // "times" and "perVolts" are required with "at". With at [0, 0.001], times 10 and perVolts
        // 2.5, an input of 5 V gives 0.001 × 10^2 = 0.1 s.
        scale = PinScale::exponential(scale.unit, volts, value, j.at("times").get<double>(),
                                      j.at("perVolts").get<double>());
        // The comparisons are negated so that NaN fails too.
        if (!(scale.atValue > 0 && scale.times > 1 && scale.perVolts > 0))
            throw Error(where + ": an exponential scale needs a value, times and perVolts above 0 "
                                "(times above 1)");
    }
    else if (j.contains("unityVolts"))
    {
        // gain() sets the unit to "dB" itself, so the typed unit is saved first to check that it
        // really was "dB".
        const std::string unit = scale.unit;
        scale = PinScale::gain(j.at("unityVolts").get<double>());
        if (unit != "dB" || !(scale.unityVolts > 0))
            throw Error(where + ": a gain scale is in dB, with unityVolts above 0");
    }
    else
        scale = parseModeScale(j.at("voltIs"), scale.unit, where);
    // Gain scales were already checked to be in dB. An exponential scale must be in s or Hz, and a
    // mode scale has already been forced to s.
    if (scale.kind != PinScale::Kind::Gain && scale.unit != "s" && scale.unit != "Hz")
        throw Error(where + ": a scale's unit is s, Hz or dB");
    return scale;
}

// "wraps": {"pin": "Max Delay(s)", "frames": [...], "doublesAbove": [48000]}
PinWrap parseWrap(const json& j, const std::string& where)
{
    PinWrap wrap;
    wrap.lengthPin = j.at("pin").get<std::string>();
    wrap.frames = j.at("frames").get<std::vector<double>>();
    // "doublesAbove" is optional and defaults to empty.
    wrap.doublesAbove = j.value("doublesAbove", std::vector<double>{});
    // Writing !(f >= 1) also rejects NaN frames. An empty frames list is refused as well.
    if (wrap.frames.empty() ||
        std::any_of(wrap.frames.begin(), wrap.frames.end(), [](double f) { return !(f >= 1); }))
        throw Error(where + ": \"wraps\" needs frames of at least 1");
    return wrap;
}

// A unit and its curve belong to an audio input.
void readScale(const json& j, PinDescription& pin, const std::string& where)
{
    if (!j.contains("scale") && !j.contains("wraps"))
        return;
    const bool audio = pin.type == PinType::Audio;
    // A scale is allowed on an audio input or a float input, but a wrap only on an audio input. A
    // float input with "wraps", or any output with a scale, throws.
    if (!pin.isInput || (!audio && (pin.type != PinType::Float || j.contains("wraps"))))
        throw Error(where + ": " + pin.name + ": only an audio or float input has a scale");
    // The pin's name is added to the error context so faults inside the scale name the pin.
    if (j.contains("scale"))
        pin.scale = parseScale(j.at("scale"), where + ": " + pin.name);
    if (j.contains("wraps"))
        pin.wrap = parseWrap(j.at("wraps"), where + ": " + pin.name);
}

PinDescription parsePin(const json& j, const std::string& where)
{
    PinDescription pin;
    // Each index is checked here only for range; readPins later checks that the indices run in
    // order.
    pin.index = pinIndex(j.at("index"), where);
    pin.name = j.at("name").get<std::string>();
    const std::string direction = j.at("direction").get<std::string>();
    if (direction != "in" && direction != "out")
        throw Error(where + ": direction must be \"in\" or \"out\"");
    pin.isInput = direction == "in";
    pin.type = parseType(j.at("type").get<std::string>(), where);
    // A missing "default" is read as null and so becomes empty text.
    pin.defaultValue = defaultText(j.value("default", json()));
    pin.note = j.value("note", "");
    pin.isSignal = j.value("signal", false);
    if (pin.isSignal && (pin.type != PinType::Audio || !pin.isInput))
        throw Error(where + ": " + pin.name + ": only an audio input carries a signal");
    pin.isControlVoltage = j.value("controlVoltage", false);
    if (pin.isControlVoltage && (pin.type != PinType::Audio || pin.isInput))
        throw Error(where + ": " + pin.name + ": only an audio output carries a control voltage");
    // A range must hold exactly two numbers with the low one strictly below the high one. NaN
    // fails.
    if (j.contains("range"))
    {
        const auto range = j.at("range").get<std::vector<double>>();
        if (range.size() != 2 || !(range[0] < range[1]))
            throw Error(where + ": " + pin.name + ": a range is [lowest, highest]");
        pin.range = std::make_pair(range[0], range[1]);
    }
    pin.unit = j.value("unit", "");
    // voltsPerUnit defaults to 1 even with no unit, and it is checked only when a unit is set.
    pin.voltsPerUnit = j.value("voltsPerUnit", 1.0);
    static const std::vector<std::string> units = {"", "Hz", "dB", "s", "V"};
    if (std::find(units.begin(), units.end(), pin.unit) == units.end())
        throw Error(where + ": " + pin.name + ": unknown unit \"" + pin.unit + "\"");
    if (!pin.unit.empty() && (pin.type != PinType::Audio || !(pin.voltsPerUnit > 0)))
        throw Error(where + ": " + pin.name +
                    ": a unit belongs to an audio pin, with voltsPerUnit above 0");
    // Label keys must be whole numbers; the labels themselves must be strings.
    if (j.contains("labels"))
        for (const auto& [value, label] : j.at("labels").items())
            pin.labels[labelValue(value, where)] = label.get<std::string>();
    // The default is checked last, against the pin as fully read, including its labels and scale.
    readScale(j, pin, where);
    checkDefault(pin, where);
    return pin;
}

// The int input a scale or a wrap depends on, and its default.
int32_t dependedOn(const ModuleDescription& module, const std::string& name,
                   const std::string& where)
{
    // findPin searches only the module's DSP pins, so a scale or wrap cannot depend on a GUI pin.
    const PinDescription* pin = module.findPin(name);
    if (!pin || pin->type != PinType::Int || !pin->isInput)
        throw Error(where + ": \"" + name + "\" is no int input of the module");
    // defaultNumber gives 0 for an empty default, and the cast drops any fraction.
    return static_cast<int32_t>(pin->defaultNumber());
}

void resolveDependencies(ModuleDescription& module, const std::string& where)
{
    // Only DSP pins are visited here. The dependency may be any DSP pin, including one listed
    // after the dependent pin.
    for (auto& pin : module.pins)
    {
        if (pin.scale.kind == PinScale::Kind::ModeTime)
            pin.scale.modeDefault = dependedOn(module, pin.scale.modePin, where);
        if (pin.wrap)
            pin.wrap->lengthDefault = dependedOn(module, pin.wrap->lengthPin, where);
    }
}

// "finiteWithin": {"reason": "...", "pins": {"Fbk:": [-0.25, 0.25]}}
void readFiniteWithin(const json& m, ModuleDescription& module, const std::string& where)
{
    if (!m.contains("finiteWithin"))
        return;
    const json& f = m.at("finiteWithin");
    module.finiteWithinReason = f.at("reason").get<std::string>();
    // The pin keys are not matched against the module's pins, because a key may be the start of
    // several names. Each range must convert to a two-number pair, and the comparison is negated
    // so NaN bounds fail.
    for (const auto& [pin, range] : f.at("pins").items())
    {
        const auto bounds = range.get<std::pair<double, double>>();
        if (!(bounds.first <= bounds.second))
            throw Error(where + ": finiteWithin " + pin + ": low above high");
        module.finiteWithin[pin] = bounds;
    }
}

// A pack says which interface its library speaks; most speak the current one.
ModuleInterface interfaceNamed(const std::string& name, const std::string& path)
{
    // When the file has no "interface", the caller passes "current".
    if (name == "current")
        return ModuleInterface::Current;
    if (name == "legacy")
        return ModuleInterface::Legacy;
    throw Error(path + ": \"interface\" is \"current\" or \"legacy\", not \"" + name + "\"");
}

// "lv2Class": "FilterPlugin", a plugin class of LV2's core; every one of
// them is named "...Plugin", so a name without it is a slip.
std::string readLv2Class(const json& j, const std::string& path)
{
    if (!j.contains("lv2Class"))
        return "";
    const json& c = j.at("lv2Class");
    // A non-string value is rejected before get() is called, and the dump shows the value that was
    // found.
    if (!c.is_string() || !c.get<std::string>().ends_with("Plugin"))
        throw Error(path + ": lv2Class " + c.dump() +
                    " is no LV2 plugin class (such as \"FilterPlugin\")");
    return c.get<std::string>();
}
} // namespace

// The switch covers every enumerator; "?" is returned only for a value outside them.
const char* pinTypeName(PinType type)
{
    switch (type)
    {
    case PinType::Audio:
        return "audio";
    case PinType::Midi:
        return "midi";
    case PinType::Int:
        return "int";
    case PinType::Float:
        return "float";
    case PinType::Bool:
        return "bool";
    case PinType::Text:
        return "text";
    }
    return "?";
}

PinScale PinScale::exponential(const std::string& unit, double atVolts, double atValue,
                               double times, double perVolts)
{
    PinScale scale;
    scale.kind = Kind::Exponential;
    scale.unit = unit;
    scale.atVolts = atVolts;
    scale.atValue = atValue;
    scale.times = times;
    scale.perVolts = perVolts;
    return scale;
}

// The unit is always "dB"; parseScale relies on this when it checks the typed unit.
PinScale PinScale::gain(double unityVolts)
{
    PinScale scale;
    scale.kind = Kind::Gain;
    scale.unit = "dB";
    scale.unityVolts = unityVolts;
    return scale;
}

// "true" and "false" read as 1 and 0. Other text goes to std::stod, which throws on text that does
// not start with a number and reads only the leading number of text such as "0.5s".
double PinDescription::defaultNumber() const
{
    if (defaultValue.empty())
        return 0.0;
    if (defaultValue == "true")
        return 1.0;
    if (defaultValue == "false")
        return 0.0;
    return std::stod(defaultValue);
}

const PinDescription* ModuleDescription::findPin(const std::string& name) const
{
    // This is a linear search in which the first exact match wins.
    for (const auto& pin : pins)
        if (pin.name == name)
            return &pin;
    return nullptr;
}

const PinDescription& findPinByNameOrIndex(const ModuleDescription& module, const std::string& name)
{
    // A name match is tried first, so a pin named "2" wins over index 2. Only text that names no
    // pin is read as an index, and it must be whole and within 0 to size−1, so "1.5" and "-1" fall
    // through to the error.
    if (const auto* pin = module.findPin(name))
        return *pin;
    const auto index = parseNumber(name);
    if (index && *index >= 0 && *index < static_cast<double>(module.pins.size()) &&
        *index == std::floor(*index))
        return module.pins[static_cast<size_t>(*index)];
    std::string names;
    for (const auto& pin : module.pins)
        names += (names.empty() ? "" : ", ") + pin.name;
    throw Error(module.id + " has no pin \"" + name + "\" (its pins: " + names + ")");
}

std::string PackDescription::libraryFileName() const
{
#if defined(_WIN32)
    return library + ".dll";
#else
    return library + ".so";
#endif
}

// The whole file is read into one string so that parse errors share the parsePackDescription path.
PackDescription loadPackDescription(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw Error(path + ": cannot be read");
    return parsePackDescription(std::string(std::istreambuf_iterator<char>(in), {}), path);
}

PackDescription parsePackDescription(const std::string& text, const std::string& path)
{
    PackDescription pack;
    try
    {
        const json j = json::parse(text);
        pack.pack = j.at("pack").get<std::string>();
        pack.library = j.at("library").get<std::string>();
        pack.interfaceKind = interfaceNamed(j.value("interface", "current"), path);

        pack.lv2Class = readLv2Class(j, path);
        for (const auto& m : j.at("modules"))
        {
            ModuleDescription module;
            module.id = m.at("id").get<std::string>();
            module.summary = m.value("summary", "");
            // The title falls back to the id.
            module.title = m.value("title", module.id);
            module.family = m.value("family", "");
            module.aliases = m.value("aliases", std::vector<std::string>{});
            const std::string where = path + ": " + module.id;
            module.madeForRate = m.value("madeForRate", 0.0);
            module.passbandGainDb = m.value("passbandGainDb", 0.0);
            module.passbandPeakHz = m.value("passbandPeakHz", 0.0);
            // A family gathers modules that were each made for one rate, so a family member must
            // give a madeForRate above 0.
            if (!module.family.empty() && !(module.madeForRate > 0))
                throw Error(where + ": a family gathers modules made for one rate each");
            readFiniteWithin(m, module, where);
            module.validationExemptions =
                m.value("validationExemptions", std::map<std::string, std::string>{});
            module.knownFaults = m.value("knownFaults", std::map<std::string, std::string>{});
            // hasDsp is true whenever "pins" is present, even as an empty array.
            module.hasDsp = m.contains("pins");
            if (!module.hasDsp && !m.contains("guiPins"))
                throw Error(where + ": needs \"pins\", \"guiPins\" or both");
            // Each pin's index must equal its position: indices 0, 2 fail at i = 1. Each list is
            // checked separately, so DSP pins and GUI pins both start at 0.
            auto readPins = [&](const char* key, std::vector<PinDescription>& pins)
            {
                if (!m.contains(key))
                    return;
                for (const auto& p : m.at(key))
                    pins.push_back(parsePin(p, where));
                for (size_t i = 0; i < pins.size(); ++i)
                    if (pins[i].index != static_cast<int32_t>(i))
                        throw Error(where + ": pin indices must run 0, 1, 2... in order");
            };
            readPins("pins", module.pins);
            readPins("guiPins", module.guiPins);
            // This runs after both pin lists are read, so a dependency may be any DSP pin.
            resolveDependencies(module, where);
            // The LV2 look and the manual page are read after the pins, because they take the
            // finished module.
            if (m.contains("lv2"))
                module.lv2 = parseLv2Look(m.at("lv2"), module, where);
            if (m.contains("manual"))
                module.manual = parseManualPage(m.at("manual"), module, where);
            pack.modules.push_back(std::move(module));
        }
    }
    catch (const json::exception& e)
    {
        // Exceptions from the JSON library (a missing key, a wrong type, bad syntax) are rethrown
        // as Error with the file path in front.
        throw Error(path + ": " + e.what());
    }
    return pack;
}

std::vector<PackDescription> loadDescriptions(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::vector<PackDescription> packs;
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into this Error instead of a
    // filesystem exception.
    if (!fs::is_directory(dir, ec))
        throw Error(dir + ": no such descriptions folder");
    // The search is not recursive and the extension test is case-sensitive, so "X.JSON" and files
    // in subfolders are skipped.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".json")
            packs.push_back(loadPackDescription(entry.path().string()));
    // Sorting makes the order independent of how the folder is listed. std::sort is not stable, so
    // two packs with the same name keep no fixed order.
    std::sort(packs.begin(), packs.end(),
              [](const PackDescription& a, const PackDescription& b) { return a.pack < b.pack; });
    return packs;
}

std::optional<FoundModule> findModule(const std::vector<PackDescription>& packs,
                                      const std::string& id)
{
    // The first module whose id or alias matches wins, in pack order and then module order.
    for (const auto& pack : packs)
        for (const auto& module : pack.modules)
            if (module.id == id ||
                std::find(module.aliases.begin(), module.aliases.end(), id) != module.aliases.end())
                return FoundModule{&pack, &module};
    return std::nullopt;
}

// "Max Delay(s)" becomes "Max_Delay_s": the space becomes '_', "(" becomes '_', and the trailing
// '_' left by ")" is trimmed. An empty name becomes "p".
std::string identifierOf(const std::string& name)
{
    std::string out;
    for (char c : name)
    {
        // The cast to unsigned char keeps isalnum defined for bytes above 127. In the default C
        // locale, such bytes count as separators.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    // This also gives an identifier to names made only of separators, which leave out empty.
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out.front())))
        out = "p" + out;
    return out;
}

} // namespace qv
