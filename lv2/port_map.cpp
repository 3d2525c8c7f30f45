/*
 * Turns a module's pins into LV2 port specs and converts values between a port's number and the
 * module's sample value. mapPorts walks the first module's pins, sorts each into a kind, and skips
 * text pins, held pins and pins the variant leaves out. portOf then fills the spec by kind; a
 * setting also picks its Reading from the pin's scale kind, and that choice fixes its unit and
 * range. Symbols get the pin index as a suffix when they clash, and a trim port is appended last
 * for a cabinet. portToSample and sampleToPort switch on the same Reading, so the spec that sets a
 * port's range also converts its values at run time.
 */
#include "port_map.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>

namespace qv::lv2
{

namespace
{

// setGain raises a dB port's minimum to at least this, and portToSample turns any value at or
// below that minimum into sample 0.
constexpr double kGainFloorDb = -60.0; // a gain's lowest port value: silence
// The trim port's fixed range, in dB.
constexpr double kTrimLowDb = -48.0, kTrimHighDb = 12.0;

// A variant's look of a port, else the module's.
const Lv2PortLook* lookOf(const ModuleDescription& module, const Lv2Variant* variant,
                          const PinDescription& pin)
{
    // The variant's look wins only when it has an entry under the pin's name; null from both means
    // the port takes no overrides.
    if (variant)
        if (const auto it = variant->ports.find(pin.name); it != variant->ports.end())
            return &it->second;
    const auto it = module.lv2.ports.find(pin.name);
    return it == module.lv2.ports.end() ? nullptr : &it->second;
}

// Text pins give nullopt, which makes mapPorts leave them out.
std::optional<PortKind> kindOf(const PinDescription& pin, const Lv2PortLook* look)
{
    switch (pin.type)
    {
    case PinType::Audio:
        if (!pin.isInput)
            return PortKind::AudioOut;
        // A non-signal audio input becomes a setting unless its look asks to stream it as audio.
        return pin.isSignal || (look && look->asAudio) ? PortKind::AudioIn : PortKind::SettingIn;
    case PinType::Midi:
        return pin.isInput ? PortKind::MidiIn : PortKind::MidiOut;
    case PinType::Int:
    case PinType::Float:
    case PinType::Bool:
        return pin.isInput ? PortKind::ControlIn : PortKind::ControlOut;
    case PinType::Text:
        break;
    }
    return std::nullopt;
}

// The pin's range as sample values; where the description gives none, the
// usual span of its unit.
std::pair<double, double> sampleRange(const PinDescription& pin)
{
    // A given range is converted from the pin's unit. Fallbacks: Hz spans 0 to 20000 and dB spans
    // -60 to 24, both converted; s spans sample 0 to 10 s.
    if (pin.range)
        return {sampleFromUnit(pin, pin.range->first), sampleFromUnit(pin, pin.range->second)};
    if (pin.unit == "Hz")
        return {sampleFromUnit(pin, 0.0), sampleFromUnit(pin, 20000.0)};
    if (pin.unit == "dB")
        return {sampleFromUnit(pin, -60.0), sampleFromUnit(pin, 24.0)};
    if (pin.unit == "s")
        return {0.0, sampleFromUnit(pin, 10.0)};
    return {-1.0, 1.0}; // volts: the signal scale's full swing
}

// The longest delay a wrapping input reaches, in seconds: its longest line
// at the highest rate before the lines double.
std::optional<double> longestWrap(const PinDescription& pin)
{
    // Example: frames {4800, 9600} and doublesAbove starting at 48000 give 9600 / 48000 = 0.2 s.
    if (!pin.wrap || pin.wrap->doublesAbove.empty())
        return std::nullopt;
    const auto& frames = pin.wrap->frames;
    return *std::max_element(frames.begin(), frames.end()) / pin.wrap->doublesAbove.front();
}

// Always logarithmic. With a range, the ends go through the scale's curve. Without one, a Hz port
// spans 20 to 20000 and any other spans 0.001 to 10.
void setExponential(PortSpec& port, const PinDescription& pin, const ValueContext& context)
{
    port.reading = Reading::Scale;
    port.unit = pin.scale.unit;
    port.logarithmic = true;
    if (pin.range)
    {
        const auto [low, high] = sampleRange(pin);
        port.minimum = scaleOfSample(pin, low, context);
        port.maximum = scaleOfSample(pin, high, context);
    }
    else if (port.unit == "Hz")
        port.minimum = 20.0, port.maximum = 20000.0;
    else
        port.minimum = 0.001, port.maximum = 10.0;
}

// A gain that cannot turn negative reads in dB down to a floor that means
// silence; a signed one (a feedback gain) as a factor, 1 being unity.
void setGain(PortSpec& port, const PinDescription& pin, const ValueContext& context)
{
    // The dB reading needs a given range whose low end is not negative. Any other gain falls
    // through to a signed factor.
    const auto [low, high] = sampleRange(pin);
    if (pin.range && low >= 0)
    {
        port.reading = Reading::Scale;
        port.unit = "dB";
        port.silentAtMinimum = true;
        // The floor keeps the minimum from dropping below -60 dB when the low sample maps lower.
        port.minimum = std::max(kGainFloorDb, scaleOfSample(pin, low, context));
        port.maximum = scaleOfSample(pin, high, context);
        return;
    }
    port.reading = Reading::GainFactor;
    port.unit = "coef";
    // perFactor makes the scale's unity volts read as 1. Example: unityVolts 5 gives perFactor
    // 0.5, so a sample range of -1 to 1 reads -2 to 2.
    const double perFactor = pin.scale.unityVolts / 10.0;
    port.minimum = low / perFactor;
    port.maximum = high / perFactor;
}

// A delay time reads in milliseconds through the time mode held; its range
// reaches the longest line, which wraps what lies beyond.
void setModeTime(PortSpec& port, const PinDescription& pin, const ValueContext& context)
{
    port.reading = Reading::Scale;
    port.unit = "ms";
    // Port values are milliseconds: 0.25 s / 0.001 = 250.
    port.perPortUnit = 0.001;
    const auto [low, high] = sampleRange(pin);
    port.minimum = std::max(0.0, scaleOfSample(pin, low, context) / port.perPortUnit);
    port.maximum = scaleOfSample(pin, high, context) / port.perPortUnit;
    // The maximum reaches at least the longest wrapping line. Example: 0.2 s raises it to 200 ms.
    if (const auto longest = longestWrap(pin))
        port.maximum = std::max(port.maximum, *longest / port.perPortUnit);
}

void setOwnOrSample(PortSpec& port, const PinDescription& pin, const Lv2PortLook* look)
{
    const auto [low, high] = sampleRange(pin);
    // Volts are the sample times 10, so a sample range of -1 to 1 reads -10 to 10.
    if (look && look->inVolts)
    {
        port.reading = Reading::Volts;
        port.minimum = low * 10.0, port.maximum = high * 10.0;
        return;
    }
    port.reading = hasOwnUnit(pin) ? Reading::OwnUnit : Reading::Sample;
    port.unit = hasOwnUnit(pin) ? pin.unit : "";
    // The empty context suffices here because neither the Sample nor the OwnUnit branch of
    // sampleToPort reads it.
    port.minimum = sampleToPort(port, pin, low, {});
    port.maximum = sampleToPort(port, pin, high, {});
    // Only a Hz port with a positive minimum is marked logarithmic.
    port.logarithmic = port.unit == "Hz" && port.minimum > 0;
}

void describeSetting(PortSpec& port, const PinDescription& pin, const Lv2PortLook* look,
                     const ValueContext& context)
{
    // An inVolts look forces the plain branch, whatever the pin's scale kind is.
    switch (look && look->inVolts ? PinScale::Kind::None : pin.scale.kind)
    {
    case PinScale::Kind::Exponential:
        setExponential(port, pin, context);
        break;
    case PinScale::Kind::Gain:
        setGain(port, pin, context);
        break;
    case PinScale::Kind::ModeTime:
        setModeTime(port, pin, context);
        break;
    case PinScale::Kind::None:
        setOwnOrSample(port, pin, look);
        break;
    }
    // The default goes through the same reading as the range. A silent-at-minimum gain is then
    // raised to the floor, so the default cannot sit below it.
    port.defaultValue = sampleToPort(port, pin, pin.defaultNumber(), context);
    if (port.silentAtMinimum)
        port.defaultValue = std::max(port.defaultValue, port.minimum);
}

std::pair<double, double> chosenControlRange(const PinDescription& pin)
{
    // With no range, the range spans the lowest to highest label key, since the map is sorted.
    // Otherwise an int pin gets 0 to 127, and float and bool pins get 0 to 1.
    if (pin.range)
        return *pin.range;
    if (!pin.labels.empty())
        return {pin.labels.begin()->first, pin.labels.rbegin()->first};
    if (pin.type == PinType::Int)
        return {0.0, 127.0}; // MIDI numbers, the common case among int pins
    return {0.0, 1.0};       // float pins are levels and triggers
}

void describeControl(PortSpec& port, const PinDescription& pin)
{
    port.defaultValue = pin.defaultNumber();
    port.integer = pin.type == PinType::Int;
    port.toggled = pin.type == PinType::Bool;
    port.labels = pin.labels;
    std::tie(port.minimum, port.maximum) = chosenControlRange(pin);
}

// Audio ports carry the module's samples, but for a pin with a linear unit,
// whose port carries that unit.
void describeAudio(PortSpec& port, const PinDescription& pin)
{
    port.reading = hasOwnUnit(pin) ? Reading::OwnUnit : Reading::Sample;
    port.unit = hasOwnUnit(pin) ? pin.unit : "";
}

// A voltage shown as a plain number says how it reads.
std::string noteOf(const PortSpec& port, const PinDescription& pin, const Lv2PortLook* look)
{
    if (look && !look->note.empty())
        return look->note;
    // This applies to an audio input or control voltage that is not a signal and is shown as a raw
    // sample. Such a port gets the 1.0 = 10 V note, alone or after the pin's own note.
    const bool voltage = pin.type == PinType::Audio && !pin.isSignal &&
                         (pin.isInput || pin.isControlVoltage) && port.reading == Reading::Sample;
    if (!voltage)
        return pin.note;
    return pin.note.empty() ? "1.0 = 10 V" : pin.note + " (on this port 1.0 = 10 V)";
}

PortSpec portOf(const PinDescription& pin, PortKind kind, const Lv2PortLook* look,
                const ValueContext& context)
{
    PortSpec port;
    port.kind = kind;
    port.pin = pin.index;
    // The look's name and symbol win when they are not empty. Otherwise the pin's name is used,
    // and the symbol is made from it as an identifier.
    port.name = look && !look->name.empty() ? look->name : pin.name;
    port.symbol = look && !look->symbol.empty() ? look->symbol : identifierOf(pin.name);
    if (kind == PortKind::SettingIn)
        describeSetting(port, pin, look, context);
    else if (kind == PortKind::AudioIn || kind == PortKind::AudioOut)
        describeAudio(port, pin);
    else if (kind == PortKind::ControlIn || kind == PortKind::ControlOut)
        describeControl(port, pin);
    // The range is widened to take in the default, so a default outside the described range still
    // lies within the port's bounds.
    if (kind == PortKind::SettingIn || kind == PortKind::ControlIn || kind == PortKind::ControlOut)
    {
        port.minimum = std::min(port.minimum, port.defaultValue);
        port.maximum = std::max(port.maximum, port.defaultValue);
    }
    port.note = noteOf(port, pin, look);
    return port;
}

PortSpec trimPort(double defaultDb)
{
    PortSpec port;
    port.kind = PortKind::TrimIn;
    port.symbol = "trim";
    port.name = "Output Trim";
    port.unit = "dB";
    port.minimum = kTrimLowDb, port.maximum = kTrimHighDb;
    port.defaultValue = defaultDb;
    char text[200];
    std::snprintf(text, sizeof text,
                  "gain on the output: the default, %.1f dB, undoes the cabinet's passband gain "
                  "so that it sounds about as loud as what comes in; 0 dB gives the cabinet's own "
                  "output",
                  defaultDb);
    port.note = text;
    return port;
}

} // namespace

void mapPorts(PluginEntry& plugin, const Lv2Variant* variant)
{
    // A static empty list lets leaveOut be a reference in both cases.
    static const std::vector<std::string> none;
    const auto& leaveOut = variant ? variant->leaveOut : none;
    const ModuleDescription& module = *plugin.modules.front();
    // Rate 0: the host's rate is not known while the catalog is built.
    const ValueContext context = pluginContext(plugin, module, 0.0);
    std::set<std::string> symbols;
    for (const auto& pin : module.pins)
    {
        const Lv2PortLook* look = lookOf(module, variant, pin);
        const auto kind = kindOf(pin, look);
        if (!kind || holds(plugin, pin.name) ||
            std::find(leaveOut.begin(), leaveOut.end(), pin.name) != leaveOut.end())
            continue;
        PortSpec port = portOf(pin, *kind, look, context);
        // On a clash, the pin index is appended to the symbol. The second insert records the
        // suffixed symbol for later checks.
        if (!symbols.insert(port.symbol).second)
            port.symbol += "_" + std::to_string(pin.index);
        symbols.insert(port.symbol);
        // Each port's index is its position, so plugin.ports stays in LV2 index order.
        port.index = static_cast<uint32_t>(plugin.ports.size());
        plugin.ports.push_back(std::move(port));
    }
    // A trim is added only when the module is made for a rate and has a nonzero passband gain. It
    // comes last and keeps pin -1.
    if (module.madeForRate > 0 && module.passbandGainDb != 0)
    {
        plugin.ports.push_back(trimPort(plugin.trimDefaultDb));
        plugin.ports.back().index = static_cast<uint32_t>(plugin.ports.size() - 1);
    }
}

double portToSample(const PortSpec& port, const PinDescription& pin, float value,
                    const ValueContext& context)
{
    if (port.kind != PortKind::SettingIn)
        return value;
    // A value equal to the default, after both are cast to float, returns the description's
    // default directly. This skips the clamp and the conversion, so the default does not drift
    // through float rounding.
    if (value == static_cast<float>(port.defaultValue))
        return pin.defaultNumber();
    const double v = std::clamp<double>(value, port.minimum, port.maximum);
    switch (port.reading)
    {
    case Reading::Sample:
        return v;
    case Reading::Volts:
        return v / 10.0;
    case Reading::OwnUnit:
        return sampleFromUnit(pin, v * port.perPortUnit);
    case Reading::Scale:
        // With a floor, any value at or below the minimum means silence, sample 0.
        if (port.silentAtMinimum && v <= port.minimum)
            return 0.0;
        return sampleOnScale(pin, v * port.perPortUnit, context);
    case Reading::GainFactor:
        // Example: with unityVolts 5, a port value of 1 gives a sample of 0.5, and 2 gives 1.0.
        return v * pin.scale.unityVolts / 10.0;
    }
    return v;
}

double sampleToPort(const PortSpec& port, const PinDescription& pin, double sample,
                    const ValueContext& context)
{
    switch (port.reading)
    {
    case Reading::Sample:
        return sample;
    case Reading::Volts:
        return sample * 10.0;
    case Reading::OwnUnit:
        return sampleInUnit(pin, sample) / port.perPortUnit;
    case Reading::Scale:
        return scaleOfSample(pin, sample, context) / port.perPortUnit;
    case Reading::GainFactor:
        return sample * 10.0 / pin.scale.unityVolts;
    }
    return sample;
}

double audioSamplePerValue(const PortSpec& port, const PinDescription& pin)
{
    // The sample for one port unit. copyInputs multiplies audio inputs by it and copyOutputs
    // divides by it, so a plain port passes samples through unchanged.
    return port.reading == Reading::OwnUnit ? sampleFromUnit(pin, 1.0) : 1.0;
}

} // namespace qv::lv2
