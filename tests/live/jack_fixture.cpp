/*
 * Implements the header's helpers: a private jackd on the dummy driver with its output silenced, a
 * child process wired through two pipes, and two JACK clients that play and record. waitFor and
 * stop are the shared polling and shutdown paths. PlayAndRecord's process callbacks share state
 * through atomics: start() sizes the recording and sets started_, the player's first started cycle
 * picks playFrom_, and the recorder sets done_ once the span is filled, which waitRecorded polls.
 * Tests construct it, connect ports, call start, wait, then read audio() and midi().
 */
#include "jack_fixture.h"

#include <gtest/gtest.h>

#include <jack/midiport.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// posix_spawnp passes this environment on, so children see the JACK_DEFAULT_SERVER that JackServer
// set.
extern char** environ;

namespace qvtest
{

namespace
{

// Installed as JACK's error and info handler so that probing a server that is not up yet prints
// nothing.
void quiet(const char*) {}

// Polls until ready() or the timeout.
template <typename Ready> bool waitFor(Ready ready, std::chrono::milliseconds timeout)
{
    // ready() is checked before any sleep, so a condition already true returns at once, and a zero
    // timeout still gets one check.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ready())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// argv points into the strings of args, which must outlive the call; posix_spawnp looks argv[0] up
// on PATH and a failed spawn yields -1.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// SIGTERM, then SIGKILL if it has not ended within the timeout.
void stop(pid_t pid, std::chrono::milliseconds timeout)
{
    // A pid of -1 means never spawned or already reaped (finish sets it), so nothing is signalled.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Polling waitpid with WNOHANG also reaps the child; only when it outlives the timeout does
    // SIGKILL follow, with a blocking wait.
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout))
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// With JackNoStartServer the probe only succeeds once the server named by JACK_DEFAULT_SERVER
// accepts clients; it never starts one.
bool serverAnswers()
{
    jack_status_t status{};
    jack_client_t* c = jack_client_open("qvtest-probe", JackNoStartServer, &status);
    if (c)
        jack_client_close(c);
    return c != nullptr;
}

} // namespace

std::string findJackd()
{
    // Only these fixed directories are checked, not PATH.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"})
        if (std::filesystem::exists(std::string(dir) + "/jackd"))
            return std::string(dir) + "/jackd";
    return "";
}

JackServer::JackServer(int period)
{
    // The pid keeps names apart between test processes, the counter between servers within one.
    static int count = 0; // the name becomes a socket's: letters, digits and dashes
    name_ = "qvtest-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    // Set before spawning and probing so that serverAnswers and every client the test opens later
    // reach this server.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ = spawn(
        {findJackd(), "-n", name_, "-d", "dummy", "-r", "48000", "-p", std::to_string(period)},
        &actions);
    posix_spawn_file_actions_destroy(&actions);
    // An empty path from findJackd makes the spawn fail, so ready_ is false without the 10 s wait.
    ready_ = pid_ > 0 && waitFor(serverAnswers, 10s);
}

