// The bundle's data as LV2 hosts read it (through lilv and lv2info, with
// LV2_PATH at the build's lv2 folder), checked against the module descriptions.
#include "descriptions.h"
#include "pin_values.h"
#include "port_map.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace
{

// The port class a pin should have in a host, or null for pins left out.
const char* expectedClass(const qv::PinDescription& pin)
{
    switch (pin.type)
    {
    case qv::PinType::Audio:
        if (pin.isInput)
            return pin.isSignal ? LV2_CORE__AudioPort : LV2_CORE__ControlPort;
        return pin.isControlVoltage ? LV2_CORE__CVPort : LV2_CORE__AudioPort;
    case qv::PinType::Midi:
        return LV2_ATOM__AtomPort;
    case qv::PinType::Text:
        return nullptr;
    default:
        return LV2_CORE__ControlPort;
    }
}

struct World
{
    World() : world(lilv_world_new()) { lilv_world_load_all(world); }
    ~World() { lilv_world_free(world); }
    LilvNode* uri(const std::string& text) const { return lilv_new_uri(world, text.c_str()); }
    LilvWorld* world;
};

using Node = std::unique_ptr<LilvNode, decltype(&lilv_node_free)>;

// Default, minimum and maximum of a control port.
void checkControlRange(const LilvPlugin* plugin, const LilvPort* port,
                       const qv::PinDescription& pin)
{
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max) << pin.name;
    const double shown = pin.type == qv::PinType::Audio ? qv::sampleInUnit(pin, pin.defaultNumber())
                                                        : pin.defaultNumber();
    EXPECT_NEAR(lilv_node_as_float(def), shown, 1e-6 * std::max(1.0, std::fabs(shown))) << pin.name;
    EXPECT_LE(lilv_node_as_float(min), lilv_node_as_float(def)) << pin.name;
    EXPECT_GE(lilv_node_as_float(max), lilv_node_as_float(def)) << pin.name;
    lilv_node_free(def), lilv_node_free(min), lilv_node_free(max);
}

void checkPort(const World& w, const LilvPlugin* plugin, const qv::PinDescription& pin,
               uint32_t index)
{
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    ASSERT_NE(port, nullptr) << pin.name;
    Node name(lilv_port_get_name(plugin, port), lilv_node_free);
    EXPECT_EQ(lilv_node_as_string(name.get()), pin.name);
    Node kind(w.uri(expectedClass(pin)), lilv_node_free);
    Node input(w.uri(LV2_CORE__InputPort), lilv_node_free);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, kind.get())) << pin.name << " " << expectedClass(pin);
    EXPECT_EQ(lilv_port_is_a(plugin, port, input.get()), pin.isInput) << pin.name;
    if (std::string(expectedClass(pin)) == LV2_CORE__ControlPort)
        checkControlRange(plugin, port, pin);
    if (!pin.labels.empty())
    {
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        EXPECT_EQ(lilv_scale_points_size(points), pin.labels.size()) << pin.name;
        lilv_scale_points_free(points);
    }
}

TEST(Lv2Bundle, EveryModuleWithDspPinsIsAPluginWithAPortPerPin)
{
    World w;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(w.world);
    size_t exported = 0;
    for (const auto& pack : qv::loadDescriptions(QV_DESCRIPTION_DIR))
        for (const auto& module : pack.modules)
        {
            SCOPED_TRACE(module.id);
            std::vector<const qv::PinDescription*> shown;
            for (const auto& pin : module.pins)
                if (expectedClass(pin))
                    shown.push_back(&pin);
            Node uri(w.uri(qv::lv2::pluginUri(module)), lilv_node_free);
            const LilvPlugin* plugin = lilv_plugins_get_by_uri(plugins, uri.get());
            if (!module.hasDsp || shown.empty())
            {
                EXPECT_EQ(plugin, nullptr) << "a module without DSP pins is exported";
                continue;
            }
            ++exported;
            ASSERT_NE(plugin, nullptr);
            ASSERT_EQ(lilv_plugin_get_num_ports(plugin), shown.size());
            for (uint32_t i = 0; i < shown.size(); ++i)
                checkPort(w, plugin, *shown[i], i);
        }
    EXPECT_EQ(lilv_plugins_size(plugins), exported);
    EXPECT_GE(exported, 50u);
}

std::string runCommand(const std::string& command, int& status)
{
    std::string out;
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
    for (const auto& pack : qv::loadDescriptions(QV_DESCRIPTION_DIR))
        for (const auto& module : pack.modules)
        {
            const auto ports = qv::lv2::mapPorts(module);
            if (ports.empty())
                continue;
            int status = 0;
            const auto out =
                runCommand("lv2info '" + qv::lv2::pluginUri(module) + "' 2>&1", status);
            ASSERT_EQ(status, 0) << out;
            EXPECT_EQ(out.find("error"), std::string::npos) << out;
            for (const auto& port : ports)
            {
                EXPECT_NE(out.find("Port " + std::to_string(port.index) + ":"), std::string::npos)
                    << module.id << " " << port.name;
                EXPECT_NE(out.find("Symbol:      " + port.symbol + "\n"), std::string::npos)
                    << module.id << " " << port.symbol;
            }
        }
}

} // namespace
