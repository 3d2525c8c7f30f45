// Finding an import's shim, and the stubs that stand for the imports the
// loader does not provide.
#include "pe_internal.h"
#include "pe_loader.h"
#include "pe_shims.h"

#include <sys/mman.h>

#include <algorithm>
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

// Stub code is written into pages of its own, 32 bytes a stub.
uint8_t* nextStub()
{
    static uint8_t* page = nullptr;
    static size_t used = 4096;
    if (used + 32 > 4096)
    {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            stopInShim("no memory for import stubs");
        page = static_cast<uint8_t*>(p);
        used = 0;
    }
    used += 32;
    return page + used - 32;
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

namespace
{
// The stack pointer's remainder mod 16 at every call the DLLs make into
// their imports; eax and the flags are free at a call in both conventions.
uint32_t gCallsByOffset[16];

void* countingStub(void* target)
{
    uint8_t* stub = nextStub();
    const uint8_t code[] = {
        0x89, 0xe0,       // mov eax, esp
        0x83, 0xe0, 0x0f, // and eax, 15
        0xff, 0x04, 0x85, // inc dword [gCallsByOffset + eax*4]
    };
    std::memcpy(stub, code, sizeof code);
    putWord(stub + 8, gCallsByOffset);
    stub[12] = 0xb8; // mov eax, target
    putWord(stub + 13, target);
    stub[17] = 0xff; // jmp eax
    stub[18] = 0xe0;
    return stub;
}

// A stub that stops the program, naming the import, when it is called.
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
} // namespace

void* importAddress(const char* dllName, const char* functionName)
{
    if (const Shim* table = tableFor(dllName))
        for (; table->name; ++table)
            if (std::strcmp(table->name, functionName) == 0)
                return table->data ? table->address : countingStub(table->address);
    return missingImportStub(dllName, functionName);
}

std::array<uint32_t, 16> importCallsByStackOffset()
{
    std::array<uint32_t, 16> counts{};
    std::copy(std::begin(gCallsByOffset), std::end(gCallsByOffset), counts.begin());
    return counts;
}

} // namespace qv::pe