JackServer::~JackServer()
{
    stop(pid_, 5s);
    // LiveErrorTest relies on this: destroying the server also clears the variable.
    unsetenv("JACK_DEFAULT_SERVER");
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int toChild[2], fromChild[2];
    // If a pipe cannot be made nothing is spawned and pid_, in_ and out_ stay -1.
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads our toChild pipe as standard input and writes fromChild as standard output;
    // its standard error is inherited.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    pid_ = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; holding the write end of fromChild would keep readSome
    // from ever seeing end of file.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

ChildProcess::~ChildProcess()
{
    // Closing input first lets a child reading standard input see its end before being signalled.
    if (in_ >= 0)
        close(in_);
    stop(pid_, 5s);
    if (out_ >= 0)
        close(out_);
}

void ChildProcess::send(const std::string& text)
{
    // A failing ASSERT here returns only from send; callers see it through HasFatalFailure.
    ASSERT_GE(in_, 0);
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void ChildProcess::interrupt()
{
    ASSERT_GT(pid_, 0);
    kill(pid_, SIGINT);
}

bool ChildProcess::readSome(std::chrono::milliseconds timeout)
{
    pollfd p{out_, POLLIN, 0};
    // A poll timeout returns false but leaves out_ open, unlike end of file.
    if (out_ < 0 || poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    // Zero is end of file: out_ becomes -1, which lineWith and finish take as the child having
    // stopped writing.
    if (n <= 0)
    {
        close(out_);
        out_ = -1;
        return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::lineWith(const std::string& text,
                                                  std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true)
    {
        // scanned_ persists, so each line is examined once across calls and a matched line is
        // consumed; a trailing line without a newline is never returned.
        for (size_t end; (end = output_.find('\n', scanned_)) != std::string::npos;)
        {
            std::string line = output_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.find(text) != std::string::npos)
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Gives up when time is up, or when reading failed and the output has ended.
        if (left <= 0ms || (!readSome(left) && out_ < 0))
            return std::nullopt;
    }
}

int ChildProcess::finish(std::chrono::milliseconds timeout)
{
    // End of file on standard input lets a child that reads commands stop by itself.
    if (in_ >= 0)
        close(in_), in_ = -1;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (out_ >= 0 && std::chrono::steady_clock::now() < until)
        readSome(50ms);
    int status = 0;
    // The wait gets at least 100 ms even when draining used the whole timeout.
    const bool ended = waitFor(
        [&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
        std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
            until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(100ms))));
    if (!ended)
        return -1; // the destructor kills it
    // Reaped, so the destructor's stop does nothing.
    pid_ = -1;
    // A child ended by a signal also reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PlayAndRecord::PlayAndRecord(std::vector<float> signal, std::vector<MidiEvent> messages,
                             size_t audioInputs)
    : signal_(std::move(signal)), messages_(std::move(messages))
{
    player_ = jack_client_open("qvtest-player", JackNoStartServer, nullptr);
    recorder_ = jack_client_open("qvtest-recorder", JackNoStartServer, nullptr);
    // On failure no ports or callbacks exist and the port pointers stay null.
    if (!player_ || !recorder_)
        return;
    audioOut_ = jack_port_register(player_, "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    midiOut_ = jack_port_register(player_, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    for (size_t i = 0; i < audioInputs; ++i)
        audioIns_.push_back(jack_port_register(recorder_, ("audio" + std::to_string(i)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    midiIn_ = jack_port_register(recorder_, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // The capacity bounds recorded events to 4096: record() drops the rest, so push_back never
    // reallocates in the callback.
    recordedMidi_.reserve(4096);
    jack_set_process_callback(player_, play, this);
    jack_set_process_callback(recorder_, record, this);
    jack_activate(player_);
    jack_activate(recorder_);
}

PlayAndRecord::~PlayAndRecord()
{
    for (auto* c : {player_, recorder_})
        if (c)
        {
            jack_deactivate(c);
            jack_client_close(c);
        }
}

std::string PlayAndRecord::audioOut() const
{
    return jack_port_name(audioOut_);
}

std::string PlayAndRecord::midiOut() const
{
    return jack_port_name(midiOut_);
}

std::string PlayAndRecord::audioIn(size_t i) const
{
    return jack_port_name(audioIns_.at(i));
}

std::string PlayAndRecord::midiIn() const
{
    return jack_port_name(midiIn_);
}

void PlayAndRecord::connect(const std::string& from, const std::string& to)
{
    ASSERT_EQ(jack_connect(player_, from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

jack_nframes_t PlayAndRecord::recorderLatency() const
{
    jack_latency_range_t range{};
    jack_port_get_latency_range(audioIns_.at(0), JackCaptureLatency, &range);
    return range.max;
}

void PlayAndRecord::freewheel(bool on)
{
    ASSERT_EQ(jack_set_freewheel(player_, on ? 1 : 0), 0);
}

void PlayAndRecord::start(size_t frames, jack_nframes_t latency)
{
    latency_ = latency;
    frames_ = frames;
    // NaN marks frames no recorder cycle wrote; the release store after it publishes recorded_,
    // frames_ and latency_ to both callbacks.
    recorded_.assign(audioIns_.size(), std::vector<float>(frames, std::nanf("")));
    started_.store(true, std::memory_order_release);
}

bool PlayAndRecord::waitRecorded(std::chrono::milliseconds timeout)
{
    // Acquire pairs with record's release, so the recorded audio and MIDI are visible once this
    // returns true.
    return waitFor([&] { return done_.load(std::memory_order_acquire); }, timeout);
}

std::vector<MidiEvent> PlayAndRecord::midi() const
{
    std::vector<MidiEvent> events;
    for (const auto& e : recordedMidi_)
        events.push_back({e.frame, {e.bytes, e.bytes + e.size}});
    return events;
}

int PlayAndRecord::play(jack_nframes_t n, void* self)
{
    auto& me = *static_cast<PlayAndRecord*>(self);
    auto* out = static_cast<float*>(jack_port_get_buffer(me.audioOut_, n));
    void* midi = jack_port_get_buffer(me.midiOut_, n);
    // Buffers are cleared every cycle, so before start and past the signal's end the player sends
    // silence and no MIDI.
    jack_midi_clear_buffer(midi);
    std::fill(out, out + n, 0.0f);
    if (!me.started_.load(std::memory_order_acquire))
        return 0;
    const int64_t now = jack_last_frame_time(me.player_);
    // The first started cycle plays nothing: with now 1000 and n 64, playFrom_ is 1064 and t0 is
    // -64; the next cycle starts at t0 0.
    if (me.playFrom_.load() < 0)
        me.playFrom_.store(now + n);
    const int64_t t0 = now - me.playFrom_.load();
    for (jack_nframes_t i = 0; i < n; ++i)
        if (t0 + i >= 0 && t0 + i < static_cast<int64_t>(me.signal_.size()))
            out[i] = me.signal_[static_cast<size_t>(t0 + i)];
    for (const auto& m : me.messages_)
        if (m.frame >= t0 && m.frame < t0 + n)
            jack_midi_event_write(midi, static_cast<jack_nframes_t>(m.frame - t0), m.bytes.data(),
                                  m.bytes.size());
    return 0;
}

int PlayAndRecord::record(jack_nframes_t n, void* self)
{
    auto& me = *static_cast<PlayAndRecord*>(self);
    // Nothing is recorded until the player has chosen playFrom_, nor after done_, so later cycles
    // cannot overwrite the span.
    const int64_t playFrom = me.playFrom_.load();
    if (playFrom < 0 || me.done_.load())
        return 0;
    // Latency shifts recorder frames onto signal frames: with playFrom_ 1064 and latency 64, a
    // cycle at frame 1128 records signal frame 0.
    const int64_t t0 =
        static_cast<int64_t>(jack_last_frame_time(me.recorder_)) - playFrom - me.latency_;
    for (size_t p = 0; p < me.audioIns_.size(); ++p)
    {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(me.audioIns_[p], n));
        for (jack_nframes_t i = 0; i < n; ++i)
            if (t0 + i >= 0 && t0 + i < static_cast<int64_t>(me.frames_))
                me.recorded_[p][static_cast<size_t>(t0 + i)] = in[i];
    }
    void* midi = jack_port_get_buffer(me.midiIn_, n);
    jack_midi_event_t e;
    // Events outside the span, longer than eight bytes, or beyond the reserved room are skipped.
    for (uint32_t i = 0; jack_midi_event_get(&e, midi, i) == 0; ++i)
        if (t0 + e.time >= 0 && t0 + e.time < static_cast<int64_t>(me.frames_) &&
            e.size <= sizeof(RawEvent::bytes) &&
            me.recordedMidi_.size() < me.recordedMidi_.capacity())
        {
            RawEvent raw{t0 + e.time, e.size, {}};
            std::memcpy(raw.bytes, e.buffer, e.size);
            me.recordedMidi_.push_back(raw);
        }
    // With frames_ 48000 and n 64, the cycle at t0 47936 reaches 48000 and ends the recording.
    if (t0 + n >= static_cast<int64_t>(me.frames_))
        me.done_.store(true, std::memory_order_release);
    return 0;
}

} // namespace qvtest
