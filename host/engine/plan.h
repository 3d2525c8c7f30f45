// A patch checked and resolved: every node has its description, every pin
// reference its index, every setting its bytes, and the nodes their run
// order. Making a plan loads no library and runs nothing, so a patch can be
// checked (and drawn) without running it.
#pragma once

#include "descriptions.h"
#include "patch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::engine
{

struct PinRef
{
    size_t node;
    int32_t pin;
    bool operator==(const PinRef&) const = default;
};

enum class NodeKind
{
    Module,
    Host,
    Signal,
    Midi,
};

struct PlannedNode
{
    PatchNode entry;
    NodeKind kind = NodeKind::Module;
    ModuleDescription description;
    std::string packName;    // modules only
    std::string libraryFile; // modules only: file name in the plug-in folder
    // Control inputs at time 0: description defaults, then the patch's settings.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> initialValues;
    // Unconnected audio inputs the patch sets to a still sample value.
    std::vector<std::pair<int32_t, float>> audioValues;
    // Control inputs sent later, in time order, at frames of the run.
    std::vector<TimedMessage<int64_t>> timedValues;
};

struct Edge
{
    PinRef from; // an output
    PinRef to;   // an input of the same type
    PinType type;
    // Closes a cycle: what crosses it arrives one block late.
    bool delayed = false;
    // MIDI from the voice section's source into a voice: only what the
    // allocator gives this voice crosses it. -1: an ordinary edge.
    int32_t voice = -1;
};

// A voice section as it runs: every voiced node copied once per voice.
struct PlannedVoices
{
    VoicePolicy policy;
    size_t from = 0;                        // the node whose MIDI is shared out
    std::vector<std::string> names;         // the voiced nodes as the patch names them
    std::vector<std::vector<size_t>> nodes; // per voice: its copies' node indices
};

struct PlannedSink
{
    PatchOutput entry;
    std::vector<PinRef> channels;
    std::vector<PinRef> midi;
};

// A controller resolved: its messages, the input it moves and how.
// Plain data, so that a running engine can take one without allocating.
struct PlannedController
{
    size_t source = 0; // the MIDI source node
    ControlKind kind = ControlKind::Change;
    int32_t number = 0;
    int32_t channel = -1; // 0 .. 15, or -1 for any
    PinRef target{0, 0};
    // The input's value at the lowest and highest position: a sample value
    // on an audio input, the number itself on an int or float input.
    double low = 0, high = 1;
    bool exponential = false;
    // An input whose volts follow the logarithm of what it means (1 V per
    // octave, a decade-curve time): sample = logOffset + logPerLn x ln(value
    // in Hz or s). The curve is in that value, so "exp" is even steps in volts.
    bool logScale = false;
    double logOffset = 0, logPerLn = 1;
    double smoothing = 0; // seconds
};

struct Plan
{
    std::string file;
    std::vector<PlannedNode> nodes;
    std::vector<Edge> edges;
    std::vector<size_t> order; // node indices in run order
    std::vector<PlannedSink> sinks;
    std::vector<PlannedController> controllers;
    double sampleRate = 48000;
    int32_t blockSize = 64;
    std::optional<double> seconds;
    double tail = kDefaultTailSeconds;
    bool start = true;
    std::optional<PlannedVoices> voices;
    // What the engine should tell its user before it runs: a setting the
    // module wraps around, with where it lands.
    std::vector<std::string> notices;

    // The node as the patch names it (a voice's copy by its voiced node).
    std::string nodeName(size_t node) const;
    // "node.pin" as the patch would name it.
    std::string pinName(PinRef ref) const;
    // "from.pin -> to.pin" for every delayed edge.
    std::vector<std::string> delayedEdges() const;
};

// Checks and resolves a patch against the module descriptions. Throws
// Error naming the patch file, the node and the pin of the first fault.
Plan makePlan(const Patch& patch, const std::vector<PackDescription>& packs);

} // namespace qv::engine
