#include "port_map.h"

#include "pin_values.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace qv::lv2
{

namespace
{

constexpr const char* kUriBase = "urn:qv-modules:";

PortKind audioKind(const PinDescription& pin)
{
    if (!pin.isInput)
        return pin.isControlVoltage ? PortKind::CvOut : PortKind::AudioOut;
    return pin.isSignal ? PortKind::AudioIn : PortKind::SettingIn;
}

std::optional<PortKind> kindOf(const PinDescription& pin)
{
    switch (pin.type)
    {
    case PinType::Audio:
        return audioKind(pin);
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

// Where the description gives no range: the usual span of the unit, widened
// to take in the default.
std::pair<double, double> chosenSettingRange(const PinDescription& pin)
{
    if (pin.unit == "Hz")
        return {0.0, 20000.0};
    if (pin.unit == "dB")
        return {-60.0, 24.0};
    if (pin.unit == "s")
        return {0.0, 10.0};
    return {-10.0, 10.0}; // volts: the signal scale's full swing
}

std::pair<double, double> chosenControlRange(const PinDescription& pin)
{
    if (!pin.labels.empty())
        return {pin.labels.begin()->first, pin.labels.rbegin()->first};
    if (pin.type == PinType::Int)
        return {0.0, 127.0}; // MIDI numbers, the common case among int pins
    return {0.0, 1.0};       // float pins are levels and triggers
}

void setRange(PortSpec& port, const PinDescription& pin)
{
    std::pair<double, double> range;
    if (pin.range)
        range = *pin.range;
    else if (port.kind == PortKind::SettingIn)
        range = chosenSettingRange(pin);
    else
        range = chosenControlRange(pin);
    port.minimum = std::min(range.first, port.defaultValue);
    port.maximum = std::max(range.second, port.defaultValue);
}

void describeControl(PortSpec& port, const PinDescription& pin)
{
    if (port.kind == PortKind::SettingIn)
    {
        port.unit = pin.unit.empty() ? "V" : pin.unit;
        port.defaultValue = sampleInUnit(pin, pin.defaultNumber());
    }
    else
    {
        port.defaultValue = pin.defaultNumber();
        port.integer = pin.type == PinType::Int;
        port.toggled = pin.type == PinType::Bool;
        port.labels = pin.labels;
    }
    if (port.kind == PortKind::SettingIn || port.kind == PortKind::ControlIn ||
        port.kind == PortKind::ControlOut)
        setRange(port, pin);
}

} // namespace

std::vector<PortSpec> mapPorts(const ModuleDescription& module)
{
    std::vector<PortSpec> ports;
    if (!module.hasDsp)
        return ports;
    std::set<std::string> symbols;
    for (const auto& pin : module.pins)
    {
        const auto kind = kindOf(pin);
        if (!kind)
            continue;
        PortSpec port;
        port.kind = *kind;
        port.index = static_cast<uint32_t>(ports.size());
        port.pin = pin.index;
        port.name = pin.name;
        port.symbol = identifierOf(pin.name);
        port.note = pin.note;
        if (!symbols.insert(port.symbol).second)
            port.symbol += "_" + std::to_string(pin.index);
        symbols.insert(port.symbol);
        describeControl(port, pin);
        ports.push_back(std::move(port));
    }
    return ports;
}

bool isExported(const ModuleDescription& module)
{
    return !mapPorts(module).empty();
}

std::string fileStem(const ModuleDescription& module)
{
    std::string stem = module.id;
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    return stem;
}

std::string pluginUri(const ModuleDescription& module)
{
    return kUriBase + fileStem(module);
}

double portToSample(const PortSpec& port, const PinDescription& pin, float value)
{
    if (port.kind != PortKind::SettingIn)
        return value;
    if (value == static_cast<float>(port.defaultValue))
        return pin.defaultNumber();
    return sampleFromUnit(pin, value);
}

} // namespace qv::lv2
