// qvhost live against a private JACK server: what it plays must be, sample
// for sample, what qvhost run renders from the same patch given the same
// signal and MIDI messages.
#include "jack_fixture.h"
#include "qvhost_fixture.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <thread>

namespace qvtest
{
namespace
{

using Json = nlohmann::json;

constexpr double kRate = 48000;
constexpr size_t kFrames = 48000; // one second of audio is compared
constexpr int kPeriod = 64;

struct LiveCase
{
    const char* name;
    const char* patch;                 // "in" and "keys" are its live inputs
    std::vector<std::string> channels; // its audio outputs, as ports
    std::string midiOut;               // a MIDI output port, or empty
    std::vector<MidiEvent> messages;   // played into "keys", frames from the start
};

void PrintTo(const LiveCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* kVoicePatch = R"({
  "nodes": {
    "in":     { "signal": "jack" },
    "keys":   { "midi": "jack" },
    "cv":     { "module": "QVMIDITOCV" },
    "osc":    { "host": "oscillator", "set": { "Waveform": "Saw" } },
    "env":    { "module": "QVENVADSR", "set": { "Attack": 0.1, "Release": 0.3 } },
    "vca":    { "host": "vca" },
    "filter": { "module": "QVFILTERSTATEVAR", "set": { "Pitch": 0.6, "FilterType": 0 } },
    "mix":    { "host": "mixer" }
  },
  "connect": [
    ["keys.Output", "cv.MidiIn"], ["cv.PitchOut", "osc.Pitch"], ["cv.GateOut", "env.Gate"],
    ["osc.Output", "vca.Input"], ["env.Output", "vca.Gain"], ["in.Output", "filter.Input"],
    ["vca.Output", "mix.Input1"], ["filter.Output", "mix.Input2"]
  ],
  "outputs": [ { "file": "voice.wav", "channels": ["mix.Output", "filter.Output"] } ]
})";

// Chords on a voice section of four: a saw, an envelope and a VCA per voice,
// the voices mixed with the live input.
const char* kChordsPatch = R"({
  "nodes": {
    "in":   { "signal": "jack" },
    "keys": { "midi": "jack" },
    "cv":   { "module": "QVMIDITOCV" },
    "osc":  { "host": "oscillator", "set": { "Waveform": "Saw" } },
    "env":  { "module": "QVENVADSR", "set": { "Attack": 0.05, "Release": 0.2 } },
    "vca":  { "host": "vca" },
    "mix":  { "host": "mixer", "set": { "Gain1": 0.3 } }
  },
  "voices": { "count": 4, "nodes": ["cv", "osc", "env", "vca"], "from": "keys" },
  "connect": [
    ["keys.Output", "cv.MidiIn"], ["cv.PitchOut", "osc.Pitch"], ["cv.GateOut", "env.Gate"],
    ["osc.Output", "vca.Input"], ["env.Output", "vca.Gain"],
    ["vca.Output", "mix.Input1"], ["in.Output", "mix.Input2"]
  ],
  "outputs": [ { "file": "chords.wav", "channels": ["mix.Output"] } ]
})";

// Chords into an arpeggiator on a clock; its notes through a voice into the
// delay network. The arpeggiator's MIDI is an output too.
const char* kArpeggioPatch = R"json({
  "nodes": {
    "in":    { "signal": "jack" },
    "keys":  { "midi": "jack" },
    "clock": { "signal": "clock:16:0.4" },
    "arp":   { "module": "QVMIDIARPEGGIATOR", "set": { "Mode": "UpDown", "OctaveRange": 1 } },
    "cv":    { "module": "QVMIDITOCV" },
    "osc":   { "host": "oscillator", "set": { "Waveform": "Square" } },
    "env":   { "module": "QVENVADSR", "set": { "Attack": 0.1, "Decay": 0.4, "Sustain": 0.3 } },
    "vca":   { "host": "vca" },
    "room":  { "module": "DelayNetwork",
               "set": { "Time Mode": "Time(ms)", "5": 2.97, "11": 3.71, "17": 4.11, "23": 4.37,
                        "6": 0.3, "12": 0.3, "18": 0.3, "24": 0.3, "7": 0.42, "8": -0.42,
                        "13": -0.42, "14": 0.42, "19": -0.42, "21": 0.42, "25": -0.42,
                        "28": 0.42, "29": 0.25, "30": 0.25, "31": 0.25, "32": 0.25 } },
    "mix":   { "host": "mixer", "set": { "Gain2": 0.6, "Gain3": 0.5 } }
  },
  "connect": [
    ["keys.Output", "arp.MidiIn"], ["clock.Output", "arp.ClockIn"], ["arp.MidiOut", "cv.MidiIn"],
    ["cv.PitchOut", "osc.Pitch"], ["cv.GateOut", "env.Gate"], ["osc.Output", "vca.Input"],
    ["env.Output", "vca.Gain"], ["vca.Output", "room.Audio_In"], ["vca.Output", "mix.Input1"],
    ["room.33", "mix.Input2"], ["in.Output", "mix.Input3"]
  ],
  "outputs": [ { "file": "arp.wav", "channels": ["mix.Output"] },
               { "file": "arp.mid", "midi": ["arp.MidiOut"] } ]
})json";

