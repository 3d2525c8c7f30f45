// The host nodes beyond the oscillator, VCA and mixer: pan, sampler,
// envelope follower and offset (attenuverter). Each pair gives the node's
// description and makes it; utility_nodes.cpp lists them by kind.
#pragma once

#include "host_node.h"
#include "sound.h"

#include <memory>

namespace qv::engine
{

// A gate input's levels: it rises above 1 V and falls below 0.5 V, so a
// slow or noisy edge triggers once.
inline constexpr float kGateRise = 0.1f;
inline constexpr float kGateFall = 0.05f;
// The value a gate output holds while open: 10 V, as the note converters'.
inline constexpr float kGateHigh = 1.0f;

ModuleDescription panDescription();
std::unique_ptr<HostNode> makePan(int32_t blockSize);

// The sound is kept by the node; its rate may differ from the patch's.
ModuleDescription samplerDescription();
std::unique_ptr<HostNode> makeSampler(Sound sound, float sampleRate, int32_t blockSize);

ModuleDescription followerDescription();
std::unique_ptr<HostNode> makeFollower(float sampleRate, int32_t blockSize);

ModuleDescription offsetDescription();
std::unique_ptr<HostNode> makeOffset(int32_t blockSize);

} // namespace qv::engine
