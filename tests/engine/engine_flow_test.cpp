// What travels along a patch's connections, and when: audio, stream states,
// control values and MIDI at their sample; cycles one block late; sleep.
#include "engine_fixture.h"

#include "module_library.h"
#include "signal_source.h"

#include <cmath>
#include <cstring>
#include <filesystem>

using qv::SentItem;
using qvtest::engineOf;
using qvtest::nodeIndex;

namespace
{

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A module created and opened by hand, as a host would without the engine:
// not through module_start.h, so that the engine's start is checked against
// a start written apart from it.
struct HandModule
{
    HandModule(const std::string& id, int32_t block)
    {
        const auto found = qv::findModule(qvtest::packDescriptions(), id);
        library = qv::ModuleLibrary::load(
            (std::filesystem::path(QV_PLUGIN_DIR) / found->pack->libraryFileName()).string());
        qv::HostOptions options;
        options.blockSize = block;
        options.recording = qv::Recording::Sends;
        module = library->createModule(*found->module, tables, options);
        for (const auto& pin : found->module->pins)
            if (pin.type == qv::PinType::Audio)
                module->attachAudio(pin.index);
        module->open();
    }
    ~HandModule() { module.reset(); }
    std::unique_ptr<qv::ModuleLibrary> library;
    qv::SharedTables tables;
    std::unique_ptr<qv::ModuleInstance> module;
};

} // namespace

// sine -> QVVOLTTOHZ -> QVMAXVAL.A (B held at 0.3): the engine gives what
// driving the two modules by hand with the same events gives, bit for bit.
TEST(EngineFlow, TwoModulePatchMatchesModulesDrivenByHand)
{
    constexpr int32_t block = 64;
    constexpr int64_t frames = 1000; // a short last block too
    auto run = engineOf(R"({
        "rate": 48000, "block": 64, "seconds": 0.0208333333,
        "nodes": { "lfo": { "signal": "sine:30:0.2" },
                   "hz":  { "module": "QVVOLTTOHZ" },
                   "max": { "module": "QVMAXVAL", "set": { "B": 0.3 } } },
        "connect": [ ["lfo.Output", "hz.Input"], ["hz.Output", "max.A"] ],
        "outputs": [ { "channels": ["max.Out"] } ] })");
    ASSERT_EQ(run->engine->length(), frames);
    run->engine->run();

    HandModule hz("QVVOLTTOHZ", block), max("QVMAXVAL", block);
    auto lfo = qv::engine::makeGenerator("sine:30:0.2", 48000);
    hz.module->streamStop(0, 0);
    hz.module->start(0);
    hz.module->streamStart(0, 0); // the sine declares itself streaming in block 0
    std::fill(max.module->buffer(1), max.module->buffer(1) + block, 0.3f);
    max.module->streamStop(0, 0);
    max.module->streamStop(0, 1);
    max.module->start(0);
    std::vector<float> expected;
    bool aStreams = false; // as a host forwards stream states: every still, a start on change
    for (int64_t done = 0; done < frames; done += block)
    {
        const auto n = static_cast<int32_t>(std::min<int64_t>(block, frames - done));
        lfo->fill(hz.module->buffer(0), done, n);
        hz.module->process(n);
        for (const auto& item : hz.module->sent())
            if (item.kind == SentItem::Kind::Streaming && item.pin == 1)
            {
                if (!item.streaming)
                    max.module->streamStop(item.time, 0);
                else if (!aStreams)
                    max.module->streamStart(item.time, 0);
                aStreams = item.streaming;
            }
        hz.module->clearSent();
        std::copy(hz.module->buffer(1), hz.module->buffer(1) + n, max.module->buffer(0));
        max.module->process(n);
        max.module->clearSent();
        expected.insert(expected.end(), max.module->buffer(2), max.module->buffer(2) + n);
    }
    ASSERT_EQ(run->sinks.size(), 1u);
    EXPECT_TRUE(sameBits(run->sinks[0]->samples.at(0), expected));
    EXPECT_TRUE(aStreams);
}