std::vector<float> testSignal()
{
    std::vector<float> s(kFrames);
    for (size_t k = 0; k < s.size(); ++k)
        s[k] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * k / kRate));
    return s;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char part[4];
    for (auto b : bytes)
    {
        std::snprintf(part, sizeof part, "%02X", b);
        text += (text.empty() ? "" : ",") + std::string(part);
    }
    return text;
}

void writeSound(const std::string& path, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// Channel by channel.
std::vector<std::vector<float>> readSound(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<std::vector<float>> channels(static_cast<size_t>(info.channels));
    for (size_t i = 0; i < frames.size(); ++i)
        channels[i % channels.size()].push_back(frames[i]);
    return channels;
}

// A private server for each test.
class LiveCommandTest : public QvhostRun
{
protected:
    void SetUp() override
    {
        QvhostRun::SetUp();
        if (findJackd().empty())
            GTEST_SKIP() << "jackd is not installed (scripts/setup.sh installs jackd2)";
        server = std::make_unique<JackServer>(kPeriod);
        ASSERT_TRUE(server->ok()) << "jackd did not start";
    }
    void TearDown() override
    {
        server.reset();
        QvhostRun::TearDown();
    }

    std::unique_ptr<JackServer> server;

    // Plays and records the span with every client running every cycle
    // (freewheeling, already switched on), then quits: a clean exit, and
    // not one allocation in the audio callback.
    static void playSpanAndQuit(PlayAndRecord& io, ChildProcess& live)
    {
        io.start(kFrames, io.recorderLatency());
        ASSERT_TRUE(io.waitRecorded());
        io.freewheel(false);
        live.send("quit\n");
        ASSERT_EQ(live.finish(), 0) << live.output();
        EXPECT_NE(live.output().find("allocations in the audio callback: 0 "), std::string::npos)
            << live.output();
    }
};

// What a MIDI output sent in an offline run (its event log), frames from offset on.
std::vector<MidiEvent> loggedMidi(const std::string& log, const std::string& pin, int64_t offset)
{
    std::vector<MidiEvent> events;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const Json j = Json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == "midi" && j.value("pin", "") == pin &&
            j["frame"].get<int64_t>() >= offset &&
            j["frame"].get<int64_t>() < offset + static_cast<int64_t>(kFrames))
            events.push_back({j["frame"].get<int64_t>() - offset, j["bytes"]});
    }
    return events;
}

class LiveTest : public LiveCommandTest, public ::testing::WithParamInterface<LiveCase>
{
protected:
    // The patch with its live inputs replaced by what was played into them:
    // silence for the first offset frames, then the signal and the messages.
    std::string offlinePatch(const LiveCase& c, int64_t offset, int blockSize)
    {
        Json patch = Json::parse(c.patch);
        std::vector<float> fed(static_cast<size_t>(offset), 0.0f);
        const auto signal = testSignal();
        fed.insert(fed.end(), signal.begin(), signal.end());
        writeSound(path("fed.wav"), fed);
        patch["nodes"]["in"]["signal"] = "fed.wav";
        Json messages = Json::array();
        for (const auto& m : c.messages)
            messages.push_back({static_cast<double>(offset + m.frame) / kRate, hex(m.bytes)});
        patch["nodes"]["keys"]["midi"] = messages;
        patch["block"] = blockSize;
        patch["seconds"] = static_cast<double>(offset + static_cast<int64_t>(kFrames)) / kRate;
        patch["outputs"] = Json::array({{{"file", path("offline.wav")}, {"channels", c.channels}}});
        if (!c.midiOut.empty())
            patch["nodes"][c.midiOut.substr(0, c.midiOut.find('.'))]["log"] = true;
        std::ofstream(path("offline.json")) << patch.dump(2);
        return path("offline.json");
    }

