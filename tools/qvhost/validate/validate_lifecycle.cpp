// The life-cycle check: many instances created, opened, run and destroyed
// one after another, several side by side, and the heap and the references
// on the host as they were before.
#include "validate_checks.h"

#include "alloc_counter.h"
#include "hosted_module.h"
#include "legacy_module.h"

#include <cstring>

namespace qvhost::validate
{

namespace
{
constexpr int kWarmCycles = 7; // every sample rate once (shared tables are kept)
constexpr int kLifeCycles = 40;

// Lets go of an instance the way a host does: the last release of a
// current-interface object, close of an older-interface one.
std::string release(qv::ModuleInstance& instance)
{
    if (auto* hosted = dynamic_cast<qv::HostedModule*>(&instance))
    {
        hosted->releaseModule();
        if (hosted->hostReferences() != 0)
            return "still holds " + std::to_string(hosted->hostReferences()) +
                   " references on the host after its last release";
    }
    else if (auto* legacy = dynamic_cast<qv::LegacyHostedModule*>(&instance))
        legacy->close();
    return "";
}

std::string releaseAll(Stream& stream)
{
    for (auto* instance : stream.instances())
        if (auto failure = release(*instance); !failure.empty())
            return failure;
    stream.destroy();
    return "";
}

// FNV-1a over what the last block produced: audio outputs and sends.
void hashBlock(const Stream& stream, uint64_t& h)
{
    auto add = [&h](const void* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    if (!stream.processed(0))
        return;
    for (const auto* pin : stream.audioOutputs())
        if (const float* out = stream.instance(0).buffer(pin->index))
            add(out, sizeof(float) * static_cast<size_t>(stream.frames()));
    for (const auto& item : stream.instance(0).sent())
        add(item.data.data(), item.data.size());
}

StreamConfig cycleConfig(int cycle)
{
    const auto configs = everyBlockSizeAndRate();
    const size_t perRate = configs.size() / 7;
    StreamConfig c =
        configs[static_cast<size_t>(cycle % 7) * perRate + static_cast<size_t>(cycle) % perRate];
    c.blocks = std::min(c.blocks, 6);
    return c;
}

Finding fail(Finding f, uint64_t seed, std::string detail)
{
    f.passed = false;
    f.seed = seed;
    f.detail = std::move(detail);
    return f;
}

Finding oneAfterAnother(const Subject& subject, uint64_t seed)
{
    Finding f;
    qv::SharedTables tables;
    long baseline = 0;
    for (int cycle = 0; cycle < kWarmCycles + kLifeCycles; ++cycle)
    {
        if (cycle == kWarmCycles)
            baseline = heapBlocks();
        Stream stream(subject, tables, cycleConfig(cycle),
                      roundSeed(seed, subject, Check::Lifecycle, static_cast<uint64_t>(cycle)), 1);
        if (!stream.error().empty())
            return fail(f, seed, "cycle " + std::to_string(cycle) + ": " + stream.error());
        while (stream.runBlock())
            ++f.blocks;
        f.events += stream.events().events();
        if (auto failure = releaseAll(stream); !failure.empty())
            return fail(f, seed, failure);
    }
    if (const long now = heapBlocks(); now > baseline)
        return fail(f, seed,
                    std::to_string(now - baseline) + " more blocks on the heap after " +
                        std::to_string(kLifeCycles) + " create/open/process/destroy cycles");
    return f;
}

// Each of four instances at its own rate and block size gives, beside the
// others, exactly what it gives alone.
Finding sideBySide(const Subject& subject, uint64_t seed)
{
    Finding f;
    constexpr int kInstances = 4;
    qv::SharedTables tables;
    uint64_t alone[kInstances], together[kInstances];
    std::vector<std::unique_ptr<Stream>> streams;
    for (int k = 0; k < kInstances; ++k)
    {
        const StreamConfig config = cycleConfig(3 * k + 1);
        const uint64_t streamSeed = roundSeed(seed, subject, Check::Lifecycle, 1000 + k);
        Stream solo(subject, tables, config, streamSeed, 1);
        alone[k] = together[k] = 1469598103934665603ull;
        while (solo.runBlock())
            hashBlock(solo, alone[k]);
        if (auto failure = solo.error().empty() ? releaseAll(solo) : solo.error(); !failure.empty())
            return fail(f, seed, failure);
        streams.push_back(std::make_unique<Stream>(subject, tables, config, streamSeed, 1));
    }
    for (bool running = true; running;)
    {
        running = false;
        for (int k = 0; k < kInstances; ++k)
            if (streams[k]->runBlock())
            {
                hashBlock(*streams[k], together[k]);
                running = true;
                ++f.blocks;
            }
    }
    for (int k : {1, 3, 0, 2}) // not in the order of creation
    {
        if (together[k] != alone[k])
            return fail(f, seed,
                        "beside three other instances, the one at " +
                            streams[k]->config().describe() + " gave other output than alone");
        if (auto failure = releaseAll(*streams[k]); !failure.empty())
            return fail(f, seed, failure);
    }
    return f;
}
} // namespace

long heapBlocks()
{
    return qv::alloc::liveBlocks();
}

Finding lifecycleCheck(const Subject& subject, uint64_t seed)
{
    Finding first = oneAfterAnother(subject, seed);
    if (!first.passed)
        return first;
    Finding second = sideBySide(subject, seed);
    second.blocks += first.blocks;
    second.events += first.events;
    return second;
}

} // namespace qvhost::validate
