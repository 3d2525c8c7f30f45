// Once a patch has started, its blocks allocate nothing: event lists, sent
// records and MIDI storage come from what was reserved at start. A burst
// beyond that grows the storage between blocks, says so, and loses nothing.
#include "engine_fixture.h"

#include "alloc_counter.h"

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

// 600 messages in one block: more than any reserve; all arrive, and the
// engine says its storage grew.
TEST(EngineAllocation, BurstGrowsBetweenBlocksAndLosesNothing)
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
    run->engine->run();
    EXPECT_EQ(run->sinks.at(0)->messages.size(), 600u);
    bool grew = false;
    for (const auto& notice : run->engine->notices())
        grew = grew || notice.find("outgrew its storage") != std::string::npos;
    EXPECT_TRUE(grew);
}