// Connections into one audio input add up: two generators into QVMAXVAL.A
// (B held far below) give their float sum, sample for sample, in blocks
// long and short.
TEST(EngineFlow, AnInputFedByTwoConnectionsGetsTheirSum)
{
    auto run = engineOf(R"({
        "rate": 48000, "block": 64, "seconds": 0.0208333333,
        "nodes": { "slow": { "signal": "sine:30:0.2" },
                   "fast": { "signal": "noise:0.1" },
                   "max":  { "module": "QVMAXVAL", "set": { "B": -100 } } },
        "connect": [ ["slow.Output", "max.A"], ["fast.Output", "max.A"] ],
        "outputs": [ { "channels": ["max.Out"] } ] })");
    run->engine->run();
    const int64_t frames = run->engine->length();
    std::vector<float> slow(static_cast<size_t>(frames)), fast(slow.size());
    qv::engine::makeGenerator("sine:30:0.2", 48000)
        ->fill(slow.data(), 0, static_cast<int32_t>(frames));
    qv::engine::makeGenerator("noise:0.1", 48000)
        ->fill(fast.data(), 0, static_cast<int32_t>(frames));
    const auto& got = run->sinks.at(0)->samples.at(0);
    ASSERT_EQ(got.size(), slow.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], slow[i] + fast[i]) << "at " << i;
}

// Two connections into one input, one streaming throughout (a sine), the
// other streaming and then still (an envelope that has released): the
// input keeps streaming and holds their sum on every sample, before and
// after the envelope goes still.
TEST(EngineFlow, AnInputKeepsTheSumWhenOneOfItsConnectionsGoesStill)
{
    auto run = engineOf(R"({
        "rate": 48000, "block": 64, "seconds": 0.05,
        "nodes": { "slow": { "signal": "sine:30:0.2" },
                   "keys": { "midi": [[0.002, "90,3C,64"], [0.004, "80,3C,00"]] },
                   "cv":   { "module": "QVMIDITOCV" },
                   "env":  { "module": "QVENVADSR", "set": { "Attack": "1ms", "Release": "1ms" } },
                   "max":  { "module": "QVMAXVAL", "set": { "B": -100 } } },
        "connect": [ ["keys.Output", "cv.MidiIn"], ["cv.GateOut", "env.Gate"],
                     ["slow.Output", "max.A"], ["env.Output", "max.A"] ],
        "outputs": [ { "channels": ["max.Out", "env.Output"] } ] })");
    run->engine->run();
    const auto stills =
        run->observer.of(nodeIndex(*run->engine, "env"), SentItem::Kind::Streaming, -1);
    ASSERT_FALSE(stills.empty());
    EXPECT_FALSE(stills.back().streaming) << "the envelope never went still";
    EXPECT_LT(stills.back().frame, 48000 * 0.03) << "it went still too late to tell";
    const auto& got = run->sinks.at(0)->samples.at(0);
    const auto& env = run->sinks.at(0)->samples.at(1);
    std::vector<float> slow(got.size());
    qv::engine::makeGenerator("sine:30:0.2", 48000)
        ->fill(slow.data(), 0, static_cast<int32_t>(slow.size()));
    EXPECT_GT(*std::max_element(env.begin(), env.end()), 0.5f);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], slow[i] + env[i]) << "at " << i;
}

