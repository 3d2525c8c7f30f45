// Sources the caller feeds while the patch runs (a live audio or MIDI
// input): the engine asks for them by node and plays what they hand over
// at the frames they name.
#include "engine_fixture.h"
#include "utility_nodes.h"

#include <deque>

namespace qvtest
{
namespace
{

// Hands out queued messages once the block reaches their frame.
class QueuedMidi final : public qv::engine::MidiSource
{
public:
    explicit QueuedMidi(std::deque<qv::TimedMessage<int64_t>>& queue) : queue_(queue) {}
    bool next(int64_t end, int64_t& frame, std::vector<uint8_t>& bytes) override
    {
        if (queue_.empty() || queue_.front().time >= end)
            return false;
        frame = queue_.front().time;
        bytes = queue_.front().bytes;
        queue_.pop_front();
        return true;
    }

private:
    std::deque<qv::TimedMessage<int64_t>>& queue_;
};

// Sample n of the signal is n / 1000.
class CountingSignal final : public qv::engine::SignalSource
{
public:
    bool streaming() const override { return true; }
    void fill(float* out, int64_t start, int32_t n) override
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(start + i) / 1000.0f;
    }
};

TEST(EngineLive, LiveSourcesPlayAtTheFramesTheyName)
{
    std::deque<qv::TimedMessage<int64_t>> queue{{5, {0x90, 0x3C, 0x64}}, {64, {0x80, 0x3C, 0}}};
    qv::engine::Services services;
    services.pluginDir = QV_PLUGIN_DIR;
    services.openLiveSignal = [](const qv::engine::PatchNode& node)
    { return node.signal == "live" ? std::make_unique<CountingSignal>() : nullptr; };
    services.openLiveMidi = [&queue](const qv::engine::PatchNode& node)
    { return node.midiFile == "live" ? std::make_unique<QueuedMidi>(queue) : nullptr; };
    auto engine =
        qv::engine::Engine::create(planOf(R"({ "block": 64, "nodes": { "in": { "signal": "live" },
                                            "keys": { "midi": "live" } } })"),
                                   services);
    auto sink = std::make_unique<KeepingSink>();
    KeepingSink& kept = *sink;
    const size_t in = nodeIndex(*engine, "in"), keys = nodeIndex(*engine, "keys");
    engine->addSink(std::move(sink), {{in, 0}}, {{keys, 0}});

    engine->runBlock(64);
    // A message that turns up late (stamped before this block) goes out at its start.
    queue.push_front({30, {0x90, 0x43, 0x64}});
    queue.push_back({100, {0x90, 0x40, 0x64}});
    engine->runBlock(64);

    ASSERT_EQ(kept.messages.size(), 4u);
    const int64_t frames[] = {5, 64, 64, 100};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(kept.messages[i].frame, frames[i]) << i;
    EXPECT_EQ(kept.messages[1].bytes, (std::vector<uint8_t>{0x90, 0x43, 0x64}));
    ASSERT_EQ(kept.samples.at(0).size(), 128u);
    for (size_t n = 0; n < 128; ++n)
        ASSERT_EQ(kept.samples[0][n], static_cast<float>(n) / 1000.0f) << n;
}

} // namespace
} // namespace qvtest
