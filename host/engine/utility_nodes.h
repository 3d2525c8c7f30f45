// The host's own nodes a patch needs and no pack provides: an oscillator
// with a 1 V/octave pitch input, a multiplier (VCA) and a four-input mixer.
#pragma once

#include "host_node.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::engine
{

// The description of a host node kind ("oscillator", "vca", "mixer"), or
// nullopt for an unknown kind.
std::optional<ModuleDescription> hostNodeDescription(const std::string& kind);

// Creates a host node of a kind hostNodeDescription knows.
std::unique_ptr<HostNode> makeHostNode(const std::string& kind, float sampleRate,
                                       int32_t blockSize);

} // namespace qv::engine
