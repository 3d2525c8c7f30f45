// Runs a patch block by block, as the host runs wired modules: audio flows
// from outputs to inputs (summed where several meet), stream states, control
// values and MIDI reach connected inputs at the sample they were sent, nodes
// run in dependency order, sleeping nodes are skipped until an event comes.
// Inputs nothing feeds take values while it runs: the patch's timed
// settings, its MIDI controllers (as their messages leave the MIDI source)
// and whatever the caller sets between blocks.
//
// Threads: create, addSink, setObserver and finish on one thread; runBlock
// (and run) on one thread at a time, which may be a real-time audio thread:
// once the first block has run, a block allocates nothing. Event storage is
// reserved at start from what the patch can bring in a block (the block
// size, each MIDI source's largest burst: a file's, known when it is read,
// or a live port's room per cycle); what a burst brings beyond it is
// dropped and counted (droppedEvents), never allocated.
#pragma once

#include "module_library.h"
#include "plan.h"
#include "signal_source.h"
#include "sink.h"
#include "sound.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::engine
{

// What the engine needs from its caller to turn a plan into running nodes.
struct Services
{
    std::string pluginDir; // where the packs' libraries are
    // A signal source for a text that names no generator (a sound file).
    // A node of several channels asks once per channel, for "TEXT#1",
    // "TEXT#2", ... Unset: such a text is an error.
    std::function<std::unique_ptr<SignalSource>(const std::string& text, double sampleRate)>
        openSignal;
    // The sound a sampler plays, read whole before the patch runs, mixed to
    // one channel, at the file's own rate. Unset: samplers are errors.
    std::function<Sound(const std::string& path)> loadSound;
    // The messages of a MIDI file, in time order. Unset: MIDI files are errors.
    std::function<std::vector<TimedMessage<double>>(const std::string& path)> readMidiFile;
    // Inputs the caller feeds while the patch runs: a source for a signal or
    // MIDI node the caller plays live, null for an ordinary one. Asked first.
    std::function<std::unique_ptr<SignalSource>(const PatchNode& node)> openLiveSignal;
    std::function<std::unique_ptr<MidiSource>(const PatchNode& node)> openLiveMidi;
    // A sink for a patch's output with a file. Unset: such outputs are errors.
    std::function<std::unique_ptr<Sink>(const PlannedSink& sink, const Plan& plan)> openSink;
};

struct EngineState; // the running graph (engine_state.h)

class Engine
{
public:
    // Loads the packs, creates and opens every node, and queues the first
    // events (stream states, start, control values at time 0). Throws
    // Error naming the patch file and node when something cannot be made.
    static std::unique_ptr<Engine> create(Plan plan, const Services& services);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const Plan& plan() const;
    // Frames a whole run lasts: the patch's length; else, when sound files or
    // MIDI messages end, until every output has been silent (below -120
    // dBFS) for half a second after the last of them, but no longer than
    // the plan's tail after it: this grows while the outputs sound, so read
    // it after every block; else one second.
    int64_t length() const;
    // Frames run so far.
    int64_t position() const;

    // Before the first block: another sink for chosen outputs (tests, live
    // outputs). The engine owns it.
    void addSink(std::unique_ptr<Sink> sink, std::vector<PinRef> channels,
                 std::vector<PinRef> midi = {});
    // Before the first block: the observer gets the sends of the nodes marked
    // log (or every node with everyNode). Not owned; null to stop.
    void setObserver(SendObserver* observer, bool everyNode = false);

    // Runs one block of frames (1 .. the plan's block size).
    void runBlock(int32_t frames);
    // Runs blocks until length(), then finish().
    void run();
    // Lets every sink complete its output.
    void finish();

    // What the engine had to say: cycles closed by a delayed edge, settings
    // that wrap. Read between blocks.
    const std::vector<std::string>& notices() const;
    // [audio-thread, between blocks] Events and sends dropped so far because
    // a burst brought more than the room reserved for them. Allocates nothing.
    size_t droppedEvents() const;
    // The node's instance, e.g. to read its buffers between blocks.
    ModuleInstance& instance(size_t node);

    // [audio-thread, between blocks] Sets an input nothing is connected to
    // (see settableInput, input_settings.h) from the next block's first
    // sample: a control input takes the bytes as its value; an audio input
    // holds the float sample value the bytes carry, in its buffer and as a
    // still stream. Allocates nothing.
    void setInput(PinRef input, const uint8_t* bytes, int32_t size);

    // [audio-thread, between blocks] The next control change, pitch bend or
    // channel pressure to leave any MIDI source node binds a controller made
    // from this one (see learningController): its source, kind, number and
    // channel are the message's. It moves the input from that message on.
    void learn(const PlannedController& pattern);
    // [audio-thread] The controller the last learn bound, once; empty while
    // nothing moved (or the room for learned controllers is full).
    std::optional<PlannedController> takeLearned();
    // [audio-thread, between blocks] Another controller, e.g. one another
    // engine learned. False when the room reserved for them is full.
    // Allocates nothing.
    bool addController(const PlannedController& controller);

private:
    explicit Engine(std::unique_ptr<EngineState> state);
    std::unique_ptr<EngineState> state_;
};

} // namespace qv::engine
