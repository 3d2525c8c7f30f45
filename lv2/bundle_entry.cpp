/*
 * Exposes the bundle to an LV2 host. openBundle builds one catalog of plugin descriptors per
 * bundle folder from the bundle's descriptions. Each descriptor's callbacks forward to a
 * PluginInstance kept behind the LV2 handle: instantiate creates it, the lifecycle calls cast the
 * handle back, and cleanup deletes it. Failures are printed to stderr and become a null result
 * rather than an exception thrown into the host.
 */
#include "bundle_entry.h"

#include "plugin_instance.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qv::lv2
{

namespace
{

std::vector<PackDescription> bundleDescriptions(const std::string& bundle)
{
    return loadDescriptions((std::filesystem::path(bundle) / "descriptions").string());
}

// The descriptions are read and parsed again on every instantiation, and the catalog entry whose
// URI equals the descriptor's is used. A URI that no longer matches, or any exception, prints a
// message and returns null.
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features)
{
    try
    {
        const auto packs = bundleDescriptions(bundle);
        for (const auto& plugin : pluginCatalog(packs))
            if (plugin.uri == descriptor->URI)
                return new PluginInstance(bundle, plugin, rate, readFeatures(features));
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

// The handle came from new in instantiate, so delete releases the instance and its module.
void cleanup(LV2_Handle handle)
{
    delete static_cast<PluginInstance*>(handle);
}

const void* extensionData(const char*)
{
    return nullptr;
}

// What a host gets for the bundle: the plugins' descriptors, which point into
// the URIs kept here.
struct Catalog
{
    LV2_Lib_Descriptor library;
    std::vector<std::string> uris;
    std::vector<LV2_Descriptor> plugins;
};

// An index past the end returns null, which is how a host learns that the enumeration is over.
const LV2_Descriptor* plugin(LV2_Lib_Handle handle, uint32_t index)
{
    const auto* catalog = static_cast<const Catalog*>(handle);
    return index < catalog->plugins.size() ? &catalog->plugins[index] : nullptr;
}

// Not every host calls this, so the catalog is not freed here but kept for
// as long as the library stays loaded.
void closeCatalog(LV2_Lib_Handle) {}

std::unique_ptr<Catalog> makeCatalog(const std::string& bundle)
{
    auto catalog = std::make_unique<Catalog>();
    for (const auto& plugin : pluginCatalog(bundleDescriptions(bundle)))
        catalog->uris.push_back(plugin.uri);
    // The descriptors are built only after every URI is stored, because each one keeps c_str() of
    // its string. Pushing more strings afterwards could reallocate the vector and leave those
    // pointers dangling.
    for (const auto& uri : catalog->uris)
        catalog->plugins.push_back({uri.c_str(), instantiate, connectPort, activate, run,
                                    deactivate, cleanup, extensionData});
    // The library descriptor's handle is the catalog itself, which plugin() casts back.
    catalog->library = {catalog.get(), sizeof(LV2_Lib_Descriptor), closeCatalog, plugin};
    return catalog;
}

} // namespace

const LV2_Lib_Descriptor* openBundle(const char* bundlePath)
{
    // One catalog per bundle folder; hosts may open the library more than once.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Catalog>> catalogs;
    const std::lock_guard lock(mutex);
    try
    {
        // operator[] first inserts an empty pointer for a new path. The catch below erases that
        // entry so that a later open tries again instead of finding it empty.
        auto& catalog = catalogs[bundlePath];
        if (!catalog)
            catalog = makeCatalog(bundlePath);
        return &catalog->library;
    }
    catch (const std::exception& e)
    {
        catalogs.erase(bundlePath);
        std::fprintf(stderr, "qv-modules: %s: %s\n", bundlePath, e.what());
        return nullptr;
    }
}

} // namespace qv::lv2
