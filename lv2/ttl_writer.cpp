/*
 * Turns the plug-in catalogue into LV2 Turtle text. writeManifest, writePlugin and writePresets
 * each stream statements into an ostream the caller opens, using full IRIs built from the LV2
 * header macros; no prefixes are declared. Helpers in the anonymous namespace format IRIs, escaped
 * string literals and numbers, and map port kinds and unit names to LV2 classes. Preset subjects
 * come from presetUri in both the manifest and presets.ttl, so the two files name the same
 * resources. The manifest points each plug-in to "<stem>.ttl" and each preset to presets.ttl, as
 * relative IRIs resolved against the bundle directory.
 */
#include "ttl_writer.h"

#include "error.h"
#include "port_map.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <cstdio>

namespace qv::lv2
{

namespace
{

// Vocabularies outside LV2.
constexpr const char* kRdfType = "a";
constexpr const char* kRdfValue = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>";
constexpr const char* kRdfsLabel = "<http://www.w3.org/2000/01/rdf-schema#label>";
constexpr const char* kRdfsComment = "<http://www.w3.org/2000/01/rdf-schema#comment>";
constexpr const char* kRdfsSeeAlso = "<http://www.w3.org/2000/01/rdf-schema#seeAlso>";
constexpr const char* kDoapName = "<http://usefulinc.com/ns/doap#name>";
constexpr const char* kDoapLicense = "<http://usefulinc.com/ns/doap#license>";
constexpr const char* kDoapMaintainer = "<http://usefulinc.com/ns/doap#maintainer>";
constexpr const char* kFoafName = "<http://xmlns.com/foaf/0.1/name>";
// The licence every plug-in file states.
constexpr const char* kLicence = "<https://spdx.org/licenses/MIT>";
constexpr const char* kMaintainer = "The QV modules developers";

// Wraps a full URI in angle brackets; the URI itself is neither checked nor escaped.
std::string iri(const char* uri)
{
    return std::string("<") + uri + ">";
}

// Builds a double-quoted Turtle string. A quote or backslash gets a leading backslash and a
// newline becomes \n, so a"b gives "a\"b"; other characters pass through as they are.
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
        {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// In integer mode the cast truncates toward zero, so 2.7 gives "2". Otherwise %.9g keeps nine
// significant digits, enough to carry a float's value.
std::string number(double value, bool integer)
{
    char text[40];
    if (integer)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    else
        std::snprintf(text, sizeof text, "%.9g", value);
    std::string s = text;
    // A result with no '.', 'e' or 'E' gets ".0", so Turtle reads a decimal and not an integer: 3
    // gives "3.0", while 1e+10 stays as it is.
    if (!integer && s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

// Where hosts list the module: by what its pack does.
std::string pluginClass(const PackDescription& pack)
{
    // An empty lv2Class falls back to UtilityPlugin; otherwise the name is appended to the LV2
    // core prefix, so "FilterPlugin" names lv2core#FilterPlugin.
    const std::string uri =
        pack.lv2Class.empty() ? LV2_CORE__UtilityPlugin : LV2_CORE_PREFIX + pack.lv2Class;
    return iri(uri.c_str());
}

// "1.2.0" -> 2 and 0: LV2 keeps a minor and a micro version.
std::pair<int, int> minorAndMicro(const std::string& version)
{
    int major = 0, minor = 0, micro = 0;
    // All three numbers must parse: "1.2" throws, while trailing text such as "1.2.0-rc" is
    // ignored. The major number is read but not used.
    if (std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &micro) != 3)
        throw Error("version \"" + version + "\" is not MAJOR.MINOR.MICRO");
    return {minor, micro};
}

// "" is a plain number: no unit.
std::string unitOf(const std::string& unit)
{
    // Names must match exactly and are case-sensitive. Any other string, "" included, yields "",
    // and writePort then leaves out units:unit.
    if (unit == "Hz")
        return iri(LV2_UNITS__hz);
    if (unit == "dB")
        return iri(LV2_UNITS__db);
    if (unit == "s")
        return iri(LV2_UNITS__s);
    if (unit == "ms")
        return iri(LV2_UNITS__ms);
    if (unit == "coef")
        return iri(LV2_UNITS__coef);
    return "";
}

// Each port gets the input or output class plus a data class. Settings, controls and trims all
// become control inputs, and MIDI ports become atom ports.
std::string portClasses(PortKind kind)
{
    const std::string in = iri(LV2_CORE__InputPort), out = iri(LV2_CORE__OutputPort);
    switch (kind)
    {
    case PortKind::AudioIn:
        return in + ", " + iri(LV2_CORE__AudioPort);
    case PortKind::AudioOut:
        return out + ", " + iri(LV2_CORE__AudioPort);
    case PortKind::SettingIn:
    case PortKind::ControlIn:
    case PortKind::TrimIn:
        return in + ", " + iri(LV2_CORE__ControlPort);
    case PortKind::ControlOut:
        return out + ", " + iri(LV2_CORE__ControlPort);
    case PortKind::MidiIn:
        return in + ", " + iri(LV2_ATOM__AtomPort);
    case PortKind::MidiOut:
        return out + ", " + iri(LV2_ATOM__AtomPort);
    }
    // Reached only for a value outside the enumerators, which then gets the input class alone.
    return in;
}

// Ports of these kinds are the ones that carry a default, a minimum and a maximum.
bool isControl(PortKind kind)
{
    return kind == PortKind::SettingIn || kind == PortKind::ControlIn ||
           kind == PortKind::ControlOut || kind == PortKind::TrimIn;
}

void writeControlValues(std::ostream& out, const PortSpec& port)
{
    // Integer and toggled ports write their values without a fraction, so a default of 1.0 gives
    // "1"; other ports write decimals.
    const bool whole = port.integer || port.toggled;
    out << " ;\n    " << iri(LV2_CORE__default) << " " << number(port.defaultValue, whole)
        << " ;\n    " << iri(LV2_CORE__minimum) << " " << number(port.minimum, whole) << " ;\n    "
        << iri(LV2_CORE__maximum) << " " << number(port.maximum, whole);
    if (port.logarithmic)
        out << " ;\n    " << iri(LV2_CORE__portProperty) << " " << iri(LV2_PORT_PROPS__logarithmic);
    if (port.integer)
        out << " ;\n    " << iri(LV2_CORE__portProperty) << " " << iri(LV2_CORE__integer);
    if (port.toggled)
        out << " ;\n    " << iri(LV2_CORE__portProperty) << " " << iri(LV2_CORE__toggled);
    // Any label makes the port an enumeration. Each label becomes a scale point whose value is
    // streamed directly, not through number().
    if (!port.labels.empty())
        out << " ;\n    " << iri(LV2_CORE__portProperty) << " " << iri(LV2_CORE__enumeration);
    for (const auto& [value, label] : port.labels)
        out << " ;\n    " << iri(LV2_CORE__scalePoint) << " [ " << kRdfsLabel << " "
            << literal(label) << " ; " << kRdfValue << " " << value << " ]";
}

void writePort(std::ostream& out, const PortSpec& port, bool first)
{
    // Every port but the first is preceded by " ,\n", so together they form one list after
    // lv2:port. writePlugin marks as first the port with index 0, so the list is well formed only
    // when that port comes first and no other port has index 0.
    out << (first ? "" : " ,\n") << "  [ " << kRdfType << " " << portClasses(port.kind)
        << " ;\n    " << iri(LV2_CORE__index) << " " << port.index << " ;\n    "
        << iri(LV2_CORE__symbol) << " " << literal(port.symbol) << " ;\n    " << iri(LV2_CORE__name)
        << " " << literal(port.name);
    if (!port.note.empty())
        out << " ;\n    " << kRdfsComment << " " << literal(port.note);
    // MIDI ports carry atom sequences that hold MIDI events.
    if (port.kind == PortKind::MidiIn || port.kind == PortKind::MidiOut)
        out << " ;\n    " << iri(LV2_ATOM__bufferType) << " " << iri(LV2_ATOM__Sequence)
            << " ;\n    " << iri(LV2_ATOM__supports) << " " << iri(LV2_MIDI__MidiEvent);
    if (!unitOf(port.unit).empty())
        out << " ;\n    " << iri(LV2_UNITS__unit) << " " << unitOf(port.unit);
    if (isControl(port.kind))
        writeControlValues(out, port);
    // Closes the port's blank node; writePlugin adds the statement's final " .".
    out << " ]";
}

// True when any port is a MIDI input or output; this decides whether the URID map is required or
// optional.
bool hasMidi(const std::vector<PortSpec>& ports)
{
    for (const auto& port : ports)
        if (port.kind == PortKind::MidiIn || port.kind == PortKind::MidiOut)
            return true;
    return false;
}

} // namespace

void writeManifest(std::ostream& out, const std::vector<PluginEntry>& plugins,
                   const BundleFacts& facts)
{
    for (const auto& plugin : plugins)
    {
        // The binary and the data file are named relative to the bundle.
        out << "<" << plugin.uri << "> " << kRdfType << " " << iri(LV2_CORE__Plugin) << " ;\n  "
            << iri(LV2_CORE__binary) << " <" << facts.binary << "> ;\n  " << kRdfsSeeAlso << " <"
            << plugin.stem << ".ttl> .\n\n";
        // Presets are read from the first module of the entry, so each entry needs at least one
        // module.
        for (const auto& preset : plugin.modules.front()->lv2.presets)
            out << "<" << presetUri(plugin, preset) << "> " << kRdfType << " "
                << iri(LV2_PRESETS__Preset) << " ;\n  " << iri(LV2_CORE__appliesTo) << " <"
                << plugin.uri << "> ;\n  " << kRdfsSeeAlso << " <presets.ttl> .\n\n";
    }
}

void writePlugin(std::ostream& out, const PluginEntry& plugin, const BundleFacts& facts)
{
    const auto& ports = plugin.ports;
    // Parsed for each plug-in, so a malformed version throws before any text goes into this
    // plug-in's file.
    const auto [minor, micro] = minorAndMicro(facts.version);
    // The URID map is needed only to read and write MIDI events.
    const char* mapNeed = hasMidi(ports) ? LV2_CORE__requiredFeature : LV2_CORE__optionalFeature;
    // Only the class, names, version numbers and the map requirement differ between plug-ins; the
    // other features and options are the same for all. The statement stays open after lv2:port so
    // that the port list follows.
    out << "<" << plugin.uri << "> " << kRdfType << " " << iri(LV2_CORE__Plugin) << ", "
        << pluginClass(*plugin.pack) << " ;\n  " << kDoapName << " " << literal(plugin.name)
        << " ;\n  " << kRdfsComment << " " << literal(plugin.comment) << " ;\n  " << kDoapLicense
        << " " << kLicence << " ;\n  " << kDoapMaintainer << " [ " << kFoafName << " "
        << literal(kMaintainer) << " ] ;\n  " << iri(LV2_CORE__minorVersion) << " " << minor
        << " ;\n  " << iri(LV2_CORE__microVersion) << " " << micro << " ;\n  " << iri(mapNeed)
        << " " << iri(LV2_URID__map) << " ;\n  " << iri(LV2_CORE__optionalFeature) << " "
        << iri(LV2_OPTIONS__options) << ", " << iri(LV2_BUF_SIZE__boundedBlockLength) << ", "
        << iri(LV2_CORE__hardRTCapable) << " ;\n  " << iri(LV2_OPTIONS__supportedOption) << " "
        << iri(LV2_BUF_SIZE__maxBlockLength) << ", " << iri(LV2_BUF_SIZE__nominalBlockLength)
        << " ;\n  " << iri(LV2_CORE__port) << "\n";
    // Ports are written in their stored order.
    for (const auto& port : ports)
        writePort(out, port, port.index == 0);
    out << " .\n";
}

void writePresets(std::ostream& out, const std::vector<PluginEntry>& plugins)
{
    // Uses the same presetUri subjects as the manifest and adds each preset's label and port
    // values.
    for (const auto& plugin : plugins)
        for (const auto& preset : plugin.modules.front()->lv2.presets)
        {
            out << "<" << presetUri(plugin, preset) << "> " << kRdfType << " "
                << iri(LV2_PRESETS__Preset) << " ;\n  " << iri(LV2_CORE__appliesTo) << " <"
                << plugin.uri << "> ;\n  " << kRdfsLabel << " " << literal(preset.name);
            // Values are keyed by port symbol and always written as decimals, so 1 gives "1.0".
            for (const auto& [symbol, value] : presetValues(plugin, preset))
                out << " ;\n  " << iri(LV2_CORE__port) << " [ " << iri(LV2_CORE__symbol) << " "
                    << literal(symbol) << " ; " << iri(LV2_PRESETS__value) << " "
                    << number(value, false) << " ]";
            out << " .\n\n";
        }
}

} // namespace qv::lv2
