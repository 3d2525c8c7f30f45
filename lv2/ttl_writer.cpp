#include "ttl_writer.h"

#include "port_map.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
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

std::string iri(const char* uri)
{
    return std::string("<") + uri + ">";
}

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

std::string number(double value, bool integer)
{
    char text[40];
    if (integer)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    else
        std::snprintf(text, sizeof text, "%.9g", value);
    std::string s = text;
    if (!integer && s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

// Where hosts list the module: by what its pack does.
std::string pluginClass(const PackDescription& pack)
{
    const std::string uri =
        pack.lv2Class.empty() ? LV2_CORE__UtilityPlugin : LV2_CORE_PREFIX + pack.lv2Class;
    return iri(uri.c_str());
}

std::string unitOf(const std::string& unit)
{
    if (unit == "Hz")
        return iri(LV2_UNITS__hz);
    if (unit == "dB")
        return iri(LV2_UNITS__db);
    if (unit == "s")
        return iri(LV2_UNITS__s);
    return "[ a " + iri(LV2_UNITS__Unit) + " ; " + kRdfsLabel + " \"volt\" ; " +
           iri(LV2_UNITS__symbol) + " \"V\" ; " + iri(LV2_UNITS__render) + " \"%f V\" ]";
}

std::string portClasses(PortKind kind)
{
    const std::string in = iri(LV2_CORE__InputPort), out = iri(LV2_CORE__OutputPort);
    switch (kind)
    {
    case PortKind::AudioIn:
        return in + ", " + iri(LV2_CORE__AudioPort);
    case PortKind::AudioOut:
        return out + ", " + iri(LV2_CORE__AudioPort);
    case PortKind::CvOut:
        return out + ", " + iri(LV2_CORE__CVPort);
    case PortKind::SettingIn:
    case PortKind::ControlIn:
        return in + ", " + iri(LV2_CORE__ControlPort);
    case PortKind::ControlOut:
        return out + ", " + iri(LV2_CORE__ControlPort);
    case PortKind::MidiIn:
        return in + ", " + iri(LV2_ATOM__AtomPort);
    case PortKind::MidiOut:
        return out + ", " + iri(LV2_ATOM__AtomPort);
    }
    return in;
}

bool isControl(PortKind kind)
{
    return kind == PortKind::SettingIn || kind == PortKind::ControlIn ||
           kind == PortKind::ControlOut;
}

void writeControlValues(std::ostream& out, const PortSpec& port)
{
    const bool whole = port.integer || port.toggled;
    out << " ;\n    " << iri(LV2_CORE__default) << " " << number(port.defaultValue, whole)
        << " ;\n    " << iri(LV2_CORE__minimum) << " " << number(port.minimum, whole) << " ;\n    "
        << iri(LV2_CORE__maximum) << " " << number(port.maximum, whole);
    if (port.kind == PortKind::SettingIn)
        out << " ;\n    " << iri(LV2_UNITS__unit) << " " << unitOf(port.unit);
    if (port.integer)
        out << " ;\n    " << iri(LV2_CORE__portProperty) << " " << iri(LV2_CORE__integer);
    if (port.toggled)
        out << " ;\n    " << iri(LV2_CORE__portProperty) << " " << iri(LV2_CORE__toggled);
    if (!port.labels.empty())
        out << " ;\n    " << iri(LV2_CORE__portProperty) << " " << iri(LV2_CORE__enumeration);
    for (const auto& [value, label] : port.labels)
        out << " ;\n    " << iri(LV2_CORE__scalePoint) << " [ " << kRdfsLabel << " "
            << literal(label) << " ; " << kRdfValue << " " << value << " ]";
}

void writePort(std::ostream& out, const PortSpec& port, bool first)
{
    out << (first ? "" : " ,\n") << "  [ " << kRdfType << " " << portClasses(port.kind)
        << " ;\n    " << iri(LV2_CORE__index) << " " << port.index << " ;\n    "
        << iri(LV2_CORE__symbol) << " " << literal(port.symbol) << " ;\n    " << iri(LV2_CORE__name)
        << " " << literal(port.name);
    if (!port.note.empty())
        out << " ;\n    " << kRdfsComment << " " << literal(port.note);
    if (port.kind == PortKind::MidiIn || port.kind == PortKind::MidiOut)
        out << " ;\n    " << iri(LV2_ATOM__bufferType) << " " << iri(LV2_ATOM__Sequence)
            << " ;\n    " << iri(LV2_ATOM__supports) << " " << iri(LV2_MIDI__MidiEvent);
    if (isControl(port.kind))
        writeControlValues(out, port);
    out << " ]";
}

bool hasMidi(const std::vector<PortSpec>& ports)
{
    for (const auto& port : ports)
        if (port.kind == PortKind::MidiIn || port.kind == PortKind::MidiOut)
            return true;
    return false;
}

} // namespace

void writeManifest(std::ostream& out, const std::vector<PackDescription>& packs,
                   const std::string& binary)
{
    for (const auto& pack : packs)
        for (const auto& module : pack.modules)
            if (isExported(module))
                out << "<" << pluginUri(module) << "> " << kRdfType << " " << iri(LV2_CORE__Plugin)
                    << " ;\n  " << iri(LV2_CORE__binary) << " <" << binary << "> ;\n  "
                    << kRdfsSeeAlso << " <" << fileStem(module) << ".ttl> .\n\n";
}

void writePlugin(std::ostream& out, const PackDescription& pack, const ModuleDescription& module)
{
    const auto ports = mapPorts(module);
    // The URID map is needed only to read and write MIDI events.
    const char* mapNeed = hasMidi(ports) ? LV2_CORE__requiredFeature : LV2_CORE__optionalFeature;
    out << "<" << pluginUri(module) << "> " << kRdfType << " " << iri(LV2_CORE__Plugin) << ", "
        << pluginClass(pack) << " ;\n  " << kDoapName << " " << literal(module.id) << " ;\n  "
        << kRdfsComment << " " << literal(module.summary) << " ;\n  " << iri(mapNeed) << " "
        << iri(LV2_URID__map) << " ;\n  " << iri(LV2_CORE__optionalFeature) << " "
        << iri(LV2_OPTIONS__options) << ", " << iri(LV2_BUF_SIZE__boundedBlockLength) << ", "
        << iri(LV2_CORE__hardRTCapable) << " ;\n  " << iri(LV2_OPTIONS__supportedOption) << " "
        << iri(LV2_BUF_SIZE__maxBlockLength) << ", " << iri(LV2_BUF_SIZE__nominalBlockLength)
        << " ;\n  " << iri(LV2_CORE__port) << "\n";
    for (const auto& port : ports)
        writePort(out, port, port.index == 0);
    out << " .\n";
}

} // namespace qv::lv2
