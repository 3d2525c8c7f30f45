// qv_lv2_ttl DESCRIPTION_DIR BUNDLE_DIR BINARY VERSION: writes the bundle's
// manifest.ttl, one data file per plug-in and presets.ttl, from the
// descriptions.
#include "port_map.h"
#include "ttl_writer.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

namespace
{

// The stream's state is checked only after the callback has run, so a failure to open the file or
// any failed write is reported with the file's path.
void writeFile(const std::filesystem::path& path, const auto& write)
{
    std::ofstream out(path);
    write(out);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv)
{
    // Takes exactly four arguments: description directory, bundle directory, binary file name and
    // version. Any other count prints the usage line and exits with status 2.
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: qv_lv2_ttl DESCRIPTION_DIR BUNDLE_DIR BINARY VERSION\n");
        return 2;
    }
    try
    {
        const auto packs = qv::loadDescriptions(argv[1]);
        const auto plugins = qv::lv2::pluginCatalog(packs);
        // Binary and version pass through unchanged; the version is parsed only inside
        // writePlugin.
        const qv::lv2::BundleFacts facts{argv[3], argv[4]};
        const std::filesystem::path bundle = argv[2];
        // Succeeds when the directory already exists; files already in it are overwritten.
        std::filesystem::create_directories(bundle);
        writeFile(bundle / "manifest.ttl",
                  [&](std::ostream& out) { qv::lv2::writeManifest(out, plugins, facts); });
        writeFile(bundle / "presets.ttl",
                  [&](std::ostream& out) { qv::lv2::writePresets(out, plugins); });
        // Each data file is named after the plug-in's stem, matching the seeAlso path that
        // writeManifest writes.
        for (const auto& plugin : plugins)
            writeFile(bundle / (plugin.stem + ".ttl"),
                      [&](std::ostream& out) { qv::lv2::writePlugin(out, plugin, facts); });
    }
    catch (const std::exception& e)
    {
        // Any exception from loading, directory creation or writing ends the run with status 1,
        // and files written before it remain.
        std::fprintf(stderr, "qv_lv2_ttl: %s\n", e.what());
        return 1;
    }
    return 0;
}
