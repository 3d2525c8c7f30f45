// What the patch engine itself costs: 20 FRAMECOST modules (routines that
// write nothing) in a chain fed by a square wave, run by the engine, beside
// the same modules and source driven directly with process() calls. The
// difference per module per block is the engine's own work: copying audio
// between connected pins, routing sends, sleep checks, headroom checks.
#include "engine.h"
#include "hosted_module.h"
#include "module_runner.h"
#include "signal_source.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{

constexpr int kModules = 20;

qv::PackDescription frameCostPack()
{
    qv::ModuleDescription module;
    module.id = "FRAMECOST";
    auto pin = [](int32_t index, const char* name, bool isInput, qv::PinType type)
    {
        qv::PinDescription p;
        p.index = index, p.name = name, p.isInput = isInput, p.type = type, p.defaultValue = "0";
        return p;
    };
    module.pins = {pin(0, "In", true, qv::PinType::Audio), pin(1, "Out", false, qv::PinType::Audio),
                   pin(2, "Setting", true, qv::PinType::Int)};
    qv::PackDescription pack;
    pack.pack = pack.library = "FrameCost";
    pack.modules = {module};
    return pack;
}

std::unique_ptr<qv::engine::Engine> chainEngine(int32_t frames)
{
    qv::engine::Patch patch;
    patch.blockSize = frames;
    patch.nodes.push_back({});
    patch.nodes.back().name = "src";
    patch.nodes.back().signal = "square:100";
    qv::engine::PinAt previous{"src", "Output"};
    for (int i = 0; i < kModules; ++i)
    {
        qv::engine::PatchNode node;
        node.name = "m" + std::to_string(i);
        node.module = "FRAMECOST";
        patch.nodes.push_back(node);
        patch.connections.push_back({previous, {node.name, "In"}});
        previous = {node.name, "Out"};
    }
    qv::engine::Services services;
    services.pluginDir = QV_BENCH_PACK_DIR;
    return qv::engine::Engine::create(qv::engine::makePlan(patch, {frameCostPack()}), services);
}

void reportPerModuleBlock(benchmark::State& state)
{
    state.counters["per_module_block"] = benchmark::Counter(
        kModules, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EngineChain20(benchmark::State& state)
{
    const auto frames = static_cast<int32_t>(state.range(0));
    auto engine = chainEngine(frames);
    for (int i = 0; i < 4; ++i)
        engine->runBlock(frames);
    for (auto _ : state)
        engine->runBlock(frames);
    reportPerModuleBlock(state);
}
BENCHMARK(BM_EngineChain20)->Arg(64)->Arg(1024);

// The same work without the engine: the source fills the first input, each
// module's process() runs with no events (a steady stream).
void BM_DirectChain20(benchmark::State& state)
{
    const auto frames = static_cast<int32_t>(state.range(0));
    qv::SharedTables tables;
    qv::HostOptions options;
    options.blockSize = frames;
    options.recording = qv::Recording::Sends;
    auto& pack = qvbench::pack(std::string(QV_BENCH_PACK_DIR) + "/FrameCost.so");
    std::vector<std::unique_ptr<qv::HostedModule>> modules;
    for (int i = 0; i < kModules; ++i)
    {
        modules.push_back(std::make_unique<qv::HostedModule>(pack, u"FRAMECOST", tables, options));
        modules.back()->attachAudio(0);
        modules.back()->attachAudio(1);
        modules.back()->open();
        modules.back()->streamStart(0, 0);
        modules.back()->start(0);
    }
    auto source = qv::engine::makeGenerator("square:100", 48000);
    int64_t clock = 0;
    for (auto _ : state)
    {
        source->fill(modules[0]->buffer(0), clock, frames);
        for (auto& module : modules)
        {
            module->process(frames);
            module->clearSent();
        }
        clock += frames;
    }
    reportPerModuleBlock(state);
}
BENCHMARK(BM_DirectChain20)->Arg(64)->Arg(1024);

} // namespace
