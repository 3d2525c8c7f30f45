// ns per sample of every module so far, at 64- and 1024-sample blocks, each
// driven through the binary interface as the host drives it.
#include "module_runner.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace qvbench;

// The frame itself: a routine that writes nothing, four control events per
// block (five pieces, four onPinsChanged calls).
void BM_FrameCost(benchmark::State& state)
{
    // The block size comes from the registered argument, 64 or 1024.
    const int32_t frames = static_cast<int32_t>(state.range(0));
    const ModuleSetup setup{std::string(QV_BENCH_PACK_DIR) + "/FrameCost.so",
                            u"FRAMECOST",
                            {{0, -1.0f, 1.0f}},
                            {1},
                            {}};
    qv::SharedTables tables;
    qv::HostedModule module(pack(setup.library), setup.id, tables, benchOptions(frames));
    startSetup(module, setup);
    // One untimed block runs first, so the start's work stays out of the figures.
    module.process(frames);

    std::vector<mp::TimedEvent> events(4);
    for (int32_t i = 0; i < 4; ++i)
    {
        events[i] = mp::TimedEvent{};
        // The events fall at fifths of the block: at 64 samples they land at 12, 25, 38 and 51,
        // and at 1024 at 204, 409, 614 and 819.
        events[i].time = (i + 1) * frames / 5;
        events[i].type = mp::EventPinUpdate;
        events[i].pinIndex = 2;
        events[i].size = 4;
        events[i].inlineData[0] = static_cast<uint8_t>(i);
        // The events form a list in time order, and the last one ends it with null.
        events[i].next = i < 3 ? &events[i + 1] : nullptr;
    }
    timeProcess(state, module.plugin(), frames, events.data());
    reportPerSample(state, frames);
}
BENCHMARK(BM_FrameCost)->Arg(64)->Arg(1024);

// Registration runs during static initialization, before BENCHMARK_MAIN's main starts; the int
// only gives the lambda somewhere to run.
const int registered = []
{
    const std::string scale = plugin("ScaleMappers");
    auto unary = [&](const char16_t* id, float low, float high) {
        // Input pin 0 streams between low and high, and the output is pin 1, with no int settings;
        // the row is named by the module id.
        registerModule(qv::toUtf8(id), {scale, id, {{0, low, high}}, {1}, {}});
    };
    auto referenced = [&](const char16_t* id, float low, float high) {
        // As unary, plus pin 1 streaming between 0.2 and 1.0, with the output on pin 2.
        registerModule(qv::toUtf8(id), {scale, id, {{0, low, high}, {1, 0.2f, 1.0f}}, {2}, {}});
    };
    unary(u"QVVOLTTOHZ", -0.2f, 1.0f);
    unary(u"QVHZTOVOLT", 0.1f, 2000.0f);
    unary(u"QVVOLTTOTIME", 0.0f, 1.0f);
    unary(u"QVTIMETOVOLT", 0.0001f, 1.0f);
    unary(u"QVVOLTTOTIMEENV", 0.0f, 1.0f);
    unary(u"QVTIMETOVOLTENV", 0.0001f, 1.0f);
    referenced(u"QVDBTOVOLT", -6.0f, 1.0f);
    referenced(u"QVVOLTTODB", 0.001f, 1.0f);
    const std::string comparators = plugin("Comparators");
    // fillSignal always starts from the same seed, so both inputs carry the same values between -1
    // and 1.
    registerModule("QVMINVAL", {comparators, u"QVMINVAL", {{0, -1, 1}, {1, -1, 1}}, {2}, {}});
    registerModule("QVMAXVAL", {comparators, u"QVMAXVAL", {{0, -1, 1}, {1, -1, 1}}, {2}, {}});
    registerModule("QVSAMPLERATE", {plugin("HostInfo"), u"QVSAMPLERATE", {{0, -1, 1}}, {1}, {}});
    return 0;
}();

} // namespace

// Runs every benchmark registered in this file, both the BENCHMARK one and those added during
// static initialization.
BENCHMARK_MAIN();
