// A signal node of several channels, as a host that reads a multichannel
// file hands it to the engine: one source per channel, asked for as FILE#N,
// each on its own output, and blocks that still allocate nothing.
#include "engine_fixture.h"

#include "alloc_counter.h"

namespace
{

// Frame f of channel c reads c + f / 1e6: every sample tells where it came from.
class CountingSource : public qv::engine::SignalSource
{
public:
    explicit CountingSource(int channel) : channel_(channel) {}
    bool streaming() const override { return true; }
    void fill(float* out, int64_t start, int32_t n) override
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(channel_ + static_cast<double>(start + i) / 1e6);
    }
    std::optional<int64_t> length() const override { return 6400; }

private:
    int channel_;
};

struct Opened
{
    std::vector<std::string> texts;
    std::unique_ptr<qvtest::Running> running;
};

// The patch with node "in" reading "take.wav" of the given channels; its
// sources count which channel they are (the last character of FILE#N, or 1).
Opened runWithChannels(const std::string& json, int channels)
{
    Opened opened;
    opened.running = std::make_unique<qvtest::Running>();
    auto patch = qv::engine::parsePatch(json, "test.json");
    patch.nodes.at(0).channels = channels;
    qv::engine::Services services;
    services.pluginDir = QV_PLUGIN_DIR;
    services.openSignal = [&texts = opened.texts](const std::string& text, double)
    {
        texts.push_back(text);
        const int channel = text.back() >= '1' && text.back() <= '9' ? text.back() - '0' : 1;
        return std::make_unique<CountingSource>(channel);
    };
    services.openSink =
        [r = opened.running.get()](const qv::engine::PlannedSink&, const qv::engine::Plan&)
    {
        auto sink = std::make_unique<qvtest::KeepingSink>();
        r->sinks.push_back(sink.get());
        return sink;
    };
    opened.running->engine = qv::engine::Engine::create(
        qv::engine::makePlan(patch, qvtest::packDescriptions()), services);
    return opened;
}

std::string twoMixers(const std::string& first, const std::string& second)
{
    return R"({ "rate": 48000, "block": 64, "seconds": 0.1,
      "nodes": { "in": { "signal": "take.wav" }, "a": { "host": "mixer" }, "b": { "host": "mixer" } },
      "connect": [ ["in.)" +
           first + R"(", "a.Input1"], ["in.)" + second + R"(", "b.Input1"] ],
      "outputs": [ { "channels": ["a.Output", "b.Output"] } ] })";
}

} // namespace

// Left and Right (or Output1 and Output2) reach two nodes, each its own
// channel, sample for sample.
TEST(EngineChannels, EachChannelOfASignalNodeReachesItsOwnInput)
{
    const struct
    {
        const char* first;
        const char* second;
        int channels;
        float firstChannel, secondChannel;
    } cases[] = {
        {"Left", "Right", 2, 1, 2},
        {"Output2", "Output1", 2, 2, 1},
        {"Output3", "Output2", 3, 3, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        auto opened = runWithChannels(twoMixers(c.first, c.second), c.channels);
        std::vector<std::string> asked;
        for (int ch = 1; ch <= c.channels; ++ch)
            asked.push_back("take.wav#" + std::to_string(ch));
        EXPECT_EQ(opened.texts, asked);
        auto& engine = *opened.running->engine;
        // The keeping sink's own storage, made before the count.
        auto& kept = opened.running->sinks.at(0)->samples;
        kept.resize(2);
        for (auto& channel : kept)
            channel.reserve(1 << 16);
        qv::alloc::beginCounting(true);
        while (engine.position() < engine.length())
            engine.runBlock(64);
        EXPECT_EQ(qv::alloc::endCounting(), 0u);
        const auto& samples = opened.running->sinks.at(0)->samples;
        ASSERT_EQ(samples.size(), 2u);
        ASSERT_EQ(samples[0].size(), 4800u);
        for (size_t f = 0; f < 4800; ++f)
        {
            ASSERT_EQ(samples[0][f], static_cast<float>(c.firstChannel + f / 1e6)) << f;
            ASSERT_EQ(samples[1][f], static_cast<float>(c.secondChannel + f / 1e6)) << f;
        }
    }
}

// A file of one channel is asked for by its own name and keeps its one Output.
TEST(EngineChannels, AOneChannelNodeKeepsItsOneOutput)
{
    auto opened = runWithChannels(twoMixers("Output", "Output"), 1);
    EXPECT_EQ(opened.texts, std::vector<std::string>{"take.wav"});
    EXPECT_THROW(runWithChannels(twoMixers("Left", "Right"), 1), qv::Error);
    EXPECT_THROW(runWithChannels(twoMixers("Output", "Output1"), 2), qv::Error);
}
