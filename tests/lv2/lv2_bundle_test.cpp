// The bundle's data as LV2 hosts read it (through lilv and lv2info, with
// LV2_PATH at the build's lv2 folder), checked against the module descriptions.
#include "descriptions.h"
#include "lv2_test_host.h"
#include "pin_values.h"
#include "port_map.h"
#include "ttl_writer.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace
{

using qv::lv2::PortKind;

// The port class a port of this kind has in a host. No CV ports: hosts such
// as Ardour refuse a plug-in that has one.
const char* expectedClass(PortKind kind)
{
    // Audio kinds map to AudioPort, MIDI kinds to AtomPort, and every other kind, control outputs
    // included, falls to ControlPort.
    switch (kind)
    {
    case PortKind::AudioIn:
    case PortKind::AudioOut:
        return LV2_CORE__AudioPort;
    case PortKind::MidiIn:
    case PortKind::MidiOut:
        return LV2_ATOM__AtomPort;
    default:
        return LV2_CORE__ControlPort;
    }
}

struct World
{
    // Loads every bundle lilv finds on LV2_PATH, so the tests see the bundle as an installed host
    // would; the destructor frees the world and every plug-in and port taken from it.
    World() : world(lilv_world_new()) { lilv_world_load_all(world); }
    ~World() { lilv_world_free(world); }
    // The caller owns the returned node; the tests wrap it in Node so it is freed.
    LilvNode* uri(const std::string& text) const { return lilv_new_uri(world, text.c_str()); }
    LilvWorld* world;
};

using Node = std::unique_ptr<LilvNode, decltype(&lilv_node_free)>;

// Default, minimum and maximum of a control port, as lilv reads them.
void checkControlRange(const LilvPlugin* plugin, const LilvPort* port,
                       const qv::lv2::PortSpec& expected)
{
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max) << expected.name;
    // The tolerance is relative for large defaults and absolute below 1: a default of 450 allows
    // 4.5e-4, one of 0.005 allows 1e-6.
    const double tolerance = 1e-6 * std::max(1.0, std::fabs(expected.defaultValue));
    EXPECT_NEAR(lilv_node_as_float(def), expected.defaultValue, tolerance) << expected.name;
    // Minimum and maximum are only checked to bracket the default, not against the spec's own
    // bounds.
    EXPECT_LE(lilv_node_as_float(min), lilv_node_as_float(def)) << expected.name;
    EXPECT_GE(lilv_node_as_float(max), lilv_node_as_float(def)) << expected.name;
    lilv_node_free(def), lilv_node_free(min), lilv_node_free(max);
}

void checkPort(const World& w, const LilvPlugin* plugin, const qv::lv2::PortSpec& expected)
{
    // Ports are fetched by the spec's index, so the bundle's port order must match the
    // descriptions.
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, expected.index);
    ASSERT_NE(port, nullptr) << expected.name;
    // The name node is new and must be freed; the symbol node belongs to the port and is not.
    Node name(lilv_port_get_name(plugin, port), lilv_node_free);
    EXPECT_EQ(lilv_node_as_string(name.get()), expected.name);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), expected.symbol.c_str());
    Node kind(w.uri(expectedClass(expected.kind)), lilv_node_free);
    Node input(w.uri(LV2_CORE__InputPort), lilv_node_free);
    Node cv(w.uri(LV2_CORE__CVPort), lilv_node_free);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, kind.get())) << expected.name;
    EXPECT_FALSE(lilv_port_is_a(plugin, port, cv.get())) << expected.name;
    // Every kind but the three outputs counts as an input.
    const bool isInput = expected.kind != PortKind::AudioOut &&
                         expected.kind != PortKind::ControlOut &&
                         expected.kind != PortKind::MidiOut;
    EXPECT_EQ(lilv_port_is_a(plugin, port, input.get()), isInput) << expected.name;
    // The range is checked only for kinds that map to ControlPort.
    if (std::string(expectedClass(expected.kind)) == LV2_CORE__ControlPort)
        checkControlRange(plugin, port, expected);
    // A port with no scale points gives null, counted as zero, so it must then have no labels.
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    EXPECT_EQ(points ? lilv_scale_points_size(points) : 0u, expected.labels.size())
        << expected.name;
    lilv_scale_points_free(points);
}

