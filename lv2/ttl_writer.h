// The bundle's data: manifest.ttl naming every plug-in and preset, one file
// per plug-in with its ports, and presets.ttl. Written at build time by
// qv_lv2_ttl.
#pragma once

#include "port_map.h"

#include <ostream>
#include <string>
#include <vector>

namespace qv::lv2
{

// What the data files say of the bundle as a whole.
struct BundleFacts
{
    std::string binary;  // the wrapper library's file name inside the bundle
    std::string version; // "1.2.0": LV2 reads its minor and micro numbers
};

// manifest.ttl: each plug-in's URI, the wrapper library and its data file;
// each preset's URI, the plug-in it is for and the file that holds it.
void writeManifest(std::ostream& out, const std::vector<PluginEntry>& plugins,
                   const BundleFacts& facts);

// The plug-in's own file: its names, class, licence, version, features and
// ports.
void writePlugin(std::ostream& out, const PluginEntry& plugin, const BundleFacts& facts);

// presets.ttl: the values of every preset of every plug-in.
void writePresets(std::ostream& out, const std::vector<PluginEntry>& plugins);

} // namespace qv::lv2
