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