    // Plays the case into qvhost live (after the server switched to blocks
    // of blockSize) and compares what it played with qvhost run.
    void playAndCompare(const LiveCase& c, int blockSize)
    {
        std::ofstream(path("live.json")) << c.patch;
        PlayAndRecord io(testSignal(), c.messages, c.channels.size());
        ASSERT_TRUE(io.client());
        ChildProcess live({QVHOST_BINARY, "live", path("live.json"), "--name", "patch", "-q",
                           "--connect-port", "in=" + io.audioOut(), "--connect-port",
                           "keys=" + io.midiOut()});
        ASSERT_TRUE(live.lineWith("playing from JACK frame")) << live.output();
        for (size_t i = 0; i < c.channels.size(); ++i)
            io.connect("patch:" + c.channels[i], io.audioIn(i));
        if (!c.midiOut.empty())
            io.connect("patch:" + c.midiOut, io.midiIn());
        if (blockSize != kPeriod)
        {
            ASSERT_EQ(jack_set_buffer_size(io.client(), static_cast<jack_nframes_t>(blockSize)), 0);
            ASSERT_TRUE(live.lineWith("blocks of " + std::to_string(blockSize))) << live.output();
        }

        // From here on every client runs every cycle, so the patch's frames keep
        // in step with the server's; before, a busy machine may make it miss one.
        io.freewheel(true);
        live.send("position\n");
        const auto position = live.lineWith("the patch is at frame");
        ASSERT_TRUE(position) << live.output();
        unsigned jackFrame = 0;
        long long patchFrame = 0;
        ASSERT_EQ(std::sscanf(position->c_str(),
                              "qvhost: at JACK frame %u the patch is at frame %lld", &jackFrame,
                              &patchFrame),
                  2);
        playSpanAndQuit(io, live);
        if (HasFatalFailure())
            return;

        // The patch's frame where the playing began: the silence before it is
        // part of what the patch was given.
        const int64_t offset = io.playedFrom() - jackFrame + patchFrame;
        const Outcome offline = run("run '" + offlinePatch(c, offset, blockSize) + "' --json");
        ASSERT_EQ(offline.status, 0) << offline.err;
        const auto expected = readSound(path("offline.wav"));
        ASSERT_EQ(expected.size(), c.channels.size());
        for (size_t ch = 0; ch < c.channels.size(); ++ch)
        {
            const auto& got = io.audio()[ch];
            float loudest = 0;
            for (size_t k = 0; k < kFrames; ++k)
            {
                ASSERT_EQ(got[k], expected[ch][static_cast<size_t>(offset) + k])
                    << c.channels[ch] << " differs at frame " << k << " of the played span";
                loudest = std::max(loudest, std::abs(got[k]));
            }
            EXPECT_GT(loudest, 0.01f) << c.channels[ch] << " stayed silent";
        }
        if (!c.midiOut.empty())
        {
            const auto sent =
                loggedMidi(offline.out, c.midiOut.substr(c.midiOut.find('.') + 1), offset);
            EXPECT_FALSE(sent.empty());
            EXPECT_EQ(io.midi(), sent);
        }
    }
};

TEST_P(LiveTest, PlaysWhatTheOfflineRenderWrites)
{
    playAndCompare(GetParam(), kPeriod);
}

// New engines for the new size, made off the audio thread, play like an
// offline run at that size.
TEST_P(LiveTest, FollowsTheServersBlockSize)
{
    playAndCompare(GetParam(), 256);
}

