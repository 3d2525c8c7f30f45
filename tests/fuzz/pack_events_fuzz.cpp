// Every module of every pack, driven with random event lists through the
// host layer: the first bytes choose the module, the block size and the
// sample rate, the rest is the run (see event_script.h).
#include "event_script.h"
#include "module_library.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace
{
struct Runnable
{
    const qv::ModuleLibrary* library;
    const qv::ModuleDescription* description;
};

struct Catalog
{
    std::vector<qv::PackDescription> packs;
    std::vector<std::unique_ptr<qv::ModuleLibrary>> libraries;
    std::vector<Runnable> modules;
};

const Catalog& catalog()
{
    static const auto loaded = []
    {
        auto c = std::make_unique<Catalog>();
        c->packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
        for (const auto& pack : c->packs)
        {
            const auto path = std::filesystem::path(QV_PLUGIN_DIR) / pack.libraryFileName();
            // A pack that does not load ends the run, its reason printed.
            c->libraries.push_back(qv::ModuleLibrary::load(path.string()));
            for (const auto& module : pack.modules)
                if (module.hasDsp)
                    c->modules.push_back({c->libraries.back().get(), &module});
        }
        return c;
    }();
    return *loaded;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const auto& modules = catalog().modules;
    FuzzedDataProvider data(bytes, size);
    const auto& chosen = modules[data.ConsumeIntegralInRange<size_t>(0, modules.size() - 1)];
    const float rates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 8000.0f, 192000.0f};
    qv::HostOptions options;
    options.blockSize = data.ConsumeIntegralInRange<int32_t>(1, 96);
    options.sampleRate = data.PickValueInArray(rates);
    options.recording = qv::Recording::Sends;
    qv::SharedTables tables;
    auto module = chosen.library->createModule(*chosen.description, tables, options);
    const auto& pins = chosen.description->pins;
    if (!qvfuzz::attachAndOpen(*module, *chosen.description))
    {
        std::fprintf(stderr, "%s did not open\n", chosen.description->id.c_str());
        std::abort();
    }
    qvfuzz::playScript(*module, pins, qvfuzz::decodeScript(data, pins, options.blockSize));
    return 0;
}
