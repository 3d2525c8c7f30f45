// A cycle runs with exactly one block of delay on the edge that closes it,
// and the engine names that edge.
#include "engine_fixture.h"

#include "signal_source.h"

#include <algorithm>

using qvtest::engineOf;

namespace
{

struct CycleCase
{
    const char* firstNode; // the patch lists this node first
    const char* delayedEdge;
    int32_t block;
};

// a = max(signal, b), b = min(a, 0.25), the edge back into the node listed
// first carrying the previous block.
std::string cyclePatch(const CycleCase& c)
{
    const std::string a = R"("a": { "module": "QVMAXVAL" })";
    const std::string b = R"("b": { "module": "QVMINVAL", "set": { "B": 0.25 } })";
    const bool aFirst = std::string(c.firstNode) == "a";
    return R"({ "rate": 48000, "block": )" + std::to_string(c.block) + R"(, "seconds": 0.01,
        "nodes": { )" +
           (aFirst ? a + ", " + b : b + ", " + a) +
           R"(, "s": { "signal": "sine:700:0.5" } },
        "connect": [ ["s.Output", "a.A"], ["a.Out", "b.A"], ["b.Out", "a.B"] ],
        "outputs": [ { "channels": ["a.Out", "b.Out"] } ] })";
}

} // namespace

TEST(EngineCycle, DelaysTheClosingEdgeByExactlyOneBlock)
{
    const CycleCase cases[] = {
        {"a", "b.Out -> a.B", 64}, {"b", "a.Out -> b.A", 64}, {"a", "b.Out -> a.B", 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.firstNode) + " first, block " + std::to_string(c.block));
        auto run = engineOf(cyclePatch(c));
        EXPECT_EQ(run->engine->plan().delayedEdges(), std::vector<std::string>{c.delayedEdge});
        EXPECT_NE(std::find(run->engine->notices().begin(), run->engine->notices().end(),
                            std::string("cycle: ") + c.delayedEdge +
                                " carries its signal one block late"),
                  run->engine->notices().end());
        run->engine->run();

        const int64_t total = run->engine->length();
        std::vector<float> s(static_cast<size_t>(total)), a(s.size()), b(s.size());
        qv::engine::makeGenerator("sine:700:0.5", 48000)->fill(s.data(), 0, s.size());
        const bool aFirst = std::string(c.firstNode) == "a";
        for (size_t i = 0; i < s.size(); ++i)
        {
            // The delayed input holds what was there one block earlier (zero at first).
            const size_t block = static_cast<size_t>(c.block);
            if (aFirst)
            {
                const float late = i >= block ? b[i - block] : 0.0f;
                a[i] = std::max(s[i], late);
                b[i] = std::min(a[i], 0.25f);
            }
            else
            {
                const float late = i >= block ? a[i - block] : 0.0f;
                b[i] = std::min(late, 0.25f);
                a[i] = std::max(s[i], b[i]);
            }
        }
        EXPECT_EQ(run->sinks.at(0)->samples.at(0), a);
        EXPECT_EQ(run->sinks.at(0)->samples.at(1), b);
    }
}

// MIDI around a cycle: two filters pass note-ons to each other, so a note
// goes round and round, one block late at every turn across the edge that
// closes the cycle, and keeps its sample within the block each time.
TEST(EngineCycle, AMessageAcrossTheClosingEdgeKeepsItsSampleInTheBlock)
{
    const int64_t frame = 4837; // 37 into its block of 64
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 0.12,
        "nodes": { "keys": { "midi": [[)" +
                        std::to_string(static_cast<double>(frame) / 48000.0) + R"(, "90,3C,64"]] },
                   "a": { "module": "QVMIDIFILTERPLUS", "set": { "Mode": 2 } },
                   "b": { "module": "QVMIDIFILTERPLUS", "set": { "Mode": 2 } } },
        "connect": [ ["keys.Output", "a.MidiIn"], ["a.PassOut", "b.MidiIn"],
                     ["b.PassOut", "a.MidiIn"] ] })");
    ASSERT_EQ(run->engine->plan().delayedEdges().size(), 1u);
    run->engine->run();
    const auto passed =
        run->observer.of(qvtest::nodeIndex(*run->engine, "a"), qv::SentItem::Kind::Value, 8);
    ASSERT_GE(passed.size(), 10u);
    for (size_t k = 0; k < passed.size(); ++k)
        EXPECT_EQ(passed[k].frame, frame + 64 * static_cast<int64_t>(k)) << "turn " << k;
}