// A note-on at frame f: the chord module sends its int at f, the message
// trigger (fed that int) sends MIDI at f, and the sink hears it at f.
TEST(EngineFlow, ValuesAndMidiArriveDownstreamAtTheSampleTheyWereSent)
{
    for (const int64_t f : {0, 37, 63, 64, 100, 127, 200})
    {
        SCOPED_TRACE(f);
        const std::string at = std::to_string(static_cast<double>(f) / 48000.0);
        auto run = engineOf(R"({
            "rate": 48000, "block": 64, "seconds": 0.0066,
            "nodes": { "keys":    { "midi": [[)" +
                            at + R"(, "90,2D,64"]] },
                       "chord":   { "module": "QVMIDICHORDNOTES" },
                       "trigger": { "module": "QVMIDIEVNTMSGTRG", "set": { "Data1": 50 } } },
            "connect": [ ["keys.Output", "chord.MidiIn"], ["chord.NoteOut", "trigger.Trigger"] ],
            "outputs": [ { "midi": ["trigger.MidiOut"] } ] })");
        run->engine->run();
        const auto& obs = run->observer;
        const auto noteOut = obs.of(nodeIndex(*run->engine, "chord"), SentItem::Kind::Value, 2);
        ASSERT_FALSE(noteOut.empty());
        EXPECT_EQ(noteOut.back().frame, f);
        EXPECT_EQ(noteOut.back().data, (std::vector<uint8_t>{45, 0, 0, 0}));
        // The trigger's own default at time 0 sends one message; the int sends the other.
        const auto& heard = run->sinks.at(0)->messages;
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back().frame, f);
        EXPECT_EQ(heard.back().bytes, (std::vector<uint8_t>{0x90, 50, 100}));
    }
}

// Every stream state an output declares reaches the connected input at the
// same sample: a pass-through converter declares the same state right then.
TEST(EngineFlow, StreamStartAndStopPropagateAtTheSameSample)
{
    auto run = engineOf(R"({
        "rate": 48000, "block": 64, "seconds": 0.1,
        "nodes": { "keys": { "midi": [[0.01, "90,40,64"], [0.03, "80,40,00"]] },
                   "env":  { "module": "QVENVADSR",
                             "set": { "Attack": 0, "Decay": 0, "Release": 0 } },
                   "cv":   { "module": "QVMIDITOCV" },
                   "hz":   { "module": "QVVOLTTOHZ" } },
        "connect": [ ["keys.Output", "cv.MidiIn"], ["cv.GateOut", "env.Gate"],
                     ["env.Output", "hz.Input"] ] })");
    run->engine->run();
    const auto& obs = run->observer;
    const auto& plan = run->engine->plan();
    const auto upstream =
        obs.of(nodeIndex(*run->engine, "env"), SentItem::Kind::Streaming,
               plan.nodes[nodeIndex(*run->engine, "env")].description.findPin("Output")->index);
    const auto downstream = obs.of(nodeIndex(*run->engine, "hz"), SentItem::Kind::Streaming, 1);
    ASSERT_GE(upstream.size(), 2u) << "the envelope should start and stop streaming";
    std::vector<std::pair<int64_t, bool>> up, down;
    for (const auto& s : upstream)
        if (up.empty() || up.back().second != s.streaming)
            up.push_back({s.frame, s.streaming});
    for (const auto& s : downstream)
        if (down.empty() || down.back().second != s.streaming)
            down.push_back({s.frame, s.streaming});
    EXPECT_EQ(up, down);
    EXPECT_TRUE(std::any_of(up.begin(), up.end(), [](auto& s) { return s.second; }));
    EXPECT_FALSE(up.back().second);
}