// Returns the first value of the predicate as text, or an empty string when the plug-in has none.
std::string valueOf(const World& w, const LilvPlugin* plugin, const char* predicate)
{
    Node p(w.uri(predicate), lilv_node_free);
    LilvNodes* values = lilv_plugin_get_value(plugin, p.get());
    std::string text =
        values && lilv_nodes_size(values) ? lilv_node_as_string(lilv_nodes_get_first(values)) : "";
    lilv_nodes_free(values);
    return text;
}

// What a DAW shows of the plug-in: its name, who made it, under which
// licence, and a version that tells the host the ports changed.
void checkMetadata(const World& w, const LilvPlugin* plugin, const qv::lv2::PluginEntry& expected)
{
    Node name(lilv_plugin_get_name(plugin), lilv_node_free);
    EXPECT_EQ(lilv_node_as_string(name.get()), expected.name);
    // rfind from position 0 tests for a prefix: the name must begin with "QV ".
    EXPECT_EQ(expected.name.rfind("QV ", 0), 0u);
    EXPECT_EQ(expected.name.find("QV QV"), std::string::npos) << "a bare identifier as a name";
    Node author(lilv_plugin_get_author_name(plugin), lilv_node_free);
    ASSERT_TRUE(author);
    EXPECT_FALSE(valueOf(w, plugin, "http://usefulinc.com/ns/doap#license").empty());
    // VERSION is read as three numbers split by single characters, so "1.4.2" gives minor 4 and
    // micro 2; the major number is read but not compared.
    std::ifstream version(QV_SOURCE_DIR "/VERSION");
    int major = 0, minor = 0, micro = 0;
    char dot;
    version >> major >> dot >> minor >> dot >> micro;
    EXPECT_EQ(valueOf(w, plugin, LV2_CORE__minorVersion), std::to_string(minor));
    EXPECT_EQ(valueOf(w, plugin, LV2_CORE__microVersion), std::to_string(micro));
}

TEST(Lv2Bundle, EveryPluginIsListedWithItsNamesVersionAndPorts)
{
    World w;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(w.world);
    std::set<std::string> runModules;
    for (const auto& expected : qvtest::bundlePlugins())
    {
        SCOPED_TRACE(expected.uri);
        Node uri(w.uri(expected.uri), lilv_node_free);
        // ASSERT ends the whole test here, since the later checks need the plug-in.
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(plugins, uri.get());
        ASSERT_NE(plugin, nullptr);
        checkMetadata(w, plugin, expected);
        // The port count must match before the ports are checked one by one by index.
        ASSERT_EQ(lilv_plugin_get_num_ports(plugin), expected.ports.size());
        for (const auto& port : expected.ports)
            checkPort(w, plugin, port);
        for (const auto* module : expected.modules)
            runModules.insert(module->id);
    }
    // This counts every plug-in the world loaded, so no plug-in beyond the bundle's may be on
    // LV2_PATH.
    EXPECT_EQ(lilv_plugins_size(plugins), qvtest::bundlePlugins().size());
    // Every module with a DSP pin a port can show is run by some plug-in.
    for (const auto& pack : qv::loadDescriptions(QV_DESCRIPTION_DIR))
        for (const auto& module : pack.modules)
        {
            // A module counts as shown when it has DSP and at least one pin that is not Text;
            // shown modules must be run by some plug-in and others by none.
            const bool shown = module.hasDsp && std::any_of(module.pins.begin(), module.pins.end(),
                                                            [](const auto& p) {
                                                                return p.type != qv::PinType::Text;
                                                            });
            EXPECT_EQ(runModules.count(module.id), shown ? 1u : 0u) << module.id;
        }
}

