// The thread environment block a Windows DLL reaches through %fs: its own
// address at fs:[0x18], the static TLS array at fs:[0x2C], the head of the
// exception handler list at fs:[0] (-1: none). glibc on i386 keeps its own
// thread data behind %gs, so %fs is free for it.
#include "error.h"
#include "pe_internal.h"

#include <asm/ldt.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qv::pe
{

namespace
{
constexpr int kLdtEntry = 0;        // the first entry of this process's LDT
constexpr int kStaticTlsSlots = 64; // images with a .tls section at once

struct alignas(4096) ThreadBlock
{
    uint8_t bytes[4096];
    uint8_t environment[4096]; // the process block fs:[0x30] points at
};

ThreadBlock gBlock;
void* gStaticTls[kStaticTlsSlots];
bool gReady = false;

template <typename T> void put(uint32_t offset, T value)
{
    std::memcpy(gBlock.bytes + offset, &value, sizeof value);
}
} // namespace

void ensureThreadBlock()
{
    if (gReady)
        return;
    put<uint32_t>(0x00, 0xffffffffu);                             // no SEH frame
    put<uint32_t>(0x04, 0);                                       // stack base: unknown
    put<uint32_t>(0x08, 0);                                       // stack limit: unknown
    put<uint32_t>(0x18, uint32_t(uintptr_t(gBlock.bytes)));       // self
    put<uint32_t>(0x20, uint32_t(getpid()));                      // process id
    put<uint32_t>(0x24, uint32_t(syscall(SYS_gettid)));           // thread id
    put<uint32_t>(0x2c, uint32_t(uintptr_t(gStaticTls)));         // static TLS
    put<uint32_t>(0x30, uint32_t(uintptr_t(gBlock.environment))); // process block
    user_desc desc{};
    desc.entry_number = kLdtEntry;
    desc.base_addr = uint32_t(uintptr_t(gBlock.bytes));
    desc.limit = sizeof gBlock.bytes - 1;
    desc.seg_32bit = 1;
    desc.contents = 0; // data
    desc.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &desc, sizeof desc) != 0)
        throw Error("cannot set up the DLL's thread block: modify_ldt failed");
    const uint16_t selector = (kLdtEntry << 3) | 4 | 3; // LDT, ring 3
    asm volatile("movw %0, %%fs" : : "r"(selector));
    gReady = true;
}

uint32_t allocateStaticTls(const uint8_t* templateStart, uint32_t templateSize, uint32_t zeroFill)
{
    for (uint32_t i = 0; i < kStaticTlsSlots; ++i)
    {
        if (gStaticTls[i])
            continue;
        auto* block = static_cast<uint8_t*>(std::calloc(1, templateSize + zeroFill + 16));
        std::memcpy(block, templateStart, templateSize);
        gStaticTls[i] = block;
        return i;
    }
    throw Error("more than 64 DLLs with static TLS loaded at once");
}

void releaseStaticTls(uint32_t index)
{
    std::free(gStaticTls[index]);
    gStaticTls[index] = nullptr;
}

} // namespace qv::pe
