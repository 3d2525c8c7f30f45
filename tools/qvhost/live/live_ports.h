// The patch's JACK ports and the engine sources and sinks that read and write
// them. The audio thread points the ports at this cycle's buffers
// (beginCycle) and says which piece of the cycle an engine block covers
// (Cycle); the sources and sinks then copy between the ports and the engine
// without allocating, locking or calling into the system.
#pragma once

#include "engine.h"
#include "meter.h"

#include <jack/jack.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qvhost
{

// Where the engine block now running sits in the JACK cycle. Audio thread only.
struct Cycle
{
    int64_t blockStart = 0;  // the engine frame the block starts at
    int32_t pieceOffset = 0; // the block's first frame within the JACK cycle
    uint64_t serial = 0;     // counts JACK cycles
};

struct LivePort
{
    std::string name;
    jack_port_t* port = nullptr;
    void* buffer = nullptr; // this cycle's; audio thread only
    bool audio = true;
    bool input = true;
    SharedMeter* meter = nullptr; // audio outputs: their level, for the status line
};

class LivePorts
{
public:
    explicit LivePorts(jack_client_t* client) : client_(client) {}
    LivePorts(const LivePorts&) = delete;
    LivePorts& operator=(const LivePorts&) = delete;
    // Main thread, before activation: the port of that name and kind,
    // registered on first use. Throws qv::Error when JACK refuses it.
    LivePort& port(const std::string& name, bool audio, bool input);
    const std::deque<LivePort>& all() const { return ports_; }

    // Audio thread, at the start of each cycle: fetches every port's
    // buffer, silences the audio outputs and empties the MIDI outputs.
    void beginCycle(jack_nframes_t frames);

    // Audio thread, after the voices ran: the audio outputs' meters take
    // the cycle's samples (every voice summed).
    void meterOutputs(jack_nframes_t frames);

    // Engine sources and sinks of one voice. The first voice writes the
    // outputs, later voices add their audio; MIDI outputs carry the first voice.
    std::unique_ptr<qv::engine::SignalSource> audioSource(LivePort& port);
    std::unique_ptr<qv::engine::MidiSource> midiSource(LivePort& port);
    std::unique_ptr<qv::engine::Sink> sink(std::vector<LivePort*> audio,
                                           std::vector<LivePort*> midi, bool firstVoice);

    Cycle cycle;
    // MIDI messages that did not fit (too long, or out of order on a port).
    std::atomic<uint64_t> droppedMessages{0};

private:
    jack_client_t* client_;
    std::deque<LivePort> ports_; // stable addresses for the sources and sinks
    std::deque<SharedMeter> meters_;
};

} // namespace qvhost
