// The PE loader's own promises: one image per path while anything holds it,
// a refusal that says why for files it cannot run, and a stop that names
// the import the DLL called when the loader has no shim for it.
#include "error.h"
#include "library.h"
#include "pe/pe_internal.h"
#include "pe/pe_loader.h"
#include "plugin_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

std::string dll(const char* pack)
{
    return qvtest::fromEnvironment("QV_TEST_DLL_DIR", QV_SOURCE_DIR "/dist/windows-x86") +
           std::string("/") + pack + ".dll";
}

TEST(PeLoader, LoadsOfOnePathShareOneImageUntilTheLastIsReleased)
{
    const int before = qv::pe::loadedImages();
    auto first = qv::DynamicLibrary::open(dll("HostInfo"));
    auto second = qv::DynamicLibrary::open(dll("HostInfo"));
    EXPECT_EQ(qv::pe::loadedImages(), before + 1);
    ASSERT_NE(first->symbol("MP_GetFactory"), nullptr);
    EXPECT_EQ(first->symbol("MP_GetFactory"), second->symbol("MP_GetFactory"));
    EXPECT_EQ(first->symbol("MP_GetFactory@4"), nullptr);
    first.reset();
    EXPECT_EQ(qv::pe::loadedImages(), before + 1);
    EXPECT_NE(second->symbol("MP_GetFactory"), nullptr);
    second.reset();
    EXPECT_EQ(qv::pe::loadedImages(), before);
}

// Each load of a DLL takes a TLS slot of its thread runtime for good, as on
// Windows: a host that loads and releases packs many times (the suites do)
// needs more slots than the 64 of the first table.
TEST(PeLoader, LoadsAndReleasesOneHundredTimes)
{
    using GetFactory = int32_t(__attribute__((stdcall))*)(void**);
    for (int i = 0; i < 100; ++i)
    {
        auto library = qv::DynamicLibrary::open(dll("ScaleMappers"));
        auto getFactory = reinterpret_cast<GetFactory>(library->symbol("MP_GetFactory"));
        ASSERT_NE(getFactory, nullptr);
        void* factory = nullptr;
        ASSERT_EQ(getFactory(&factory), 0) << "load " << i;
        EXPECT_NE(factory, nullptr);
    }
}

// A copy of a shipped DLL with some bytes changed, in a temporary folder.
std::string damagedCopy(const char* name, size_t offsetFromPe, std::vector<uint8_t> bytes,
                        size_t keep = 0)
{
    std::ifstream in(dll("HostInfo"), std::ios::binary);
    std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    int32_t peOffset = 0;
    std::memcpy(&peOffset, file.data() + 0x3c, 4);
    std::memcpy(file.data() + peOffset + offsetFromPe, bytes.data(), bytes.size());
    if (keep)
        file.resize(keep);
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
    return path.string();
}

TEST(PeLoader, RefusesWhatItCannotRunAndSaysWhy)
{
    struct Case
    {
        const char* file;
        size_t offset;
        std::vector<uint8_t> bytes;
        size_t keep;
        const char* why;
    };
    const Case cases[] = {
        {"qv-pe-x64.dll", 4, {0x64, 0x86}, 0, "not a 32-bit x86 image"},
        {"qv-pe-nosig.dll", 0, {'N', 'E'}, 0, "no PE signature"},
        {"qv-pe-short.dll", 0, {}, 40, "too short"},
    };
    for (const Case& c : cases)
    {
        const std::string path = damagedCopy(c.file, c.offset, c.bytes, c.keep);
        ASSERT_TRUE(qv::pe::isPeFile(path));
        try
        {
            qv::DynamicLibrary::open(path);
            ADD_FAILURE() << c.file << " loaded";
        }
        catch (const qv::Error& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
        std::filesystem::remove(path);
    }
}

TEST(PeLoaderDeathTest, AnImportWithoutAShimStopsWithItsName)
{
    using Function = int(__attribute__((stdcall))*)(int);
    auto* stub = reinterpret_cast<Function>(qv::pe::importAddress("KERNEL32.dll", "SuspendThread"));
    EXPECT_DEATH(stub(0), "the DLL imports KERNEL32.dll!SuspendThread, which the loader does not "
                          "provide");
}

} // namespace