INSTANTIATE_TEST_SUITE_P(Patches, LiveTest,
                         ::testing::Values(LiveCase{"voice",
                                                    kVoicePatch,
                                                    {"mix.Output", "filter.Output"},
                                                    "",
                                                    {{1001, {0x90, 0x3C, 0x64}},
                                                     {20017, {0x80, 0x3C, 0x00}},
                                                     {26003, {0x90, 0x43, 0x50}},
                                                     {40000, {0x80, 0x43, 0x00}}}},
                                           LiveCase{"chords_on_voices",
                                                    kChordsPatch,
                                                    {"mix.Output"},
                                                    "",
                                                    {{700, {0x90, 0x3C, 0x64}},
                                                     {700, {0x90, 0x40, 0x64}},
                                                     {700, {0x90, 0x43, 0x64}},
                                                     {15000, {0x80, 0x40, 0x00}},
                                                     {15000, {0x90, 0x41, 0x64}},
                                                     {30001, {0x80, 0x3C, 0x00}},
                                                     {30001, {0x80, 0x41, 0x00}},
                                                     {30001, {0x80, 0x43, 0x00}}}},
                                           LiveCase{"arpeggio_and_delay_network",
                                                    kArpeggioPatch,
                                                    {"mix.Output"},
                                                    "arp.MidiOut",
                                                    {{500, {0x90, 0x3C, 0x50}},
                                                     {500, {0x90, 0x40, 0x50}},
                                                     {500, {0x90, 0x43, 0x50}},
                                                     {30011, {0x80, 0x3C, 0x00}},
                                                     {30011, {0x90, 0x39, 0x50}}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A value typed while the patch plays reaches it at a block's start: a
// constant signal through a mixer is at full level until then, half after.
TEST_F(LiveCommandTest, SetReachesThePlayingPatch)
{
    std::ofstream(path("gain.json")) << R"({
      "nodes": { "in": { "signal": "jack" }, "mix": { "host": "mixer" } },
      "connect": [ ["in.Output", "mix.Input1"] ],
      "outputs": [ { "file": "gain.wav", "channels": ["mix.Output"] } ] })";
    PlayAndRecord io(std::vector<float>(kFrames, 0.25f), {}, 1);
    ASSERT_TRUE(io.client());
    ChildProcess live({QVHOST_BINARY, "live", path("gain.json"), "--name", "gain", "-q",
                       "--connect-port", "in=" + io.audioOut(), "--connect-port",
                       "mix.Output=" + io.audioIn(0)});
    ASSERT_TRUE(live.lineWith("playing from JACK frame")) << live.output();
    io.start(kFrames, io.recorderLatency());
    std::this_thread::sleep_for(200ms);
    live.send("set mix.Gain1 0.5\n");
    ASSERT_TRUE(live.lineWith("mix.Gain1 = ")) << live.output();
    // Quit only once the recording is whole: sent with the set, it could
    // stop the patch in the block the new gain reaches.
    ASSERT_TRUE(io.waitRecorded());
    live.send("quit\n");
    ASSERT_EQ(live.finish(), 0) << live.output();

    size_t before = 0, after = 0;
    for (float v : io.audio()[0])
    {
        // A cycle the loaded machine made the recorder (NaN) or the player (0) miss.
        if (std::isnan(v) || v == 0.0f)
            continue;
        ASSERT_TRUE(v == 0.25f || v == 0.125f) << v;
        ASSERT_FALSE(v == 0.25f && after > 0) << "full level after the change";
        (v == 0.25f ? before : after)++;
    }
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);
}

// An audio input nothing feeds takes a typed value in its units, confirmed
// in one line; learn binds the next controller that moves to it, prints the
// patch's line for it, and the controller moves the input from then on: a
// constant 0.25 through a VCA is 0.25 x 0.2 after "set vca.Gain 2V", and
// 0.25 x 64/127 once CC 21 at 64 arrives (the whole 0 .. 10 V, linear, on
// an input that describes no range).
TEST_F(LiveCommandTest, SetAndLearnReachAnAudioInput)
{
    std::ofstream(path("learn.json")) << R"({
      "nodes": { "in": { "signal": "jack" }, "keys": { "midi": "jack" }, "vca": { "host": "vca" } },
      "connect": [ ["in.Output", "vca.Input"] ],
      "outputs": [ { "file": "learn.wav", "channels": ["vca.Output"] } ] })";
    PlayAndRecord io(std::vector<float>(kFrames, 0.25f), {{kFrames / 2, {0xB0, 21, 64}}}, 1);
    ASSERT_TRUE(io.client());
    ChildProcess live({QVHOST_BINARY, "live", path("learn.json"), "--name", "learn", "-q",
                       "--connect-port", "in=" + io.audioOut(), "--connect-port",
                       "keys=" + io.midiOut(), "--connect-port", "vca.Output=" + io.audioIn(0)});
    ASSERT_TRUE(live.lineWith("playing from JACK frame")) << live.output();
    live.send("set vca.Gain 2V\n");
    ASSERT_TRUE(live.lineWith("vca.Gain = 2 V")) << live.output();
    live.send("learn vca.Gain\n");
    ASSERT_TRUE(live.lineWith("learning vca.Gain")) << live.output();
    io.start(kFrames, io.recorderLatency());
    const auto learned = live.lineWith(R"({ "from": "keys", "cc": 21, "channel": 1, )"
                                       R"("to": "vca.Gain", "min": "0V", "max": "10V", )"
                                       R"("curve": "linear" })");
    EXPECT_TRUE(learned) << live.output();
    ASSERT_TRUE(io.waitRecorded());
    live.send("quit\n");
    ASSERT_EQ(live.finish(), 0) << live.output();
    EXPECT_NE(live.output().find("allocations in the audio callback: 0 "), std::string::npos)
        << live.output();

    const float set = 0.25f * 0.2f, moved = 0.25f * static_cast<float>(64.0 / 127.0);
    size_t before = 0, after = 0;
    for (float v : io.audio()[0])
    {
        // A cycle the loaded machine made the recorder (NaN) or the player (0) miss.
        if (std::isnan(v) || v == 0.0f)
            continue;
        ASSERT_TRUE(std::abs(v - set) < 1e-6f || std::abs(v - moved) < 1e-6f) << v;
        ASSERT_FALSE(std::abs(v - set) < 1e-6f && after > 0) << "the set value after the move";
        (std::abs(v - set) < 1e-6f ? before : after)++;
    }
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);
}

