// The host's own nodes a patch needs and no pack provides: an oscillator
// with a 1 V/octave pitch input, a multiplier (VCA), a four-input mixer, and
// (in nodes/) pan, sampler, envelope follower and offset.
#pragma once

#include "host_node.h"
#include "sound.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::engine
{

// The description of a host node kind ("oscillator", "vca", "mixer", ...),
// or nullopt for an unknown kind.
std::optional<ModuleDescription> hostNodeDescription(const std::string& kind);

// Every kind, for people: "oscillator, vca, ... or attenuverter".
std::string hostNodeKinds();

// The host node kind that plays a sound file, and the pin naming the file:
// the caller loads the sound before making the node.
inline constexpr const char* kSamplerKind = "sampler";
inline constexpr const char* kSamplerFilePin = "File";

// Creates a host node of a kind hostNodeDescription knows; the sampler
// takes the sound it plays.
std::unique_ptr<HostNode> makeHostNode(const std::string& kind, float sampleRate, int32_t blockSize,
                                       Sound sound = {});

} // namespace qv::engine
