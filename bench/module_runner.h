// Drives a module through the binary interface as the host does, for timing.
#pragma once

#include "hosted_module.h"
#include "module_start.h"
#include "pack.h"

#include <mp/float_mode.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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
        slot = qv::Pack::load(path);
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

// The module's pins as the setup names them: the host attaches and starts
// only these.
inline qv::ModuleDescription describeSetup(const ModuleSetup& setup)
{
    qv::ModuleDescription module;
    module.id = qv::toUtf8(setup.id);
    auto add = [&](int32_t index, bool isInput, qv::PinType type)
    {
        qv::PinDescription pin;
        pin.index = index, pin.isInput = isInput, pin.type = type;
        module.pins.push_back(pin);
    };
    for (const auto& input : setup.inputs)
        add(input.pin, true, qv::PinType::Audio);
    for (int32_t pin : setup.outputs)
        add(pin, false, qv::PinType::Audio);
    for (const auto& [pin, value] : setup.ints)
        add(pin, true, qv::PinType::Int);
    std::sort(module.pins.begin(), module.pins.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    return module;
}

// Starts the module as a host does: its inputs streaming a test signal
// unless low == high (then still at low), the start event, the int settings.
inline void startSetup(qv::ModuleInstance& module, const ModuleSetup& setup)
{
    const qv::ModuleDescription description = describeSetup(setup);
    const size_t pins = description.pins.empty() ? 0 : description.pins.back().index + 1;
    std::vector<qv::InputStart> inputs(pins, qv::InputStart::Fed);
    std::vector<float> held(pins, 0.0f);
    for (const auto& input : setup.inputs)
    {
        const bool still = input.low == input.high;
        inputs[input.pin] = still ? qv::InputStart::Held : qv::InputStart::Streams;
        held[input.pin] = input.low;
    }
    std::vector<qv::FirstValue> values;
    for (const auto& [pin, value] : setup.ints)
        values.push_back({pin, &value, sizeof value});
    qv::startModule(module, description, {}, {inputs, held, true, values});
    for (const auto& input : setup.inputs)
        if (input.low != input.high)
            fillSignal(module.buffer(input.pin), module.blockSize(), input.low, input.high);
}

// The options a benchmark runs its module with, at blocks of frames.
inline qv::HostOptions benchOptions(int32_t frames)
{
    qv::HostOptions options;
    options.blockSize = frames;
    options.recording = qv::Recording::None; // keep the host's bookkeeping out of the figures
    return options;
}

// Starts the module as a host does, its inputs streaming unless low == high,
// then times process() with no events, as in a steady stream.
inline void runModule(benchmark::State& state, const ModuleSetup& setup)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    qv::SharedTables tables;
    qv::HostedModule module(pack(setup.library), setup.id, tables, benchOptions(frames));
    startSetup(module, setup);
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
