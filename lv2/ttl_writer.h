// The bundle's data: manifest.ttl naming every exported module, and one file
// per module with its ports. Written at build time by qv_lv2_ttl.
#pragma once

#include "descriptions.h"

#include <ostream>
#include <string>
#include <vector>

namespace qv::lv2
{

// manifest.ttl: each exported module's URI, the wrapper library binary (a
// file name inside the bundle) and its data file.
void writeManifest(std::ostream& out, const std::vector<PackDescription>& packs,
                   const std::string& binary);

// The module's own file: its class, features, options and ports.
void writePlugin(std::ostream& out, const PackDescription& pack, const ModuleDescription& module);

} // namespace qv::lv2
