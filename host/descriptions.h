// Module descriptions: what the host knows about each module's pins (names,
// directions, types, defaults, labels). They are data, one JSON file per pack
// in the pack's folder (packs/<Pack>/<Pack>.json), not part of the libraries;
// the build gathers them into one folder.
#pragma once

#include "error.h"

#include <mp/interfaces.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv
{

enum class PinType
{
    Audio,
    Midi,
    Int,
    Float,
    Bool,
    Text,
};

const char* pinTypeName(PinType type);

// How a quantity people think in (a time, a frequency, a gain) maps onto the
// volts of an audio input when that map is not one volt per unit: the curve
// of an envelope time, the octaves of a pitch, the ratio of a gain, or a
// unit chosen by another input of the module. Each pin's map is data in its
// pack's description, so the formula has one home.
struct PinScale
{
    enum class Kind
    {
        None,
        Exponential, // value = atValue x times^((V - atVolts) / perVolts)
        Gain,        // V = unityVolts x 10^(dB / 20); a float input's value likewise
        ModeTime,    // 1 V is 1 s, 1 ms or 1 sample, as the mode input says
    };
    Kind kind = Kind::None;
    std::string unit; // what is typed: "s", "Hz" or "dB"
    double atVolts = 0, atValue = 1, times = 2, perVolts = 1;
    double unityVolts = 10;
    std::string modePin;                   // ModeTime: the int input that picks the unit
    std::map<int32_t, std::string> voltIs; // mode value -> "s", "ms" or "sample"
    int32_t modeDefault = 0;               // the mode input's default

    static PinScale exponential(const std::string& unit, double atVolts, double atValue,
                                double times, double perVolts);
    static PinScale gain(double unityVolts);
};

// Where a module wraps a value it reads on an input around a length that
// another input chooses: the delay network reads a delay modulo its buffer.
struct PinWrap
{
    std::string lengthPin;            // the int input that chooses the length
    std::vector<double> frames;       // frames per value of that input, at low rates
    std::vector<double> doublesAbove; // rates above each of which the frames double
    int32_t lengthDefault = 0;        // the length input's default
};

struct PinDescription
{
    int32_t index = 0;
    std::string name;
    bool isInput = true;
    PinType type = PinType::Audio;
    // Default as text, in the pin's type ("0.5", "true", "Up"...); empty for MIDI.
    std::string defaultValue;
    std::map<int32_t, std::string> labels; // enumerated int pins: value -> label
    std::string note;                      // unit or role, for people
    // The unit a value on an audio pin may be typed in ("Hz", "dB", "s", "V";
    // empty: volts only) and how many volts one of it is: a sample of 1.0 is
    // 10 V, so 1 kHz on a pin of 1 V per Hz is the sample value 100.
    std::string unit;
    double voltsPerUnit = 1.0;
    // An audio input whose every sample matters: sound (what a filter
    // filters), or a gate, trigger or clock whose edges fall between samples;
    // not a setting held as a voltage, such as a pitch, a level or a time.
    bool isSignal = false;
    // An audio output that carries a control voltage (an envelope, a pitch,
    // a gate), not sound.
    bool isControlVoltage = false;
    // The values a person may set, in the pin's unit (volts when it has
    // none) or, for int and float pins, in the pin's own values; unset when
    // the description names none.
    std::optional<std::pair<double, double>> range;
    // A further unit the value may be typed in, through a curve (audio and
    // float inputs); and where the module wraps the value (audio inputs).
    PinScale scale;
    std::optional<PinWrap> wrap;

    double defaultNumber() const;
};

// How a module appears in LV2 hosts beyond what its pins say: readable port
// names, inputs held at a value and left out, plug-ins that show some of
// its ports, and presets. Every entry is optional.
struct Lv2PortLook
{
    std::string name;     // the port's name, when the pin's is no name for people
    std::string symbol;   // likewise its symbol
    std::string note;     // what the port means in the unit it shows
    bool inVolts = false; // a setting shown in volts, unitless (a Q of 1 V per Q)
    bool asAudio = false; // a setting input fed as a signal (a converter's input)
};

struct Lv2Variant
{
    std::string uriSuffix; // after the module's URI; "" for the module's own
    std::string title;
    std::vector<std::string> leaveOut;        // pins without a port, so never connected
    std::map<std::string, Lv2PortLook> ports; // by pin name, over the module's
};

struct Lv2Preset
{
    std::string name;
    // Pin name -> value as people type it ("35ms", "-6dB", "LowPass").
    std::vector<std::pair<std::string, std::string>> settings;
};

struct Lv2Look
{
    std::map<std::string, Lv2PortLook> ports;              // by pin name
    std::vector<std::pair<std::string, std::string>> hold; // pin -> value, never a port
    std::vector<Lv2Variant> variants;                      // empty: one plug-in with every port
    std::vector<Lv2Preset> presets;
};

// A picture of the module's manual page: the options of a qvhost plot of the
// module (its identifier and the output file are the generator's) and what
// the picture shows.
struct ManualPlot
{
    std::string caption;
    std::vector<std::string> args;
};

// What the module manual says beyond the pins: a few sentences a musician
// reads, its pictures, and one command to try the module with.
struct ManualPage
{
    std::string about;
    std::vector<ManualPlot> plots;
    std::string tryIt;
    // Options of a qvhost render of the module whose event log the page
    // shows: a MIDI module's input and output on a time line, in text.
    std::vector<std::string> timeline;
};

struct ModuleDescription
{
    std::string id;
    // The name people read ("Biquad Filter"); the id when the description
    // gives none.
    std::string title;
    // Modules made for one rate each that are one model (the cabinets): the
    // model's name, the same for each of its rates; else empty.
    std::string family;
    Lv2Look lv2;
    // Further names findModule accepts; an older-interface library knows its
    // module by these texts rather than by the friendly id.
    std::vector<std::string> aliases;
    std::string summary;
    std::vector<PinDescription> pins;    // DSP pins in index order, 0 .. n-1
    std::vector<PinDescription> guiPins; // GUI pins in index order, if it has a GUI side
    bool hasDsp = true;                  // false: the module exists only on the GUI side
    // A module made for one sample rate (the cabinets): that rate, else 0.
    double madeForRate = 0;
    // A fixed filter's gain at the top of its passband, in dB, and where that
    // lies; 0 Hz when the description gives none.
    double passbandGainDb = 0;
    double passbandPeakHz = 0;
    // Inputs whose values may make the output grow without bound by design
    // (a feedback gain above 1): a validator checks for finite output only
    // while these are held within their ranges. Keys are pin names, or the
    // start of several pins' names; values are [low, high] sample values.
    std::map<std::string, std::pair<double, double>> finiteWithin;
    std::string finiteWithinReason; // why, for people
    // Checks of a validator that do not apply by design, with the reason:
    // check name -> why.
    std::map<std::string, std::string> validationExemptions;
    // Faults a validator found that are not fixed yet: check name -> what.
    // The check still runs; its failure is reported as known.
    std::map<std::string, std::string> knownFaults;
    ManualPage manual;

    const PinDescription* findPin(const std::string& name) const;
};

// By name, or by index when no pin has that name (some names are long).
// Throws Error listing the module's pins.
const PinDescription& findPinByNameOrIndex(const ModuleDescription& module,
                                           const std::string& name);

// The binary interface a pack's library speaks.
enum class ModuleInterface
{
    Current, // factory, interfaces, reference counting
    Legacy,  // numbered opcodes through one dispatcher and one host callback
};

struct PackDescription
{
    std::string pack;
    std::string library; // file name without the platform's extension
    // Where LV2 hosts list the pack's modules, by what the pack does: a
    // plugin class of LV2's core ("FilterPlugin"); empty for a utility.
    std::string lv2Class;
    std::vector<ModuleDescription> modules;
    // Known before the library is loaded, so that a host can plan how it
    // connects the modules (an older-interface module asks what is connected).
    ModuleInterface interfaceKind = ModuleInterface::Current;

    // The library's file name on this platform ("ScaleMappers.so").
    std::string libraryFileName() const;
};

// Reads one pack file; throws Error naming the file and the fault.
PackDescription loadPackDescription(const std::string& path);
// The same for a pack file's text; path is named in errors.
PackDescription parsePackDescription(const std::string& text, const std::string& path);

// Every *.json in dir, sorted by pack name.
std::vector<PackDescription> loadDescriptions(const std::string& dir);

// The module (by id or alias) and its pack, or nullopt.
struct FoundModule
{
    const PackDescription* pack;
    const ModuleDescription* module;
};
std::optional<FoundModule> findModule(const std::vector<PackDescription>& packs,
                                      const std::string& id);

// A C identifier for a module's or a pin's name, the one rule by which LV2
// port symbols and the generated pin headers name things: each run of other
// characters than letters and digits becomes one '_' (none at either end), and
// a leading digit gets a "p" ("1: Feed Level +/-10" -> "p1_Feed_Level_10").
std::string identifierOf(const std::string& name);

} // namespace qv
