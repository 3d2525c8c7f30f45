// A small LV2 host for the tests: the features a host offers (URID map,
// block length options) and a runner that connects every port of a module's
// plugin, feeds audio, controls and MIDI, and collects what comes out.
#pragma once

#include "port_map.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvtest
{

// The bundle's plug-ins, from the descriptions the build gathered; and one
// of them by URI, or by the id of the module it runs alone. Throws when
// there is none.
const std::vector<qv::lv2::PluginEntry>& bundlePlugins();
const qv::lv2::PluginEntry& bundlePlugin(const std::string& uriOrId);

class TestFeatures
{
public:
    // maxBlock: announced as the largest block; 0 announces nothing.
    explicit TestFeatures(int32_t maxBlock);
    TestFeatures(const TestFeatures&) = delete;
    TestFeatures& operator=(const TestFeatures&) = delete;

    const LV2_Feature* const* list() const { return list_; }
    LV2_URID_Map* map() { return &map_; }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    std::vector<std::string> uris_;
    LV2_URID_Map map_;
    int32_t maxBlock_;
    LV2_Options_Option options_[2];
    LV2_Feature mapFeature_;
    LV2_Feature optionsFeature_;
    const LV2_Feature* list_[3];
};

struct MidiEvent
{
    int32_t pin;
    int64_t frame; // from the start of the run
    std::vector<uint8_t> bytes;
    bool operator==(const MidiEvent&) const = default;
};

class PluginRun
{
public:
    static constexpr uint32_t kMaxCycle = 4096;

    // Connects every port of an instantiated plugin and activates it; the
    // caller cleans the instance up after this is gone. The plug-in's module
    // is the one it runs at the rate it was instantiated with.
    PluginRun(const LV2_Descriptor* descriptor, LV2_Handle handle,
              const qv::lv2::PluginEntry& plugin, const qv::ModuleDescription& module,
              TestFeatures& features);
    ~PluginRun();

    // Ports by symbol, by name or by the name of their pin.
    float& control(const std::string& port);
    std::vector<float>& audio(const std::string& port);
    // A message for the cycle that holds frame (from the start of the run).
    void sendMidi(const std::string& pin, int64_t frame, std::vector<uint8_t> bytes);
    // One cycle of frames (at most kMaxCycle).
    void run(uint32_t frames);

    int64_t position = 0;
    std::vector<MidiEvent> midiOut;
    size_t allocationsInLastRun = 0; // heap allocations inside the plugin's run

private:
    const qv::lv2::PortSpec& port(const std::string& name) const;
    void writeMidiInputs(uint32_t frames);
    void readMidiOutputs();

    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_;
    const qv::ModuleDescription& module_;
    std::vector<qv::lv2::PortSpec> ports_;
    std::vector<float> controls_;
    std::vector<std::vector<float>> audio_;
    std::vector<std::vector<uint64_t>> atoms_; // 8-byte aligned sequences
    std::vector<MidiEvent> pending_;
    LV2_URID_Map* map_;
};

} // namespace qvtest