std::string runCommand(const std::string& command, int& status)
{
    std::string out;
    // pclose returns the command's wait status, so the caller's status is 0 only when the command
    // exited with 0.
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

TEST(Lv2Bundle, Lv2infoShowsEveryPortOfEveryPlugin)
{
    for (const auto& plugin : qvtest::bundlePlugins())
    {
        int status = 0;
        // The URI is single-quoted for the shell, and stderr is merged so that lv2info's
        // complaints reach the search for "error".
        const auto out = runCommand("lv2info '" + plugin.uri + "' 2>&1", status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        for (const auto& port : plugin.ports)
        {
            EXPECT_NE(out.find("Port " + std::to_string(port.index) + ":"), std::string::npos)
                << plugin.uri << " " << port.name;
            // The spacing and trailing newline follow lv2info's layout; the newline keeps a symbol
            // from matching as the prefix of a longer one.
            EXPECT_NE(out.find("Symbol:      " + port.symbol + "\n"), std::string::npos)
                << plugin.uri << " " << port.symbol;
        }
    }
}

// Each preset as a host loads it: a value for ports of the plug-in, within
// their ranges; some values as the patches they were taken from type them.
void collectValue(const char* symbol, void* values, const void* value, uint32_t size, uint32_t)
{
    // Only values of float size are kept, under their port symbol; any other size is ignored.
    if (size == sizeof(float))
        (*static_cast<std::map<std::string, float>*>(values))[symbol] =
            *static_cast<const float*>(value);
}

TEST(Lv2Bundle, PresetsLoadWithTheirValuesInThePortsUnits)
{
    World w;
    // Provides the URID map lilv needs to build a state from the preset's data.
    qvtest::TestFeatures features(0);
    // Spot values per plug-in and preset, in the units of the ports as hosts show them.
    const struct
    {
        const char *uri, *preset, *symbol;
        float value;
    } known[] = {{"urn:qv-modules:DelayNetwork", "Small Room", "delay1", 29.7f},
                 {"urn:qv-modules:DelayNetwork-4out", "Small Room", "fb2to1", -0.42f},
                 {"urn:qv-modules:DelayNetwork", "Ping-Pong Echo", "delay2", 450.0f},
                 {"urn:qv-modules:QVFILTERBIQUAD", "Low Cut 700 Hz", "frequency", 700.0f},
                 {"urn:qv-modules:QVFILTERBIQUAD", "Low Cut 700 Hz", "type", 1.0f},
                 {"urn:qv-modules:QVFILTERBIQUAD", "Low Cut 700 Hz", "q", 0.7f},
                 {"urn:qv-modules:QVENVADSR", "Lead", "Attack", 0.005f},
                 {"urn:qv-modules:QVENVADSR", "Lead", "Sustain", -8.0f}};
    size_t presets = 0, matched = 0;
    for (const auto& expected : qvtest::bundlePlugins())
        for (const auto& preset : expected.modules.front()->lv2.presets)
        {
            SCOPED_TRACE(expected.uri + " " + preset.name);
            Node uri(w.uri(qv::lv2::presetUri(expected, preset)), lilv_node_free);
            // The preset's resource is loaded first, so lilv_state_new_from_world finds its data
            // in the world.
            lilv_world_load_resource(w.world, uri.get());
            LilvState* state = lilv_state_new_from_world(w.world, features.map(), uri.get());
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(lilv_state_get_label(state), preset.name);
            std::map<std::string, float> values;
            lilv_state_emit_port_values(state, collectValue, &values);
            lilv_state_free(state);
            EXPECT_FALSE(values.empty());
            for (const auto& [symbol, value] : values)
            {
                // Every value the preset sets must belong to a port of this plug-in and lie within
                // that port's range.
                const auto port = std::find_if(expected.ports.begin(), expected.ports.end(),
                                               [&](const auto& p) { return p.symbol == symbol; });
                ASSERT_NE(port, expected.ports.end()) << symbol;
                EXPECT_GE(value, port->minimum) << symbol;
                EXPECT_LE(value, port->maximum) << symbol;
            }
            for (const auto& k : known)
                if (expected.uri == k.uri && preset.name == k.preset)
                {
                    // The tolerance is relative to the value: 450 allows 4.5e-3. values.at throws
                    // when the preset lacks the symbol, which fails the test.
                    EXPECT_NEAR(values.at(k.symbol), k.value, 1e-5 * std::fabs(k.value))
                        << k.symbol;
                    ++matched;
                }
            ++presets;
        }
    // Every known entry must have met its preset, so a renamed or dropped preset fails here.
    EXPECT_EQ(matched, std::size(known));
    // At least ten presets must load in all.
    EXPECT_GE(presets, 10u);
}

} // namespace
