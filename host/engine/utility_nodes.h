// The host's own nodes a patch needs and no pack provides: an oscillator
// with a 1 V/octave pitch input, a multiplier (VCA) and a four-input mixer;
// and the source nodes that play a signal or timed MIDI messages into a patch.
#pragma once

#include "host_node.h"
#include "signal_source.h"
#include "timed_message.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::engine
{

// The description of a host node kind ("oscillator", "vca", "mixer"), or
// nullopt for an unknown kind.
std::optional<ModuleDescription> hostNodeDescription(const std::string& kind);
// The one-output descriptions of the source nodes.
ModuleDescription signalNodeDescription();
ModuleDescription midiNodeDescription();

// Creates a host node of a kind hostNodeDescription knows.
std::unique_ptr<HostNode> makeHostNode(const std::string& kind, float sampleRate,
                                       int32_t blockSize);
std::unique_ptr<HostNode> makeSignalNode(std::unique_ptr<SignalSource> source, int32_t blockSize);
// messages in frame order.
std::unique_ptr<HostNode> makeMidiNode(std::vector<TimedMessage<int64_t>> messages,
                                       int32_t blockSize);
// A MIDI node that sends what the source hands it, at the frames it names.
std::unique_ptr<HostNode> makeLiveMidiNode(std::unique_ptr<MidiSource> source, int32_t blockSize);

} // namespace qv::engine
