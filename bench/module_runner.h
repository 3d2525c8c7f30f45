// Drives a module through the binary interface as the host does, for timing.
#pragma once

#include "hosted_module.h"
#include "pack.h"

#include <mp/float_mode.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvbench
{

// Packs stay loaded for the whole run.
inline qv::Pack& pack(const std::string& path)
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

inline std::string plugin(const char* name)
{
    return std::string(QV_PLUGIN_DIR) + "/" + name + ".so";
}

// Time per sample, shown in seconds with an SI prefix ("14.2n" is 14.2 ns).
inline void reportPerSample(benchmark::State& state, int32_t frames)
{
    state.counters["per_sample"] = benchmark::Counter(
        frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times process() calls of frames samples with the same event list.
inline void timeProcess(benchmark::State& state, mp::IMpPlugin* plugin, int32_t frames,
                        const mp::TimedEvent* events = nullptr)
{
    for (auto _ : state)
    {
        plugin->process(frames, events);
        benchmark::ClobberMemory();
    }
}

// A deterministic test signal between low and high.
inline void fillSignal(float* buffer, int32_t frames, float low, float high)
{
    uint32_t seed = 12345;
    for (int32_t i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        buffer[i] = low + (high - low) * static_cast<float>(seed >> 8) / 16777216.0f;
    }
}

struct AudioInput
{
    int32_t pin;
    float low, high; // equal: a still input holding that value
};

struct ModuleSetup
{
    std::string library;
    std::u16string id;
    std::vector<AudioInput> inputs;
    std::vector<int32_t> outputs;
    std::vector<std::pair<int32_t, int32_t>> ints; // int pin settings
    bool hostFlushesDenormals = false;             // the host runs its blocks in flush-to-zero mode
};

// Opens the module with its inputs (streaming unless low == high), then
// times process() with no events, as in a steady stream.
inline void runModule(benchmark::State& state, const ModuleSetup& setup)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    qv::SharedTables tables;
    qv::HostOptions options;
    options.blockSize = frames;
    options.recording = qv::Recording::None; // keep the host's bookkeeping out of the figures
    qv::HostedModule module(pack(setup.library), setup.id, tables, options);
    for (const auto& input : setup.inputs)
    {
        module.attachAudio(input.pin);
        fillSignal(module.buffer(input.pin), frames, input.low, input.high);
        if (input.low == input.high)
            module.streamStop(0, input.pin);
        else
            module.streamStart(0, input.pin);
    }
    for (int32_t pin : setup.outputs)
        module.attachAudio(pin);
    for (const auto& [pin, value] : setup.ints)
        module.setInt(0, pin, value);
    module.open();
    module.process(frames);

#if defined(QV_HAVE_MXCSR)
    const unsigned hostMode = _mm_getcsr();
    if (setup.hostFlushesDenormals)
        _mm_setcsr(hostMode | 0x8040); // flush-to-zero and denormals-are-zero
#endif
    timeProcess(state, module.plugin(), frames, nullptr);
#if defined(QV_HAVE_MXCSR)
    _mm_setcsr(hostMode);
#endif
    reportPerSample(state, frames);
}

inline void registerModule(const std::string& name, ModuleSetup setup)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [setup](benchmark::State& s) { runModule(s, setup); })
        ->Arg(64)
        ->Arg(1024);
}

} // namespace qvbench