// A module with nothing streaming sleeps: the engine stops running it, its
// output holds; a MIDI note wakes it in the block the note falls in.
TEST(EngineFlow, SleepingModuleIsSkippedAndWakesOnAnEvent)
{
    auto run = engineOf(R"({
        "rate": 48000, "block": 64, "seconds": 0.04,
        "nodes": { "keys": { "midi": [[0.02, "90,45,64"]] },
                   "cv":   { "module": "QVMIDITOCV" } },
        "connect": [ ["keys.Output", "cv.MidiIn"] ],
        "outputs": [ { "channels": ["cv.GateOut", "cv.PitchOut"] } ] })");
    auto& engine = *run->engine;
    const size_t cv = nodeIndex(engine, "cv");
    const int64_t note = 960; // 0.02 s: block 15, sample 0
    int blocksBeforeNote = 0;
    while (engine.position() < note)
    {
        engine.runBlock(64);
        blocksBeforeNote = run->observer.blocksRun[cv];
    }
    EXPECT_FALSE(run->observer.of(cv, SentItem::Kind::Sleep, -1).empty());
    EXPECT_LE(blocksBeforeNote, 3) << "asleep, it must not run every block";
    engine.runBlock(64);
    EXPECT_EQ(run->observer.blocksRun[cv], blocksBeforeNote + 1) << "the note wakes it";
    engine.run();
    const auto& gate = run->sinks.at(0)->samples.at(0);
    const auto& pitch = run->sinks.at(0)->samples.at(1);
    ASSERT_EQ(gate.size(), static_cast<size_t>(engine.length()));
    for (size_t i = 0; i < gate.size(); ++i)
    {
        ASSERT_EQ(gate[i], i < note ? 0.0f : 1.0f) << "at " << i;
        if (i >= note)
        {
            ASSERT_FLOAT_EQ(pitch[i], 0.5f) << "note 69 is 5 V, held while asleep; at " << i;
        }
    }
}

// A patch without a length runs on after its last input (a MIDI message at
// frame 2400) until its output has been silent (below -120 dBFS) for half a
// second, at most its tail after that input: a release rings out, a silent
// patch stops half a second after its input, the tail cuts a long sound.
struct RingOutCase
{
    const char* name;
    const char* tail;     // the patch's "tail" key, or empty
    const char* messages; // into QVMIDITOCV, whose gate drives an ADSR
    int64_t length;       // the run's frames; 0: half a second after the last sound
};

class RingOut : public ::testing::TestWithParam<RingOutCase>
{
};

TEST_P(RingOut, EndsHalfASecondAfterTheLastSoundWithinTheTail)
{
    const RingOutCase& c = GetParam();
    auto run = engineOf(std::string(R"({ "rate": 48000, "block": 64, )") + c.tail + R"(
        "nodes": { "keys": { "midi": )" +
                        c.messages + R"( },
                   "cv":   { "module": "QVMIDITOCV" },
                   "env":  { "module": "QVENVADSR", "set": { "Attack": 0, "Release": 0.75 } } },
        "connect": [ ["keys.Output", "cv.MidiIn"], ["cv.GateOut", "env.Gate"] ],
        "outputs": [ { "channels": ["env.Output"] } ] })");
    run->engine->run();
    const auto& out = run->sinks.at(0)->samples.at(0);
    ASSERT_EQ(out.size(), static_cast<size_t>(run->engine->length()));
    int64_t lastSound = -1;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) >= 1e-6f)
            lastSound = static_cast<int64_t>(i);
    constexpr int64_t inputEnd = 2401, half = 24000;
    if (c.length == 0)
    {
        EXPECT_GT(lastSound, inputEnd + 4800) << "the release rings past the last message";
        EXPECT_EQ(run->engine->length(), lastSound + 1 + half);
    }
    else
        EXPECT_EQ(run->engine->length(), c.length) << "last sound at " << lastSound;
}

constexpr const char* kNote = R"([[0.01, "90,45,64"], [0.05, "80,45,00"]])";
INSTANTIATE_TEST_SUITE_P(
    Patches, RingOut,
    ::testing::Values(RingOutCase{"ReleaseRingsOut", "", kNote, 0},
                      RingOutCase{"TheTailCutsIt", R"("tail": 0.1,)", kNote, 2401 + 4800},
                      RingOutCase{"NoTailStopsAtTheInput", R"("tail": 0,)", kNote, 2401},
                      RingOutCase{"SilenceStopsHalfASecondLater", "",
                                  R"([[0.01, "B0,01,00"], [0.05, "B0,01,00"]])", 2401 + 24000}),
    [](const auto& info) { return std::string(info.param.name); });
