// Once a patch has started, its blocks allocate nothing: event lists, sent
// records and MIDI storage come from what was reserved at start. A burst
// beyond that grows the storage between blocks, says so, and loses nothing.
#include "engine_fixture.h"

#include "alloc_counter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using qvtest::engineOf;

namespace
{

// Sums what it gets: a sink that itself never allocates.
class SummingSink : public qv::engine::Sink
{
public:
    void audio(const float* const* channels, size_t count, int64_t, int32_t frames) override
    {
        for (size_t c = 0; c < count; ++c)
            for (int32_t i = 0; i < frames; ++i)
                sum += static_cast<double>(channels[c][i]);
    }
    void midi(size_t, int64_t, const std::vector<uint8_t>&) override { ++messages; }
    double sum = 0;
    size_t messages = 0;
};

// MIDI notes every 10 ms for a second, as [seconds, "bytes"] pairs.
std::string notes(int count, double step)
{
    std::string list;
    for (int i = 0; i < count; ++i)
    {
        const double t = i * step;
        list += (i ? ", " : "") + std::string("[") + std::to_string(t) + R"(, "90,)" +
                (i % 2 ? "2D" : "30") + R"(,64"], [)" + std::to_string(t + step / 2) + R"(, "80,)" +
                (i % 2 ? "2D" : "30") + R"(,00"])";
    }
    return list;
}

} // namespace

// Both module interfaces, host nodes, MIDI, control values and a cycle,
// from the very first block: the delay network allocates its lines when its
// first events switch it on, and takes those while the engine is built.
TEST(EngineAllocation, BlocksAllocateNothingFromTheFirstOn)
{
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 1,
        "nodes": {
          "keys":  { "midi": [)" +
                        notes(100, 0.01) + R"(] },
          "cv":    { "module": "QVMIDITOCV" },
          "chord": { "module": "QVMIDICHORDNOTES" },
          "trig":  { "module": "QVMIDIEVNTMSGTRG" },
          "env":   { "module": "QVENVADSR", "set": { "Attack": 0.1, "Release": 0.2 } },
          "osc":   { "host": "oscillator", "set": { "Waveform": "Saw" } },
          "vca":   { "host": "vca" },
          "svf":   { "module": "QVFILTERSTATEVAR" },
          "mix":   { "host": "mixer", "set": { "Gain2": 0.5 } },
          "fdn":   { "module": "DelayNetwork" } },
        "connect": [ ["keys.Output", "cv.MidiIn"], ["keys.Output", "chord.MidiIn"],
                     ["chord.NoteOut", "trig.Trigger"],
                     ["cv.GateOut", "env.Gate"], ["cv.PitchOut", "osc.Pitch"],
                     ["osc.Output", "vca.Input"], ["env.Output", "vca.Gain"],
                     ["vca.Output", "svf.Input"], ["svf.Output", "mix.Input1"],
                     ["mix.Output", "fdn.0"], ["fdn.33", "mix.Input2"] ] })");
    auto& engine = *run->engine;
    engine.setObserver(nullptr);
    auto sink = std::make_unique<SummingSink>();
    SummingSink* summing = sink.get();
    const auto& plan = engine.plan();
    engine.addSink(std::move(sink), {{qvtest::nodeIndex(engine, "mix"), 8}},
                   {{qvtest::nodeIndex(engine, "trig"), 4}});
    ASSERT_EQ(plan.delayedEdges().size(), 1u);

    qv::alloc::beginCounting(true);
    while (engine.position() + 64 <= engine.length())
        engine.runBlock(64);
    const size_t allocations = qv::alloc::endCounting();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(summing->messages, 50u) << "the patch must have been busy";
    EXPECT_NE(summing->sum, 0.0);
}

// 600 messages in one block: the file's largest burst, known when it is
// read, sets the room; all arrive, and nothing is allocated or dropped.
TEST(EngineAllocation, AFilesLargestBurstFindsItsRoomReady)
{
    std::string burst;
    for (int i = 0; i < 600; ++i)
        burst += (i ? ", " : "") + std::string(R"([0.001, "90,3C,64"])");
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 0.01,
        "nodes": { "keys": { "midi": [)" +
                        burst + R"(] },
                   "retrig": { "module": "QVMIDINOTERETRIG01" } },
        "connect": [ ["keys.Output", "retrig.MidiIn"] ],
        "outputs": [ { "midi": ["keys.Output"] } ] })");
    run->engine->runBlock(64);
    qv::alloc::beginCounting(true);
    run->engine->run();
    EXPECT_EQ(qv::alloc::endCounting(), 0u);
    EXPECT_EQ(run->sinks.at(0)->messages.size(), 600u);
    EXPECT_EQ(run->engine->droppedEvents(), 0u);
}

namespace
{

// [seconds, "bytes"] for each message.
std::string timed(const std::vector<std::pair<double, std::string>>& messages)
{
    std::string list;
    for (const auto& [t, bytes] : messages)
        list += (list.empty() ? "" : ", ") + std::string("[") + std::to_string(t) + ", \"" + bytes +
                "\"]";
    return list;
}

std::string hexMessage(int status, int data1, int data2)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X,%02X,%02X", status, data1, data2);
    return text;
}

