// A private JACK server for one test (the dummy backend, so no sound card is
// needed), qvhost live as a child process with pipes to its standard input
// and output, and the test's own JACK clients that play into it and record
// from it. Every wait has a timeout; the server and the child are stopped
// in destructors, so a failing test leaves nothing running.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest
{

using namespace std::chrono_literals;

// Where jackd is, or empty when it is not installed.
std::string findJackd();

class JackServer
{
public:
    // Starts "jackd -n NAME -d dummy -r 48000 -p PERIOD" with a name unique
    // to this process and server, points JACK_DEFAULT_SERVER at it and waits
    // (up to 10 s) until clients can connect. ok() says whether it did.
    explicit JackServer(int period = 64);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    bool ok() const { return ready_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A child process with its standard input and output on pipes.
class ChildProcess
{
public:
    // Runs program with args; extra environment entries as "NAME=VALUE".
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(const std::string& text);
    void interrupt(); // SIGINT, as Ctrl-C on a terminal
    // The first output line containing text, waiting up to timeout.
    std::optional<std::string> lineWith(const std::string& text,
                                        std::chrono::milliseconds timeout = 10s);
    // Closes its input, reads the rest of its output and waits (up to
    // timeout) for it to end: its exit status, or -1 when it had to be killed.
    int finish(std::chrono::milliseconds timeout = 10s);
    const std::string& output() const { return output_; }

private:
    bool readSome(std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string output_;
    size_t scanned_ = 0; // output_ up to here was searched already
};

struct MidiEvent
{
    int64_t frame; // JACK frame time, or frame of a render
    std::vector<uint8_t> bytes;
    bool operator==(const MidiEvent&) const = default;
};

// One client that plays a signal and MIDI messages, and another that
// records audio ports and a MIDI port over as many frames, from the same
// JACK frame on. Two clients, so that JACK runs player, patch and recorder in
// that order within one cycle. With the server freewheeling, every client
// runs every cycle and none misses one (which a loaded machine makes happen
// in real time), so frames line up exactly.
class PlayAndRecord
{
public:
    PlayAndRecord(std::vector<float> signal, std::vector<MidiEvent> messages, size_t audioInputs);
    ~PlayAndRecord();
    PlayAndRecord(const PlayAndRecord&) = delete;
    PlayAndRecord& operator=(const PlayAndRecord&) = delete;

    // Full port names, for jack_connect.
    std::string audioOut() const;
    std::string midiOut() const;
    std::string audioIn(size_t i) const;
    std::string midiIn() const;
    jack_client_t* client() const { return player_; }

    void connect(const std::string& from, const std::string& to);
    // Runs the server as fast as it can, waiting for every client each cycle.
    void freewheel(bool on);
    // The latency JACK reports for signals reaching the recorder's first
    // input (its capture latency), in frames.
    jack_nframes_t recorderLatency() const;
    // Plays from the next cycle on (the signal's sample 0 there, message
    // frames relative to it) and records frames frames from latency frames
    // after that.
    void start(size_t frames, jack_nframes_t latency);
    // Waits (up to timeout) until the span is recorded.
    bool waitRecorded(std::chrono::milliseconds timeout = 10s);
    // The JACK frame the playing started at.
    int64_t playedFrom() const { return playFrom_.load(); }
    // Per input; NaN where a cycle was missed.
    const std::vector<std::vector<float>>& audio() const { return recorded_; }
    // Recorded messages, frames counted from recordFrom.
    std::vector<MidiEvent> midi() const;

private:
    static int play(jack_nframes_t n, void* self);
    static int record(jack_nframes_t n, void* self);

    std::vector<float> signal_;
    std::vector<MidiEvent> messages_;
    jack_client_t* player_ = nullptr;
    jack_client_t* recorder_ = nullptr;
    jack_port_t* audioOut_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    std::vector<jack_port_t*> audioIns_;
    jack_port_t* midiIn_ = nullptr;
    std::atomic<bool> started_{false};
    std::atomic<int64_t> playFrom_{-1}; // chosen by the player
    jack_nframes_t latency_ = 0;
    size_t frames_ = 0;
    std::vector<std::vector<float>> recorded_;
    struct RawEvent
    {
        int64_t frame;
        size_t size;
        uint8_t bytes[8];
    };
    std::vector<RawEvent> recordedMidi_; // room reserved; the recorder thread only appends
    std::atomic<bool> done_{false};
};

} // namespace qvtest
