// Every pack exports its entry points and nothing else, so that several packs
// can share a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Runs nm on the library through a pipe and collects every defined dynamic symbol's name. Because
// stderr is merged into the pipe with 2>&1, an nm error message is parsed like a symbol line. Its
// last word then lands in the set, so a broken library fails the comparison instead of giving an
// empty set.
std::set<std::string> dynamicExports(const fs::path& library)
{
    const std::string command = "nm -D --defined-only '" + library.string() + "' 2>&1";
    // pclose is the deleter, so the pipe is closed on every return path; a failed popen leaves the
    // pointer null and the loop never runs.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    EXPECT_TRUE(pipe);
    std::set<std::string> names;
    char line[1024];
    while (pipe && std::fgets(line, sizeof line, pipe.get()))
    {
        // "<address> <type> <name>"
        std::string text(line);
        // The name is everything after the last space, and the symbol type is the character just
        // before it. For example, "0000000000001120 T MP_GetFactory\n" gives type 'T' and name
        // "MP_GetFactory" once the line ending is stripped.
        const auto lastSpace = text.find_last_of(' ');
        std::string name = text.substr(lastSpace + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        const char type = text.size() > 2 ? text[lastSpace - 1] : '?';
        if (type != 'A') // version-definition markers are absolute symbols
            names.insert(name);
    }
    return names;
}

// Looks only at the directory's own entries, not subdirectories, and keeps only files whose
// extension is exactly ".so". A missing directory gives an empty list rather than an error.
std::vector<fs::path> librariesIn(const fs::path& dir)
{
    std::vector<fs::path> out;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".so")
                out.push_back(entry.path());
    return out;
}

const std::set<std::string> kCurrentEntry{"MP_GetFactory"};
const std::set<std::string> kLegacyEntries{"getModuleProperties", "makeModule"};

// A library speaks one interface: the current one's factory, or the older
// one's two functions.
TEST(Exports, EveryPackExportsOnlyItsEntryPoints)
{
    auto libraries = librariesIn(QV_PLUGIN_DIR);
    const auto probes = librariesIn(QV_PROBE_DIR);
    // The probe directory must hold at least one library; the plugin directory may be empty.
    ASSERT_FALSE(probes.empty());
    libraries.insert(libraries.end(), probes.begin(), probes.end());
    for (const auto& library : libraries)
    {
        const auto names = dynamicExports(library);
        // The sets must be equal, so an extra export fails, and so does a mix of both interfaces.
        EXPECT_TRUE(names == kCurrentEntry || names == kLegacyEntries) << library;
    }
}

TEST(Exports, DelayNetworkExportsTheOlderInterfaceOnly)
{
    const fs::path library = fs::path(QV_PLUGIN_DIR) / "DelayNetwork.so";
    ASSERT_TRUE(fs::exists(library));
    EXPECT_EQ(dynamicExports(library), kLegacyEntries);
}

} // namespace
