// ns per sample of every module so far, at 64- and 1024-sample blocks, each
// driven through the binary interface as the host drives it.
#include "hosted_module.h"
#include "pack.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Packs stay loaded for the whole run.
qv::Pack& pack(const std::string& path)
{
    static std::map<std::string, std::unique_ptr<qv::Pack>> packs;
    auto& slot = packs[path];
    if (!slot)
    {
        std::string error;
        slot = qv::Pack::load(path, error);
        if (!slot)
            throw std::runtime_error(error);
    }
    return *slot;
}

std::string plugin(const char* name)
{
    return std::string(QV_PLUGIN_DIR) + "/" + name + ".so";
}

// Time per sample, shown in seconds with an SI prefix ("14.2n" is 14.2 ns).
void reportPerSample(benchmark::State& state, int32_t frames)
{
    state.counters["per_sample"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate |
                                       benchmark::Counter::kInvert);
}

struct Setup
{
    std::string library;
    std::u16string id;
    std::vector<int32_t> inputs;  // streamed audio inputs, filled with a test signal
    std::vector<int32_t> outputs; // audio outputs
    float low, high;              // range of the input signal
};

// Creates the module, streams its inputs and then times process() with no
// events, as in a steady stream.
void runStreaming(benchmark::State& state, const Setup& setup)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    qv::SharedTables tables;
    qv::HostOptions options;
    options.blockSize = frames;
    options.recording = qv::Recording::None; // keep the host's bookkeeping out of the figures
    qv::HostedModule module(pack(setup.library), setup.id, tables, options);
    for (int32_t pin : setup.inputs)
    {
        module.attachAudio(pin);
        float* b = module.buffer(pin);
        for (int32_t i = 0; i < frames; ++i)
            b[i] = setup.low + (setup.high - setup.low) * static_cast<float>(i % 97) / 96.0f;
        module.streamStart(0, pin);
    }
    for (int32_t pin : setup.outputs)
        module.attachAudio(pin);
    module.open();
    module.process(frames);

    mp::IMpPlugin* plugin = module.plugin();
    for (auto _ : state)
    {
        plugin->process(frames, nullptr);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}

void registerModule(const char* name, Setup setup)
{
    benchmark::RegisterBenchmark(name, [setup](benchmark::State& s) { runStreaming(s, setup); })
        ->Arg(64)
        ->Arg(1024);
}

// The frame itself: a routine that writes nothing, four control events per
// block (five pieces, four onPinsChanged calls).
void BM_FrameCost(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    qv::SharedTables tables;
    qv::HostOptions options;
    options.blockSize = frames;
    options.recording = qv::Recording::None;
    qv::HostedModule module(pack(std::string(QV_BENCH_PACK_DIR) + "/FrameCost.so"), u"FRAMECOST",
                            tables, options);
    module.attachAudio(0);
    module.attachAudio(1);
    module.open();
    module.streamStart(0, 0);
    module.process(frames);

    std::vector<mp::TimedEvent> events(4);
    for (int32_t i = 0; i < 4; ++i)
    {
        events[i] = mp::TimedEvent{};
        events[i].time = (i + 1) * frames / 5;
        events[i].type = mp::EventPinUpdate;
        events[i].pinIndex = 2;
        events[i].size = 4;
        events[i].inlineData[0] = static_cast<uint8_t>(i);
        events[i].next = i < 3 ? &events[i + 1] : nullptr;
    }
    mp::IMpPlugin* plugin = module.plugin();
    for (auto _ : state)
    {
        plugin->process(frames, events.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}
BENCHMARK(BM_FrameCost)->Arg(64)->Arg(1024);

const int registered = [] {
    const std::string scale = plugin("ScaleMappers");
    registerModule("QVVOLTTOHZ", {scale, u"QVVOLTTOHZ", {0}, {1}, -0.2f, 1.0f});
    registerModule("QVHZTOVOLT", {scale, u"QVHZTOVOLT", {0}, {1}, 0.1f, 2000.0f});
    registerModule("QVVOLTTOTIME", {scale, u"QVVOLTTOTIME", {0}, {1}, 0.0f, 1.0f});
    registerModule("QVTIMETOVOLT", {scale, u"QVTIMETOVOLT", {0}, {1}, 0.0001f, 1.0f});
    registerModule("QVVOLTTOTIMEENV", {scale, u"QVVOLTTOTIMEENV", {0}, {1}, 0.0f, 1.0f});
    registerModule("QVTIMETOVOLTENV", {scale, u"QVTIMETOVOLTENV", {0}, {1}, 0.0001f, 1.0f});
    registerModule("QVDBTOVOLT", {scale, u"QVDBTOVOLT", {0, 1}, {2}, -6.0f, 1.0f});
    registerModule("QVVOLTTODB", {scale, u"QVVOLTTODB", {0, 1}, {2}, 0.001f, 1.0f});
    const std::string comparators = plugin("Comparators");
    registerModule("QVMINVAL", {comparators, u"QVMINVAL", {0, 1}, {2}, -1.0f, 1.0f});
    registerModule("QVMAXVAL", {comparators, u"QVMAXVAL", {0, 1}, {2}, -1.0f, 1.0f});
    registerModule("QVSAMPLERATE", {plugin("HostInfo"), u"QVSAMPLERATE", {0}, {1}, 0.0f, 0.0f});
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
