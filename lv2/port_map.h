// How a module's pins appear as the ports of an LV2 plugin. The bundle's data
// files and the wrapper that runs the modules both take their ports from
// here, so the two always agree on indices and values.
//
// Sound, gates and clocks stay audio; a setting carried as a voltage becomes
// a control port in the unit people read, since most hosts cannot patch CV;
// control pins become control ports; MIDI pins become atom sequences; text
// and GUI pins stay out. Pure functions of the description: any thread.
#pragma once

#include "descriptions.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::lv2
{

enum class PortKind
{
    AudioIn,    // a signal input: streams sample by sample
    AudioOut,   // sound out
    CvOut,      // a control voltage out (envelope, pitch, gate)
    SettingIn,  // an audio input that carries a setting, shown in the pin's unit
    ControlIn,  // an int, float or bool input pin
    ControlOut, // an int, float or bool output pin
    MidiIn,     // atom sequence of MIDI events
    MidiOut,
};

struct PortSpec
{
    PortKind kind = PortKind::AudioIn;
    uint32_t index = 0; // the LV2 port index
    int32_t pin = 0;    // the module's pin index
    std::string symbol; // a C identifier, unique within the plugin
    std::string name;
    // Control ports: in the port's unit (SettingIn: the pin's unit or volts).
    double minimum = 0, maximum = 1, defaultValue = 0;
    bool integer = false;
    bool toggled = false;
    std::string unit; // SettingIn only: "Hz", "dB", "s" or "V"
    std::map<int32_t, std::string> labels;
    std::string note; // the pin's note, for people
};

// The module's ports in LV2 index order (pin order, skipping what stays out).
std::vector<PortSpec> mapPorts(const ModuleDescription& module);

// Modules with a DSP side and at least one port.
bool isExported(const ModuleDescription& module);

// The plugin's URI; the identifier with every character outside [A-Za-z0-9_-]
// replaced by '_'.
std::string pluginUri(const ModuleDescription& module);
std::string fileStem(const ModuleDescription& module);

// A port value as the sample value the module receives, and back. Values at
// the port's default map to the description's default exactly.
double portToSample(const PortSpec& port, const PinDescription& pin, float value);

} // namespace qv::lv2
