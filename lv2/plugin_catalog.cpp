// The bundle's plug-ins: one per module, one per variant a module's
// description names, one per family of modules made for one rate each; and
// their presets.
#include "port_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qv::lv2
{

namespace
{

constexpr const char* kUriBase = "urn:qv-modules:";

// Every character other than a letter, a digit or '-' becomes '_'. For example, "a b.c" gives
// "a_b_c".
std::string stemOf(const std::string& text)
{
    std::string stem = text;
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    return stem;
}

PluginEntry pluginOf(const PackDescription& pack, const ModuleDescription& module,
                     const Lv2Variant* variant)
{
    PluginEntry plugin;
    // The variant's suffix goes into the stem, so each variant of one module gets its own URI.
    plugin.stem = stemOf(module.id + (variant ? variant->uriSuffix : ""));
    plugin.uri = kUriBase + plugin.stem;
    plugin.name = "QV " + (variant ? variant->title : module.title);
    plugin.comment = module.summary + " (" + module.id + ")";
    plugin.pack = &pack;
    plugin.modules = {&module};
    plugin.held = module.lv2.hold;
    // The trim default cancels the module's passband gain: a gain of 6 dB starts the trim at -6
    // dB.
    plugin.trimDefaultDb = -module.passbandGainDb;
    mapPorts(plugin, variant);
    return plugin;
}

// One plug-in for a model made for several rates: it runs the module made
// for the host's rate. Its trim's default is that of the 48 kHz table, the
// rate DAWs start with.
PluginEntry familyPlugin(const PackDescription& pack, std::vector<const ModuleDescription*> modules)
{
    // After sorting, the front module has the lowest rate, and the family name and identifier are
    // taken from it.
    std::sort(modules.begin(), modules.end(),
              [](const auto* a, const auto* b) { return a->madeForRate < b->madeForRate; });
    PluginEntry plugin;
    // The family's identifier: its modules' without the rate ("SE QVCMV").
    const std::string& family = modules.front()->family;
    std::string id = modules.front()->id;
    // Trailing digits are stripped, so an id ending in a rate such as "...48" loses them.
    while (!id.empty() && std::isdigit(static_cast<unsigned char>(id.back())))
        id.pop_back();
    plugin.stem = stemOf(id);
    plugin.uri = kUriBase + plugin.stem;
    plugin.name = "QV " + family;
    std::string rates;
    for (const auto* m : modules)
    {
        char text[32];
        // %g keeps the rates short: 44100 prints as 44.1 and 48000 as 48.
        std::snprintf(text, sizeof text, "%g", m->madeForRate / 1000.0);
        rates += (rates.empty() ? "" : ", ") + std::string(text);
        // A module sets the default whenever the default is 0, and the 48 kHz module always does.
        // With tables for 44.1, 48 and 96 kHz, the 48 kHz value therefore wins, unless it is 0, in
        // which case the 96 kHz one replaces it.
        if (m->madeForRate == 48000.0 || plugin.trimDefaultDb == 0)
            plugin.trimDefaultDb = -m->passbandGainDb;
    }
    plugin.comment = family + ": runs the table made for the session's rate (" + rates +
                     " kHz) and refuses other rates.";
    plugin.pack = &pack;
    plugin.modules = modules;
    mapPorts(plugin, nullptr);
    return plugin;
}

void addModule(std::vector<PluginEntry>& catalog, const PackDescription& pack,
               const ModuleDescription& module)
{
    // A module without variants yields one plug-in. A module with variants yields one per variant
    // and no plain plug-in.
    if (module.lv2.variants.empty())
        catalog.push_back(pluginOf(pack, module, nullptr));
    for (const auto& variant : module.lv2.variants)
        catalog.push_back(pluginOf(pack, module, &variant));
}

} // namespace

bool holds(const PluginEntry& plugin, const std::string& pin)
{
    return std::any_of(plugin.held.begin(), plugin.held.end(),
                       [&](const auto& h) { return h.first == pin; });
}

std::vector<PluginEntry> pluginCatalog(const std::vector<PackDescription>& packs)
{
    std::vector<PluginEntry> catalog;
    for (const auto& pack : packs)
    {
        std::map<std::string, std::vector<const ModuleDescription*>> families;
        for (const auto& module : pack.modules)
        {
            // A module without DSP gets no plug-in and joins no family.
            if (!module.hasDsp)
                continue;
            addModule(catalog, pack, module);
            // A family member keeps its own plug-in and is also part of the family plug-in built
            // below.
            if (!module.family.empty())
                families[module.family].push_back(&module);
        }
        for (const auto& [family, modules] : families)
            catalog.push_back(familyPlugin(pack, modules));
    }
    // Entries that mapPorts left without ports are removed here, after the families were formed,
    // so a family entry can be removed too.
    std::erase_if(catalog, [](const PluginEntry& p) { return p.ports.empty(); });
    for (const auto& plugin : catalog)
        for (const auto& preset : plugin.modules.front()->lv2.presets)
            presetValues(plugin, preset); // a preset that does not parse stops here
    return catalog;
}

const ModuleDescription* moduleForRate(const PluginEntry& plugin, double rate)
{
    // A single-module plug-in runs at any rate. A family needs a module made for exactly that
    // rate; otherwise the result is null and pickModule throws.
    if (plugin.modules.size() == 1)
        return plugin.modules.front();
    for (const auto* module : plugin.modules)
        if (module->madeForRate == rate)
            return module;
    return nullptr;
}

ValueContext pluginContext(const PluginEntry& plugin, const ModuleDescription& module, double rate)
{
    return valueContext(module, plugin.held, rate);
}
std::vector<std::pair<std::string, double>> presetValues(const PluginEntry& plugin,
                                                         const Lv2Preset& preset)
{
    const ModuleDescription& module = *plugin.modules.front();
    // The held settings come first and the preset's settings after them, so the context sees both.
    // The rate is given as 0.0.
    auto settings = plugin.held;
    settings.insert(settings.end(), preset.settings.begin(), preset.settings.end());
    const ValueContext context = valueContext(module, settings, 0.0);
    std::vector<std::pair<std::string, double>> values;
    for (const auto& [name, text] : preset.settings)
    {
        const PinDescription& pin = *module.findPin(name);
        const auto port = std::find_if(plugin.ports.begin(), plugin.ports.end(),
                                       [&](const PortSpec& p) { return p.pin == pin.index; });
        // A preset may not set a pin the plug-in holds. A setting whose pin has no port is skipped
        // without error.
        if (holds(plugin, name))
            throw Error(plugin.name + ": preset " + preset.name + " sets " + name +
                        ", which the plug-in holds");
        if (port == plugin.ports.end())
            continue;
        // For ports other than setting inputs, the value is the pin's encoded bytes read back as a
        // number. Setting ports go through sample conversion and are clamped to the port's range.
        if (port->kind != PortKind::SettingIn)
        {
            values.emplace_back(port->symbol, numberOfBytes(pin, encodeControlValue(pin, text)));
            continue;
        }
        const double sample = parseSampleValue(pin, text, context);
        values.emplace_back(port->symbol, std::clamp(sampleToPort(*port, pin, sample, context),
                                                     port->minimum, port->maximum));
    }
    return values;
}

std::string presetUri(const PluginEntry& plugin, const Lv2Preset& preset)
{
    // The preset's URI is the plug-in's URI, then ":preset:", then an identifier made from the
    // preset's name.
    return plugin.uri + ":preset:" + identifierOf(preset.name);
}
} // namespace qv::lv2
