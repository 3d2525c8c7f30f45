#include "bundle_entry.h"

#include "plugin_instance.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace qv::lv2
{

namespace
{

std::vector<PackDescription> bundleDescriptions(const std::string& bundle)
{
    return loadDescriptions((std::filesystem::path(bundle) / "descriptions").string());
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features)
{
    try
    {
        const auto packs = bundleDescriptions(bundle);
        for (const auto& pack : packs)
            for (const auto& module : pack.modules)
                if (pluginUri(module) == descriptor->URI)
                    return new PluginInstance(bundle, pack, module, rate, readFeatures(features));
        std::fprintf(stderr, "qv-modules: %s is not in the bundle's descriptions\n",
                     descriptor->URI);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qv-modules: %s: %s\n", descriptor->URI, e.what());
    }
    return nullptr;
}

PluginInstance& of(LV2_Handle handle)
{
    return *static_cast<PluginInstance*>(handle);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    of(handle).connect(port, data);
}

void activate(LV2_Handle handle)
{
    try
    {
        of(handle).activate();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qv-modules: activate: %s\n", e.what());
    }
}

void run(LV2_Handle handle, uint32_t frames)
{
    of(handle).run(frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle)
{
    delete static_cast<PluginInstance*>(handle);
}

const void* extensionData(const char*)
{
    return nullptr;
}

// The library descriptor first, so the host's handle is the whole catalog.
struct Catalog
{
    LV2_Lib_Descriptor library;
    std::vector<std::string> uris;
    std::vector<LV2_Descriptor> plugins;
};

const LV2_Descriptor* plugin(LV2_Lib_Handle handle, uint32_t index)
{
    const auto* catalog = static_cast<const Catalog*>(handle);
    return index < catalog->plugins.size() ? &catalog->plugins[index] : nullptr;
}

void closeCatalog(LV2_Lib_Handle handle)
{
    delete static_cast<Catalog*>(handle);
}

} // namespace

const LV2_Lib_Descriptor* openBundle(const char* bundlePath)
{
    try
    {
        auto catalog = std::make_unique<Catalog>();
        for (const auto& pack : bundleDescriptions(bundlePath))
            for (const auto& module : pack.modules)
                if (isExported(module))
                    catalog->uris.push_back(pluginUri(module));
        for (const auto& uri : catalog->uris)
            catalog->plugins.push_back({uri.c_str(), instantiate, connectPort, activate, run,
                                        deactivate, cleanup, extensionData});
        catalog->library = {catalog.get(), sizeof(LV2_Lib_Descriptor), closeCatalog, plugin};
        return &catalog.release()->library;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qv-modules: %s: %s\n", bundlePath, e.what());
        return nullptr;
    }
}

} // namespace qv::lv2