// Bursts as a keyboard, a DAW and a flood send them reach eight voices
// through a JACK port without an allocation in the callback and without a
// dropped event (the port's room per cycle is reserved), and every note
// ends: 128 note-ons in one cycle, a panic (a note-off for every key of 16
// channels, all notes off and all sound off) in one cycle, 10 000 notes a
// second for a quarter second.
TEST_F(LiveCommandTest, BurstsAllocateNothingAndEveryNoteEnds)
{
    std::ofstream(path("burst.json")) << R"({
      "nodes": { "keys": { "midi": "jack" }, "notes": { "module": "QVMIDITOCV" },
        "env": { "module": "QVENVADSR", "set": { "Attack": "1ms", "Release": "1ms" } },
        "amp": { "host": "vca", "set": { "Input": 0.5 } }, "mix": { "host": "mixer" } },
      "voices": { "count": 8, "nodes": ["notes", "env", "amp"], "from": "keys" },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.GateOut", "env.Gate"],
                   ["env.Output", "amp.Gain"], ["amp.Output", "mix.Input1"] ],
      "outputs": [ { "file": "burst.wav", "channels": ["mix.Output"] } ] })";
    std::vector<MidiEvent> messages;
    const auto add = [&](int64_t frame, int status, int data1, int data2)
    {
        messages.push_back({frame,
                            {static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                             static_cast<uint8_t>(data2)}});
    };
    for (int n = 0; n < 128; ++n)
        add(2000, 0x90, n, 100);
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            add(8000, 0x80 | c, n, 0);
    for (int c = 0; c < 16; ++c)
        add(8000, 0xB0 | c, 123, 0), add(8000, 0xB0 | c, 120, 0);
    for (int i = 0; i < 2500; ++i)
        add(12000 + i * 48 / 10, 0x90, 36 + i % 48, 100),
            add(12000 + i * 48 / 10 + 20, 0x80, 36 + i % 48, 0);
    PlayAndRecord io({}, messages, 1);
    ASSERT_TRUE(io.client());
    ChildProcess live({QVHOST_BINARY, "live", path("burst.json"), "--name", "burst", "-q",
                       "--connect-port", "keys=" + io.midiOut(), "--connect-port",
                       "mix.Output=" + io.audioIn(0)});
    ASSERT_TRUE(live.lineWith("playing from JACK frame")) << live.output();
    io.freewheel(true);
    playSpanAndQuit(io, live);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(live.output().find("events dropped"), std::string::npos) << live.output();
    const auto& out = io.audio()[0];
    float loudest = 0;
    for (size_t k = 0; k < 30000; ++k)
        loudest = std::max(loudest, std::isnan(out[k]) ? 0.0f : std::abs(out[k]));
    EXPECT_GT(loudest, 0.1f) << "the notes never sounded";
    for (size_t k = 30000; k < kFrames; ++k)
        ASSERT_TRUE(std::isnan(out[k]) || std::abs(out[k]) < 1e-6f)
            << "a note still sounds at " << k;
}

