// qv_lv2_ttl DESCRIPTION_DIR BUNDLE_DIR BINARY: writes the bundle's
// manifest.ttl and one data file per exported module, from the descriptions.
#include "port_map.h"
#include "ttl_writer.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

namespace
{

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
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: qv_lv2_ttl DESCRIPTION_DIR BUNDLE_DIR BINARY\n");
        return 2;
    }
    try
    {
        const auto packs = qv::loadDescriptions(argv[1]);
        const std::filesystem::path bundle = argv[2];
        std::filesystem::create_directories(bundle);
        writeFile(bundle / "manifest.ttl",
                  [&](std::ostream& out) { qv::lv2::writeManifest(out, packs, argv[3]); });
        for (const auto& pack : packs)
            for (const auto& module : pack.modules)
                if (qv::lv2::isExported(module))
                    writeFile(bundle / (qv::lv2::fileStem(module) + ".ttl"),
                              [&](std::ostream& out) { qv::lv2::writePlugin(out, pack, module); });
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qv_lv2_ttl: %s\n", e.what());
        return 1;
    }
    return 0;
}