// Eight voices of MIDI-to-CV, envelope and VCA on a held tone, played by
// the messages; blocks of block frames.
std::string voicedPatch(const std::string& messages, int block, double seconds)
{
    return R"({ "rate": 48000, "block": )" + std::to_string(block) + R"(, "seconds": )" +
           std::to_string(seconds) + R"(,
      "nodes": { "keys": { "midi": [)" +
           messages + R"(] },
        "notes": { "module": "QVMIDITOCV" },
        "env":   { "module": "QVENVADSR", "set": { "Attack": "1ms", "Release": "1ms" } },
        "amp":   { "host": "vca", "set": { "Input": 0.5 } },
        "mix":   { "host": "mixer" } },
      "voices": { "count": 8, "nodes": ["notes", "env", "amp"], "from": "keys" },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.GateOut", "env.Gate"],
                   ["env.Output", "amp.Gain"], ["amp.Output", "mix.Input1"] ],
      "outputs": [ { "channels": ["mix.Output"] } ] })";
}

struct Burst
{
    const char* name;
    std::vector<std::pair<double, std::string>> messages;
    int block;
    double seconds;
};

// 128 note-ons in one block, then their note-offs in one block.
Burst chordOf128()
{
    Burst b{"128 note-ons in one block", {}, 64, 0.3};
    for (int n = 0; n < 128; ++n)
        b.messages.push_back({0.05, hexMessage(0x90, n, 100)});
    for (int n = 0; n < 128; ++n)
        b.messages.push_back({0.15, hexMessage(0x80, n, 0)});
    return b;
}

// Notes held on 16 channels, then a DAW's panic in one block: a note-off
// for every key of every channel, then all notes off and all sound off.
Burst panic()
{
    Burst b{"a panic", {}, 64, 0.3};
    for (int c = 0; c < 16; ++c)
        b.messages.push_back({0.05, hexMessage(0x90 | c, 60 + c, 100)});
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            b.messages.push_back({0.15, hexMessage(0x80 | c, n, 0)});
    for (int c = 0; c < 16; ++c)
    {
        b.messages.push_back({0.15, hexMessage(0xB0 | c, 123, 0)});
        b.messages.push_back({0.15, hexMessage(0xB0 | c, 120, 0)});
    }
    return b;
}

// 10 000 notes a second for half a second, each 0.4 ms long, blocks of 1024.
Burst flood()
{
    Burst b{"a flood of 10 000 notes a second", {}, 1024, 0.7};
    for (int i = 0; i < 5000; ++i)
    {
        const int note = 36 + i % 48;
        b.messages.push_back({0.05 + i * 1e-4, hexMessage(0x90, note, 100)});
        b.messages.push_back({0.05 + i * 1e-4 + 4e-4, hexMessage(0x80, note, 0)});
    }
    return b;
}

} // namespace

// Bursts as a keyboard, a DAW's panic and a flood send them, into a voice
// section: the blocks allocate nothing, nothing is dropped (the file's
// bursts are known), and every note ends: all gates closed, silence after.
TEST(EngineAllocation, BurstsIntoVoicesAllocateNothingAndEveryNoteEnds)
{
    for (const Burst& b : {chordOf128(), panic(), flood()})
    {
        SCOPED_TRACE(b.name);
        auto run = engineOf(voicedPatch(timed(b.messages), b.block, b.seconds));
        auto& engine = *run->engine;
        engine.setObserver(nullptr);
        engine.runBlock(b.block);
        qv::alloc::beginCounting(true);
        while (engine.position() + b.block <= engine.length())
            engine.runBlock(b.block);
        EXPECT_EQ(qv::alloc::endCounting(), 0u);
        EXPECT_EQ(engine.droppedEvents(), 0u);
        const auto& out = run->sinks.at(0)->samples.at(0);
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.1f) << "nothing sounded";
        for (size_t v = 1; v <= 8; ++v)
        {
            const size_t notes = qvtest::nodeIndex(engine, "notes#" + std::to_string(v));
            EXPECT_EQ(engine.instance(notes).buffer(1)[b.block - 1], 0.0f) << "voice " << v;
        }
        EXPECT_LT(std::fabs(out.back()), 1e-6f);
    }
}

namespace
{

// A live port that says it brings at most `most` messages a block, and
// then brings `count` note-ons at once in the second block.
class CrowdedPort final : public qv::engine::MidiSource
{
public:
    CrowdedPort(size_t most, int count) : most_(most), count_(count) {}
    bool next(int64_t end, int64_t& frame, std::vector<uint8_t>& bytes) override
    {
        if (sent_ >= count_ || end <= 64)
            return false;
        frame = 64;
        const uint8_t message[] = {0x90, static_cast<uint8_t>(sent_++ % 128), 100};
        bytes.assign(message, message + 3);
        return true;
    }
    size_t mostPerBlock() const override { return most_; }

private:
    size_t most_;
    int count_;
    int sent_ = 0;
};

} // namespace

// A burst beyond what the port promised is dropped and counted, not
// allocated for.
TEST(EngineAllocation, ABurstBeyondThePortsRoomIsDroppedAndCounted)
{
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 0.01,
        "nodes": { "keys": { "midi": "jack" }, "cv": { "module": "QVMIDITOCV" } },
        "connect": [ ["keys.Output", "cv.MidiIn"] ] })",
                        [](qv::engine::Services& services)
                        {
                            services.openLiveMidi = [](const qv::engine::PatchNode&)
                            { return std::make_unique<CrowdedPort>(16, 5000); };
                        });
    auto& engine = *run->engine;
    engine.setObserver(nullptr);
    engine.runBlock(64);
    qv::alloc::beginCounting(true);
    engine.runBlock(64);
    engine.runBlock(64);
    EXPECT_EQ(qv::alloc::endCounting(), 0u);
    EXPECT_GT(engine.droppedEvents(), 0u);
}