// Ctrl-C stops the client cleanly, with the summary, like quit.
TEST_F(LiveCommandTest, InterruptStopsWithASummary)
{
    std::ofstream(path("p.json")) << R"({ "nodes": { "osc": { "host": "oscillator" } },
      "outputs": [ { "file": "o.wav", "channels": ["osc.Output"] } ] })";
    ChildProcess live({QVHOST_BINARY, "live", path("p.json")});
    ASSERT_TRUE(live.lineWith("playing from JACK frame")) << live.output();
    live.interrupt();
    EXPECT_EQ(live.finish(), 0) << live.output();
    EXPECT_NE(live.output().find("qvhost: stopped after"), std::string::npos) << live.output();
    EXPECT_NE(live.output().find("allocations in the audio callback: 0 "), std::string::npos)
        << live.output();
}

// The physical playback ports an output of ours is connected to, as JACK says.
std::vector<std::string> playbackOf(const std::string& port)
{
    jack_client_t* probe = jack_client_open("qvtest-looker", JackNoStartServer, nullptr);
    if (!probe)
        return {"(no JACK client)"};
    std::vector<std::string> names;
    if (jack_port_t* ours = jack_port_by_name(probe, port.c_str()))
        if (const char** connected = jack_port_get_all_connections(probe, ours))
        {
            for (size_t i = 0; connected[i]; ++i)
                names.emplace_back(connected[i]);
            jack_free(connected);
        }
    jack_client_close(probe);
    std::sort(names.begin(), names.end());
    return names;
}

// --connect: a patch's outputs go to the playback ports in order, and a
// single (mono) output to both speakers.
TEST_F(LiveCommandTest, ConnectPlaysAMonoOutputOnBothSpeakers)
{
    const struct
    {
        const char* what;
        const char* outputs;
        std::vector<std::vector<std::string>> expected; // per output, in order
    } cases[] = {
        {"mono", R"(["osc.Output"])", {{"system:playback_1", "system:playback_2"}}},
        {"two outputs",
         R"(["osc.Output", "vca.Output"])",
         {{"system:playback_1"}, {"system:playback_2"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::ofstream(path("p.json")) << R"({
          "nodes": { "osc": { "host": "oscillator" }, "vca": { "host": "vca" } },
          "connect": [ ["osc.Output", "vca.Input"] ],
          "outputs": [ { "file": "o.wav", "channels": )"
                                      << c.outputs << R"( } ] })";
        ChildProcess live(
            {QVHOST_BINARY, "live", path("p.json"), "--name", "spk", "-q", "--connect"});
        ASSERT_TRUE(live.lineWith("playing from JACK frame")) << live.output();
        const auto names = Json::parse(c.outputs).get<std::vector<std::string>>();
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(playbackOf("spk:" + names[i]), c.expected[i]) << names[i];
        live.send("quit\n");
        EXPECT_EQ(live.finish(), 0) << live.output();
    }
}

struct ErrorCase
{
    const char* name;
    const char* command;
    const char* patch; // empty: a valid one
    std::string args;
    bool server;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class LiveErrorTest : public LiveCommandTest, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(LiveErrorTest, ExitsWithAClearMessage)
{
    const ErrorCase& c = GetParam();
    if (!c.server)
        server.reset(); // and with it JACK_DEFAULT_SERVER: no server by that name runs
    setenv("JACK_DEFAULT_SERVER", "qvtest-nobody", 0);
    std::ofstream(path("p.json")) << (*c.patch ? c.patch : R"({
      "nodes": { "in": { "signal": "jack" }, "mix": { "host": "mixer" } },
      "connect": [ ["in.Output", "mix.Input1"] ],
      "outputs": [ { "file": "o.wav", "channels": ["mix.Output"] } ] })");
    const Outcome r =
        run(std::string(c.command) + " '" + path("p.json") + "' " + c.args + " </dev/null");
    if (!c.server)
        unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Live, LiveErrorTest,
    ::testing::Values(
        ErrorCase{"no_server", "live", "", "", false,
                  "no JACK server is running; start one with: jackd -n qvtest-nobody -d dummy"},
        ErrorCase{"bad_patch", "live", R"({ "nodes": { "f": { "module": "NOSUCHMODULE" } } })", "",
                  true, "NOSUCHMODULE"},
        ErrorCase{"missing_port", "live", "", "--connect-port in=nosuch:port", true,
                  "there is no JACK port \"nosuch:port\""},
        ErrorCase{"not_our_port", "live", "", "--connect-port out=system:capture_1", true,
                  "the patch has no live port \"out\" (its ports: in, mix.Output)"},
        ErrorCase{"offline_run", "run", "", "", false,
                  "node \"in\" is a live input (\"jack\"); play the patch with qvhost live"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qvtest
