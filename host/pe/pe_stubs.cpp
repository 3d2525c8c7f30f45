// Finding an import's shim, and the stubs that stand for the imports the
// loader does not provide.
#include "pe_internal.h"
#include "pe_shims.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace qv::pe
{

namespace
{
const Shim* tableFor(const char* dllName)
{
    if (strcasecmp(dllName, "KERNEL32.dll") == 0)
        return kKernel32Shims;
    if (strcasecmp(dllName, "msvcrt.dll") == 0)
        return kMsvcrtShims;
    return nullptr;
}

// Called from a stub with the import's name pushed as its argument.
[[noreturn]] void missingImportCalled(const char* name)
{
    std::fprintf(stderr, "the DLL imports %s, which the loader does not provide\n", name);
    std::fflush(stderr);
    std::abort();
}

// Stub code is written into pages of its own, 16 bytes a stub.
uint8_t* nextStub()
{
    static uint8_t* page = nullptr;
    static size_t used = 4096;
    if (used + 16 > 4096)
    {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            stopInShim("no memory for import stubs");
        page = static_cast<uint8_t*>(p);
        used = 0;
    }
    used += 16;
    return page + used - 16;
}

void putWord(uint8_t* at, const void* value)
{
    const uint32_t word = uint32_t(reinterpret_cast<uintptr_t>(value));
    std::memcpy(at, &word, 4);
}
} // namespace

[[noreturn]] void stopInShim(const char* what)
{
    std::fprintf(stderr, "PE loader: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void* shimFor(const char* dllName, const char* functionName)
{
    if (const Shim* table = tableFor(dllName))
        for (; table->name; ++table)
            if (std::strcmp(table->name, functionName) == 0)
                return table->function;
    return nullptr;
}

void* missingImportStub(const char* dllName, const char* functionName)
{
    // The name outlives any image: stubs are never freed either.
    const char* name = strdup((std::string(dllName) + "!" + functionName).c_str());
    uint8_t* stub = nextStub();
    stub[0] = 0x68; // push name
    putWord(stub + 1, name);
    stub[5] = 0xb8; // mov eax, missingImportCalled
    putWord(stub + 6, reinterpret_cast<void*>(&missingImportCalled));
    stub[10] = 0xff; // call eax
    stub[11] = 0xd0;
    return stub;
}

} // namespace qv::pe
