// KERNEL32 as the packs' start-up code and static thread runtime use it, for
// one thread: critical sections need no lock, an event or semaphore that is
// not signalled cannot become so while its only thread waits, and a TLS slot
// holds one value. Windows calls these stdcall.
#include "pe_internal.h"
#include "pe_shims.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

// The shims must use the DLL code's calling convention, in which the callee pops its own
// arguments.
#define WINAPI __attribute__((stdcall))

namespace qv::pe
{

namespace
{
using Handle = void*;
using Dword = uint32_t;

// As many TLS slots as Windows gives a process: the thread runtime in each
// DLL takes one per load and never frees it.
constexpr Dword kTlsSlots = 1088;
// What TlsAlloc returns once every slot has been handed out.
constexpr Dword kTlsOutOfIndexes = 0xffffffffu;
// One value per slot for the single thread; the slots below gTlsUsed are allocated, and none is
// ever freed.
void* gTlsValues[kTlsSlots];
Dword gTlsUsed = 0;
// Shared by every shim that sets or reads the last error; TlsGetValue clears it so a stored null
// can be told apart from a failure.
Dword gLastError = 0;

// One event or semaphore; count is how many waits succeed at once, and it never exceeds maximum.
struct Waitable
{
    bool manualReset = false;
    long count = 0; // an event: 0 or 1
    long maximum = 1;
};
// The events and semaphores made here; any other handle (a pseudo handle, a
// thread's) is not one of them.
std::set<Waitable*> gWaitables;

// Recognises only pointers made by newWaitable and not yet closed; any other handle gives null.
Waitable* waitable(Handle h)
{
    auto* w = static_cast<Waitable*>(h);
    return gWaitables.count(w) ? w : nullptr;
}

Waitable* newWaitable(long count, long maximum, bool manualReset)
{
    // The handle is this pointer itself, and it stays valid until CloseHandle deletes it.
    auto* w = new Waitable{manualReset, count, maximum};
    gWaitables.insert(w);
    return w;
}

Dword WINAPI TlsAlloc()
{
    // Indices are handed out in order from 0 and never reused.
    return gTlsUsed < kTlsSlots ? gTlsUsed++ : kTlsOutOfIndexes;
}
void* WINAPI TlsGetValue(Dword slot)
{
    gLastError = 0;
    // A slot not yet allocated reads as null instead of failing.
    return slot < gTlsUsed ? gTlsValues[slot] : nullptr;
}
int WINAPI TlsSetValue(Dword slot, void* value)
{
    if (slot >= gTlsUsed)
        return 0;
    gTlsValues[slot] = value;
    return 1;
}

// One no-op serves initialise, delete, enter and leave alike, since each of them receives only the
// section pointer.
void WINAPI criticalSectionNoOp(void*) {}
int WINAPI TryEnterCriticalSection(void*)
{
    // Succeeds every time, because no other thread can hold the section.
    return 1;
}

Handle WINAPI CreateEventA(void*, int manualReset, int initialState, const char*)
{
    return newWaitable(initialState ? 1 : 0, 1, manualReset != 0);
}
Handle WINAPI CreateSemaphoreA(void*, long initial, long maximum, const char*)
{
    return newWaitable(initial, maximum, false);
}
// Setting an event that is already set leaves it at 1, and an unknown handle still reports
// success.
int WINAPI SetEvent(Handle h)
{
    if (auto* w = waitable(h))
        w->count = 1;
    return 1;
}
int WINAPI ResetEvent(Handle h)
{
    if (auto* w = waitable(h))
        w->count = 0;
    return 1;
}
int WINAPI ReleaseSemaphore(Handle h, long count, long* previous)
{
    auto* w = waitable(h);
    // Refuses any release that would push the count past its maximum and leaves the count
    // unchanged; e.g. count 1, maximum 1 and a release of 1 fails.
    if (!w || w->count + count > w->maximum)
        return 0;
    if (previous)
        *previous = w->count;
    w->count += count;
    return 1;
}
Dword WINAPI WaitForSingleObject(Handle h, Dword milliseconds)
{
    constexpr Dword kSignalled = 0, kTimeout = 0x102;
    auto* w = waitable(h);
    if (!w)
        stopInShim("WaitForSingleObject on a handle the loader did not create");
    // An auto-reset event or a semaphore uses up one count per successful wait, while a
    // manual-reset event stays signalled.
    if (w->count > 0)
    {
        if (!w->manualReset)
            --w->count;
        return kSignalled;
    }
    // An infinite wait on an unsignalled object stops the program, while any finite timeout
    // returns timed out at once without sleeping.
    if (milliseconds == 0xffffffffu)
        stopInShim("WaitForSingleObject would wait forever: nothing else runs to signal it");
    return kTimeout;
}
int WINAPI CloseHandle(Handle h)
{
    // Closing any other handle, such as a pseudo handle, does nothing and reports success.
    if (auto* w = waitable(h))
    {
        gWaitables.erase(w);
        delete w;
    }
    return 1;
}
int WINAPI DuplicateHandle(Handle, Handle source, Handle, Handle* target, Dword, int, Dword)
{
    // A waitable is not duplicated because closing either copy would delete the one shared object;
    // any other handle is passed through unchanged.
    if (waitable(source))
        stopInShim("DuplicateHandle of an event or semaphore");
    *target = source;
    return 1;
}
int WINAPI GetHandleInformation(Handle, Dword* flags)
{
    *flags = 0;
    return 1;
}

Handle WINAPI GetCurrentProcess()
{
    // The pseudo handles -1 and -2 stand for the current process and thread, and waitable never
    // recognises them.
    return reinterpret_cast<Handle>(-1);
}
Handle WINAPI GetCurrentThread()
{
    return reinterpret_cast<Handle>(-2);
}
Dword WINAPI GetCurrentProcessId()
{
    return Dword(getpid());
}
Dword WINAPI GetCurrentThreadId()
{
    return Dword(syscall(SYS_gettid));
}
Dword WINAPI GetLastError()
{
    return gLastError;
}
void WINAPI SetLastError(Dword error)
{
    gLastError = error;
}
int WINAPI GetThreadPriority(Handle)
{
    return 0;
}
int WINAPI SetThreadPriority(Handle, int)
{
    return 1;
}
int WINAPI GetProcessAffinityMask(Handle, uintptr_t* process, uintptr_t* system)
{
    *process = *system = 1;
    return 1;
}
int WINAPI SetProcessAffinityMask(Handle, uintptr_t)
{
    return 1;
}
int WINAPI IsDebuggerPresent()
{
    return 0;
}
int WINAPI IsDBCSLeadByteEx(unsigned, unsigned char)
{
    return 0;
}
void WINAPI Sleep(Dword milliseconds)
{
    usleep(useconds_t(milliseconds) * 1000);
}
void WINAPI OutputDebugStringA(const char* text)
{
    std::fputs(text, stderr);
}
// Any raised exception ends the program with its code in the message, since no handler is ever
// called.
void WINAPI RaiseException(Dword code, Dword, Dword, const uintptr_t*)
{
    char what[64];
    std::snprintf(what, sizeof what, "the DLL raised exception 0x%08x", code);
    stopInShim(what);
}

// 100 ns intervals since 1601, and milliseconds since some fixed time.
void WINAPI GetSystemTimeAsFileTime(uint64_t* fileTime)
{
    timespec now{};
    // Adds the seconds from 1601 to 1970 to the Unix time and scales the result to 100 ns units;
    // e.g. the Unix epoch gives 11644473600 × 10^7.
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = (uint64_t(now.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(now.tv_nsec) / 100;
}
uint64_t WINAPI GetTickCount64()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// No other DLLs are loaded; the packs' runtime asks for the shared runtime
// libraries only to use them when they happen to be there.
Handle WINAPI GetModuleHandleA(const char* name)
{
    // A null name asks for the program image, which does not exist here; any named module reads as
    // not loaded.
    if (name == nullptr)
        stopInShim("GetModuleHandle(NULL): there is no program image");
    return nullptr;
}
Handle WINAPI GetModuleHandleW(const char16_t* name)
{
    // Only the null test matters, so the UTF-16 name is passed through without conversion.
    return GetModuleHandleA(reinterpret_cast<const char*>(name));
}
Handle WINAPI LoadLibraryA(const char*)
{
    gLastError = 126; // module not found
    return nullptr;
}
Handle WINAPI LoadLibraryW(const char16_t*)
{
    // Reuses LoadLibraryA, which ignores its argument and fails with error 126.
    return LoadLibraryA(nullptr);
}
int WINAPI FreeLibrary(Handle)
{
    return 1;
}
void* WINAPI GetProcAddress(Handle module, const char* name)
{
    // Only images the loader mapped itself can be searched; any other handle yields null.
    const Image* image = imageAt(module);
    return image ? exportByName(*image, name) : nullptr;
}

// The whole image is mapped read-write-execute: protection changes (the
// runtime's pseudo-relocations) have nothing to do.
struct MemoryInfo
{
    void* base;
    void* allocationBase;
    Dword allocationProtect;
    uintptr_t regionSize;
    Dword state, protect, type;
};
constexpr Dword kExecuteReadWrite = 0x40;
uintptr_t WINAPI VirtualQuery(const void* address, MemoryInfo* info, uintptr_t length)
{
    if (length < sizeof(MemoryInfo))
        return 0;
    // Reports the 4096-byte page holding the address as committed image memory with
    // read-write-execute access, whatever the address.
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(4095);
    *info = MemoryInfo{reinterpret_cast<void*>(page),
                       reinterpret_cast<void*>(page),
                       kExecuteReadWrite,
                       4096,
                       0x1000 /* committed */,
                       kExecuteReadWrite,
                       0x1000000 /* image */};
    return sizeof(MemoryInfo);
}
int WINAPI VirtualProtect(void*, uintptr_t, Dword, Dword* old)
{
    *old = kExecuteReadWrite;
    return 1;
}

// Text conversions for the ASCII the packs pass (other bytes as Latin-1).
int WINAPI MultiByteToWideChar(unsigned, Dword, const char* in, int inLength, char16_t* out,
                               int outLength)
{
    // A negative length means a zero-terminated input, counted with its terminator; e.g. "ab"
    // gives 3.
    const int n = inLength < 0 ? int(std::strlen(in)) + 1 : inLength;
    // An outLength of 0 asks only for the size needed; a buffer too small returns 0 and nothing is
    // written.
    if (outLength == 0)
        return n;
    if (outLength < n)
        return 0;
    // Each byte widens to the UTF-16 unit with the same value.
    for (int i = 0; i < n; ++i)
        out[i] = char16_t(static_cast<unsigned char>(in[i]));
    return n;
}
int WINAPI WideCharToMultiByte(unsigned, Dword, const char16_t* in, int inLength, char* out,
                               int outLength, const char*, int* usedDefault)
{
    int n = inLength;
    if (n < 0) // up to and with the terminating zero
    {
        for (n = 0; in[n];)
            ++n;
        ++n;
    }
    if (usedDefault)
        *usedDefault = 0;
    if (outLength == 0)
        return n;
    if (outLength < n)
        return 0;
    // Units below 256 narrow to their byte, and all others become '?'.
    for (int i = 0; i < n; ++i)
        out[i] = in[i] < 256 ? char(in[i]) : '?';
    return n;
}

Handle WINAPI AddVectoredExceptionHandler(Dword, void* handler)
{
    return handler; // never called: a fault in the DLL ends the test
}
Dword WINAPI RemoveVectoredExceptionHandler(Handle)
{
    return 1;
}
} // namespace

// Each entry pairs the export name, spelled as the function's own name, with the function's
// address.
#define SHIM(f)                                                                                    \
    {                                                                                              \
#f, reinterpret_cast < void*>(&f)                                                          \
    }
// The null pair marks the end of the table.
const Shim kKernel32Shims[] = {
    SHIM(TlsAlloc),
    SHIM(TlsGetValue),
    SHIM(TlsSetValue),
    {"InitializeCriticalSection", reinterpret_cast<void*>(&criticalSectionNoOp)},
    {"DeleteCriticalSection", reinterpret_cast<void*>(&criticalSectionNoOp)},
    {"EnterCriticalSection", reinterpret_cast<void*>(&criticalSectionNoOp)},
    {"LeaveCriticalSection", reinterpret_cast<void*>(&criticalSectionNoOp)},
    SHIM(TryEnterCriticalSection),
    SHIM(CreateEventA),
    SHIM(CreateSemaphoreA),
    SHIM(SetEvent),
    SHIM(ResetEvent),
    SHIM(ReleaseSemaphore),
    SHIM(WaitForSingleObject),
    SHIM(CloseHandle),
    SHIM(DuplicateHandle),
    SHIM(GetHandleInformation),
    SHIM(GetCurrentProcess),
    SHIM(GetCurrentThread),
    SHIM(GetCurrentProcessId),
    SHIM(GetCurrentThreadId),
    SHIM(GetLastError),
    SHIM(SetLastError),
    SHIM(GetThreadPriority),
    SHIM(SetThreadPriority),
    SHIM(GetProcessAffinityMask),
    SHIM(SetProcessAffinityMask),
    SHIM(IsDebuggerPresent),
    SHIM(IsDBCSLeadByteEx),
    SHIM(Sleep),
    SHIM(OutputDebugStringA),
    SHIM(RaiseException),
    SHIM(GetSystemTimeAsFileTime),
    SHIM(GetTickCount64),
    SHIM(GetModuleHandleA),
    SHIM(GetModuleHandleW),
    SHIM(LoadLibraryA),
    SHIM(LoadLibraryW),
    SHIM(FreeLibrary),
    SHIM(GetProcAddress),
    SHIM(VirtualQuery),
    SHIM(VirtualProtect),
    SHIM(MultiByteToWideChar),
    SHIM(WideCharToMultiByte),
    SHIM(AddVectoredExceptionHandler),
    SHIM(RemoveVectoredExceptionHandler),
    {nullptr, nullptr}};
#undef SHIM

} // namespace qv::pe
