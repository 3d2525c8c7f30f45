// A JACK client that runs copies (voices) of a patch in its audio callback.
// The main thread builds the engines, offers them, feeds control values in
// and reads what comes back; the audio thread runs them. Everything that
// crosses between the two goes through lock-free queues or atomics: the
// callback allocates nothing (an engine's first block included: its modules
// took their first events when it was built), takes no lock and makes no
// system call.
#pragma once

#include "live_commands.h"
#include "live_load.h"
#include "live_ports.h"
#include "live_queue.h"

#include "engine.h"

#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace qvhost
{

// The engines of all voices, made for one block size.
struct VoiceSet
{
    std::vector<std::unique_ptr<qv::engine::Engine>> engines; // at least one
    int32_t blockSize = 0;
};

// What comes back from the audio thread: a send of a logged node of the
// first voice, the news that a voice set started, where the patch is, or
// the controller a learn bound.
struct Report
{
    enum class Kind : uint8_t
    {
        Sent,
        Started,
        Position,
        Learned, // node: the MIDI source; pin: the number; time: the channel; data[0]: the kind
    };
    Kind kind;
    qv::SentItem::Kind sentKind;
    bool streaming;
    uint8_t size; // bytes in data (a longer value is cut)
    int32_t node;
    int32_t pin;
    int32_t time;
    int64_t blockStart; // engine frames; Position: the patch's frame at jackFrame
    uint32_t jackFrame; // Started: the JACK frame the engine's frame 0 played at
    int32_t blockSize;  // Started
    uint8_t data[48];
};

class LiveClient
{
public:
    // Main thread: connects to the running server (it never starts one).
    // Throws qv::Error, with the command that starts a server, when none runs.
    explicit LiveClient(const std::string& name);
    // Deactivates (if active) and closes the client.
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Main thread.
    std::string name() const;
    jack_client_t* handle() const { return client_; }
    double sampleRate() const;
    int32_t bufferSize() const;
    LivePorts& ports() { return ports_; }
    // Sets the callbacks and starts the audio thread.
    void activate();
    void deactivate();
    // Connects two ports by their full names, as jack_connect does. Throws
    // qv::Error naming a port that does not exist.
    void connect(const std::string& from, const std::string& to);
    // Offers voices to the audio thread, which takes them at the start of a
    // cycle and retires the ones it ran. False (and voices kept) while an
    // earlier offer is still waiting.
    bool offer(std::unique_ptr<VoiceSet>& voices);
    // Frees the voices the audio thread retired.
    void collectRetired();
    // A send observer for the first voice's engine, feeding reports().
    qv::engine::SendObserver& observer();

    // Main thread writes, audio thread reads.
    RecordQueue<ControlRecord> controls{256};
    // Audio thread writes, main thread reads.
    RecordQueue<Report> reports{4096};
    LoadMeter load;
    std::atomic<uint64_t> xruns{0};
    std::atomic<uint64_t> lostReports{0}; // reports the full queue turned away
    // Events a burst brought beyond the room the engines reserved (dropped).
    std::atomic<uint64_t> droppedEvents{0};
    std::atomic<int32_t> serverBlockSize{0}; // the latest size the server announced
    std::atomic<bool> serverGone{false};

private:
    static int onProcess(jack_nframes_t frames, void* self);
    int process(jack_nframes_t frames);
    void adoptOffered();
    void applyControls();
    void passOnLearned();
    void report(const Report& report);
    void runVoices(jack_nframes_t frames);

    struct Observer;
    jack_client_t* client_;
    double rate_;
    LivePorts ports_;
    std::unique_ptr<Observer> observer_;
    VoiceSet* current_ = nullptr; // audio thread
    std::atomic<VoiceSet*> offered_{nullptr};
    std::atomic<VoiceSet*> retired_{nullptr};
    bool active_ = false;
};

} // namespace qvhost
