// How modules appear as LV2 plug-ins and their pins as ports. The bundle's
// data files and the wrapper that runs the modules both take their plug-ins
// and ports from here, so the two always agree on indices and values.
//
// Made for hosts without CV ports (most DAWs): every pin that carries a
// signal is an audio port, sound, gates, envelopes, pitches and a
// converter's input alike; a setting carried as a voltage becomes a control
// port in the unit people read (seconds, hertz, decibels); control pins
// become control ports; MIDI pins become atom sequences; text and GUI pins
// stay out. One scale for every voltage a port shows as a plain number:
// the sample value, 1.0 = 10 V, on audio and control ports alike.
//
// Pure functions of the descriptions: any thread.
#pragma once

#include "descriptions.h"
#include "pin_values.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::lv2
{

enum class PortKind
{
    AudioIn,   // a signal input: streams sample by sample
    AudioOut,  // sound or a control voltage out
    SettingIn, // an audio input that carries a setting, shown in a unit
    ControlIn, // an int, float or bool input pin
    ControlOut,
    MidiIn, // atom sequence of MIDI events
    MidiOut,
    TrimIn, // no pin: a gain in dB on every audio output (the cabinets)
};

// How a port's number reaches the module's sample value.
enum class Reading
{
    Sample,     // the sample value itself (1.0 = 10 V)
    Volts,      // volts, for a setting whose volts are its value (a Q)
    OwnUnit,    // the pin's linear unit (1 V per Hz, per dB...)
    Scale,      // the unit of the pin's scale, through its curve
    GainFactor, // a signed gain: 1 is unity (the pin's scale's unity volts)
};

struct PortSpec
{
    PortKind kind = PortKind::AudioIn;
    uint32_t index = 0; // the LV2 port index
    int32_t pin = -1;   // the module's pin index; -1 for the trim
    std::string symbol; // a C identifier, unique within the plugin
    std::string name;
    Reading reading = Reading::Sample;
    // The port's unit: "Hz", "dB", "s", "ms", "coef" or "" (a plain number).
    std::string unit;
    double perPortUnit = 1.0; // of the reading's unit in one of the port's (ms: 0.001 s)
    bool logarithmic = false;
    bool silentAtMinimum = false; // a gain in dB whose lowest value means silence
    // Control ports: in the port's unit.
    double minimum = 0, maximum = 1, defaultValue = 0;
    bool integer = false;
    bool toggled = false;
    std::map<int32_t, std::string> labels;
    std::string note; // what the port means, for people
};

// One plug-in of the bundle: a module (or a family of modules made for one
// rate each, of which the one made for the host's rate runs) with a choice
// of its ports.
struct PluginEntry
{
    std::string uri;
    std::string stem; // its data file's name without ".ttl"
    std::string name; // for people: "QV Biquad Filter"
    std::string comment;
    const PackDescription* pack = nullptr;
    std::vector<const ModuleDescription*> modules; // one, or one per rate
    std::vector<PortSpec> ports;                   // in LV2 index order
    // Inputs that have no port but a fixed value (pin, value as typed).
    std::vector<std::pair<std::string, std::string>> held;
    double trimDefaultDb = 0; // when a port has kind TrimIn
};

// Every plug-in of the bundle, in a stable order. The specs point into packs,
// which must outlive them. Throws Error for a description the bundle cannot
// show (a preset or a held value that does not parse).
std::vector<PluginEntry> pluginCatalog(const std::vector<PackDescription>& packs);

// The plug-in's ports from its first module's pins, but for those the
// variant leaves out and those the plug-in holds, and a trim for a cabinet.
void mapPorts(PluginEntry& plugin, const Lv2Variant* variant);

// Whether the plug-in holds the input at a value (it then has no port).
bool holds(const PluginEntry& plugin, const std::string& pin);

// The plug-in's module for a sample rate: the one made for that rate in a
// family, else its only module; null when a family has none for the rate.
const ModuleDescription* moduleForRate(const PluginEntry& plugin, double rate);

// What a value typed for a module's input may depend on inside the plug-in:
// the held inputs and the rate (0: not known).
ValueContext pluginContext(const PluginEntry& plugin, const ModuleDescription& module, double rate);

// A control port's number (clamped to its range) as the sample value the
// module receives, and a sample value as the port's number. Values at the
// port's default map to the description's default exactly. Any thread;
// allocates nothing.
double portToSample(const PortSpec& port, const PinDescription& pin, float value,
                    const ValueContext& context);
double sampleToPort(const PortSpec& port, const PinDescription& pin, double sample,
                    const ValueContext& context);

// An audio port's sample value per port value (1 but for a pin with a linear
// unit, whose port carries that unit: a frequency in Hz).
double audioSamplePerValue(const PortSpec& port, const PinDescription& pin);

// A preset's values by port symbol, in the ports' units. Settings of pins
// the plug-in shows no port for are left out. Throws Error naming the value.
std::vector<std::pair<std::string, double>> presetValues(const PluginEntry& plugin,
                                                         const Lv2Preset& preset);

// A preset's URI.
std::string presetUri(const PluginEntry& plugin, const Lv2Preset& preset);

} // namespace qv::lv2
