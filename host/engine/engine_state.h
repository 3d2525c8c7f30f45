// The running graph behind Engine: the nodes' instances and, per node, where
// its audio inputs come from and where each output pin's sends go. Built once
// by engine.cpp, which also runs them without allocating.
#pragma once

#include "engine.h"
#include "voice_allocator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::engine
{

// One connected input a send goes to.
struct Target
{
    uint32_t node;
    int32_t pin;
    uint32_t input; // index into EngineState::inputs, for stream states
    uint32_t edge;  // index into EngineState::edgeStreaming
    bool midi;      // a MIDI input, else a control input (audio: stream state only)
    bool delayed;   // the edge closes a cycle
    int32_t voice;  // into a voice from the section's source: the allocator's; else -1
};

struct SinkInput
{
    uint32_t sink;
    uint32_t input; // the sink's MIDI input index
};

// Where an output pin's sends go.
struct Route
{
    std::vector<Target> targets;
    std::vector<SinkInput> sinks;
};

// An audio input fed by connections: the sum of its sources' buffers.
struct AudioFeed
{
    float* destination;
    std::vector<const float*> sources;
};

// How many connections into one audio input stream now.
struct InputState
{
    int32_t streamingSources = 0;
};

struct RunningNode
{
    std::unique_ptr<ModuleLibrary> library; // outlives module; null for host nodes
    std::unique_ptr<ModuleInstance> module;
    std::vector<AudioFeed> feeds;
    std::vector<Route> routes; // per pin
    size_t nextTimed = 0;      // the first of the plan's timed values still to send
    size_t midiBurst = 0;      // a MIDI source: the most messages one block may bring
    bool log = false;
};

struct RunningSink
{
    std::unique_ptr<Sink> sink;
    std::vector<const float*> channels;
};

// A send across a delayed edge, waiting for the next block.
struct Deferred
{
    Target target;
    int32_t time;
    bool isStream;
    bool streaming;
    uint32_t offset; // into deferredBytes
    uint32_t size;
};

// A controller at work: where it stands (0 .. 1; below 0 before its first
// message) and, while it smooths, where it is heading.
struct RunningController
{
    PlannedController controller;
    double position = -1;
    double goal = 0;
};

// An audio input given a new still value within a block: once its node
// has run the block, the whole buffer holds the value.
struct Refill
{
    PinRef input;
    float value;
};

// A voice of the voice section. A voice that holds no note and whose
// audio into the rest of the patch is silent rests: its nodes are skipped
// (only the check is paid) until the allocator gives it a message.
struct RunningVoice
{
    std::vector<size_t> nodes;
    std::vector<float*> exits; // its audio outputs into nodes outside the section
    bool resting = false;
};

// A voice's event that the allocator put past the end of its block (a new
// note-on a sample after its voice's note-off): it opens the next block.
struct LateVoiceEvent
{
    const Route* route; // from the section's source into the voices
    VoiceEvent event;
};

struct EngineState
{
    // Every module goes before any library: a library may serve later nodes.
    ~EngineState()
    {
        for (auto& node : nodes)
            node.module.reset();
    }

    Plan plan;
    SharedTables tables;
    std::vector<RunningNode> nodes; // plan order (indices as in the plan)
    std::vector<InputState> inputs;
    std::vector<uint8_t> edgeStreaming;
    std::vector<RunningSink> sinks;
    std::vector<Deferred> deferred, deferredNext;
    std::vector<uint8_t> deferredBytes, deferredBytesNext;
    std::vector<uint8_t> scratch; // a deferred MIDI message as the instance takes it
    std::vector<std::string> notices;
    std::vector<RunningController> controllers; // with room reserved for learned ones
    std::vector<Refill> refills;                // room reserved
    std::vector<size_t> runsAt;                 // per node: its place in the plan's order
    std::optional<PlannedController> learning;  // armed by learn
    std::optional<PlannedController> learned;   // bound, not yet taken
    std::optional<VoiceAllocator> allocator;    // with the plan's voice section
    std::vector<uint8_t> voiceBytes;            // a message as a voice takes it (room reserved)
    std::vector<RunningVoice> voices;
    std::vector<LateVoiceEvent> lateVoiceEvents; // room reserved
    size_t droppedEvents = 0;         // beyond the room reserved for them, since the start
    std::vector<int32_t> voiceOfNode; // per node: its voice, or -1 outside the section
    std::vector<size_t> placeInVoice; // per voiced node: its index in its voice's nodes

    SendObserver* observer = nullptr;
    bool observeAll = false;
    int64_t length = 0;
    // Ringing out (a patch without a length whose inputs end): the frame
    // the run may last to at most, and the frames of silence it ends on.
    // 0 for a run of fixed length.
    int64_t ringOutEnd = 0;
    int64_t silenceFrames = 0;
    int64_t position = 0;
    bool begun = false; // the moment before frame 0 has run (startPatch)
    bool finished = false;
};

// ---- the engine's parts, in files of their own ------------------------------

// engine_nodes.cpp, main thread. Throws Error naming the patch file and node.
[[noreturn]] void failAtNode(const Plan& plan, size_t node, const std::string& message);
// A signal node's sources: a live input first; else one source, or one per
// channel of a multichannel file ("FILE#1", "FILE#2", ...).
std::vector<std::unique_ptr<SignalSource>> openSignals(const Plan& plan, size_t n,
                                                       const Services& services);
// A host node, with the sound a sampler plays.
std::unique_ptr<ModuleInstance> makeHostInstance(const Plan& plan, size_t n,
                                                 const Services& services);
// The library of node n's pack, loaded once per pack (into loaded).
ModuleLibrary& libraryFor(EngineState& state, size_t n, const Services& services,
                          std::map<std::string, ModuleLibrary*>& loaded);

// engine_voices.cpp. [main-thread] The allocator and each voice's nodes and
// exits, once the routes are laid out.
void layOutVoices(EngineState& state);
// The block thread; nothing allocates.
// The MIDI that the voice section's source sent this block, shared out
// among the voices by the allocator; a voice given a message wakes.
void routeToVoices(EngineState& state, RunningNode& source, int32_t frames);
// At a block's start: the voices' events the last block carried over.
void deliverLateVoiceEvents(EngineState& state, int32_t frames);
// As setInputAt, for a voiced node's input in every voice alike.
void setInputOfEveryVoice(EngineState& state, PinRef ref, int32_t time, const uint8_t* bytes,
                          int32_t size);
// Whether node index belongs to a resting voice and is skipped this block.
// An event for it from outside the section wakes its voice instead, which
// then plays until it falls silent again.
inline bool skipsInRestingVoice(EngineState& state, size_t index)
{
    const int32_t voice = state.voiceOfNode.empty() ? -1 : state.voiceOfNode[index];
    if (voice < 0 || !state.voices[static_cast<size_t>(voice)].resting)
        return false;
    if (!state.nodes[index].module->hasPendingEvents())
        return true;
    state.voices[static_cast<size_t>(voice)].resting = false;
    return false;
}
// After a block: the voices that hold no note and fell silent rest.
void restIdleVoices(EngineState& state, int32_t frames);

// engine_inputs.cpp, the block thread; nothing allocates.
// As a host sets an input nothing feeds, at a sample of the coming block.
void setInputAt(EngineState& state, PinRef ref, int32_t time, const uint8_t* bytes, int32_t size);
// After node index ran: its audio inputs set within the block hold their
// value through the whole buffer.
void refillHeldInputs(EngineState& state, size_t index);
// The controller messages the MIDI source sent this block move their inputs.
void followControllers(EngineState& state, size_t source, int32_t frames);
// The source's smoothed controllers glide a block's share of the way.
void smoothControllers(EngineState& state, size_t source, int32_t frames);

} // namespace qv::engine
