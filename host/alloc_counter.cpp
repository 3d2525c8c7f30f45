// Replaces the global allocation functions of any program that links the host
// layer. They forward to malloc/free and count while counting is on.
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>

#include <cstring>
#endif

namespace
{
// Over-aligned blocks: Windows has no aligned_alloc, and its aligned blocks
// must go back through their own free.
void* alignedAllocate(size_t alignment, size_t size)
{
#if defined(_WIN32)
    // _aligned_malloc takes the size first and the alignment second, the reverse of aligned_alloc.
    return _aligned_malloc(size, alignment);
#else
    // aligned_alloc needs the size to be a multiple of the alignment, and allocate rounds it up
    // before calling.
    return std::aligned_alloc(alignment, size);
#endif
}

// Pairs with alignedAllocate: on Windows its blocks go to _aligned_free, and elsewhere
// aligned_alloc's blocks go to free.
void alignedRelease(void* p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// Counting scopes nest: an engine counts around whole blocks while each
// module instance counts around its own process call inside them.
struct Scope
{
    size_t count;
    bool includeHostWork; // counts what Pause hides from the inner scopes
};
constexpr int kMaxDepth = 8;
// The scopes form a per-thread stack. tDepth can go past kMaxDepth, and scopes beyond that limit
// are tracked only by depth.
thread_local Scope tScopes[kMaxDepth];
thread_local int tDepth = 0;
thread_local int tPaused = 0;
// Blocks from operator new not yet deleted, counted always: a plain
// thread-local counter costs nothing worth measuring.
thread_local long tLive = 0;

// Adds one to every open scope at once, so an allocation inside a module's process call also
// counts in the engine's block scope. While paused, only scopes with includeHostWork count it.
void countOne()
{
    for (int i = 0; i < tDepth && i < kMaxDepth; ++i)
        if (tPaused == 0 || tScopes[i].includeHostWork)
            ++tScopes[i].count;
}

void* allocate(size_t size, size_t alignment = 0)
{
    countOne();
    ++tLive;
    // A zero size becomes one, so malloc still returns a distinct non-null block for a zero-size
    // new.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t))
    {
        // Rounds up to a multiple of the alignment: size 100 at alignment 64 becomes 128.
        size = (size + alignment - 1) / alignment * alignment;
        p = alignedAllocate(alignment, size);
    }
    else
    {
        p = std::malloc(size);
    }
    return p;
}
} // namespace

#if defined(_WIN32)
namespace
{
// These replace the C runtime's allocation entries in patched libraries. They count into the open
// scopes, but only operator new moves tLive.
void* __cdecl countedMalloc(size_t size)
{
    countOne();
    return std::malloc(size);
}

void* __cdecl countedCalloc(size_t count, size_t size)
{
    countOne();
    return std::calloc(count, size);
}

void* __cdecl countedRealloc(void* p, size_t size)
{
    countOne();
    return std::realloc(p, size);
}

void* __cdecl countedAlignedMalloc(size_t size, size_t alignment)
{
    countOne();
    return _aligned_malloc(size, alignment);
}

// Returns null for any other name, so those imports keep their original target.
void* wrapperFor(const char* name)
{
    struct Wrapper
    {
        const char* name;
        void* function;
    };
    static const Wrapper wrappers[] = {
        {"malloc", reinterpret_cast<void*>(&countedMalloc)},
        {"calloc", reinterpret_cast<void*>(&countedCalloc)},
        {"realloc", reinterpret_cast<void*>(&countedRealloc)},
        {"_aligned_malloc", reinterpret_cast<void*>(&countedAlignedMalloc)},
    };
    for (const auto& w : wrappers)
        if (std::strcmp(w.name, name) == 0)
            return w.function;
    return nullptr;
}

// Points one import slot at a wrapper.
void patchSlot(IMAGE_THUNK_DATA* slot, void* wrapper)
{
    DWORD old = 0;
    // Makes the slot writable first, and leaves it as it was if that fails; the old protection is
    // restored after the write.
    if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old))
        return;
    slot->u1.Function = reinterpret_cast<ULONG_PTR>(wrapper);
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
}

// Walks the C runtime's entries in a loaded image's import table.
void patchRuntimeImports(HMODULE module)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d)
    {
        // Only imports from msvcrt.dll are patched, and only when the descriptor has a name table
        // to read them by.
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "msvcrt.dll") != 0 ||
            d->OriginalFirstThunk == 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            // Imports by ordinal carry no name to match, so they are skipped.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (void* wrapper = wrapperFor(reinterpret_cast<const char*>(byName->Name)))
                patchSlot(slots, wrapper);
        }
    }
}
} // namespace
#endif

namespace qv::alloc
{
// Does nothing outside Windows; on Windows it redirects the library's C runtime allocation imports
// to the counting wrappers.
void watchLibrary([[maybe_unused]] void* nativeHandle)
{
#if defined(_WIN32)
    patchRuntimeImports(static_cast<HMODULE>(nativeHandle));
#endif
}

void countLibraryAllocation()
{
    countOne();
}

// Past kMaxDepth the depth still rises, which keeps each endCounting paired with its begin, but
// nothing is stored for the deeper scope.
void beginCounting(bool includeHostWork)
{
    if (tDepth < kMaxDepth)
        tScopes[tDepth] = Scope{0, includeHostWork};
    ++tDepth;
}

size_t endCounting()
{
    if (tDepth == 0)
        return 0;
    --tDepth;
    // A scope deeper than kMaxDepth reports 0. With no open scope, the call returns 0 and the
    // depth stays at zero.
    return tDepth < kMaxDepth ? tScopes[tDepth].count : 0;
}

long liveBlocks()
{
    return tLive;
}

// Pauses nest, so counting resumes only when the outermost Pause ends.
Pause::Pause()
{
    ++tPaused;
}

Pause::~Pause()
{
    --tPaused;
}
} // namespace qv::alloc

// A null result from allocate becomes bad_alloc, as the throwing form requires.
void* operator new(size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

// The array forms forward to the single forms, so each array allocation counts once.
void* operator new[](size_t size)
{
    return ::operator new(size);
}

// The nothrow forms pass a failed allocation on as null instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new(size_t size, std::align_val_t al)
{
    if (void* p = allocate(size, static_cast<size_t>(al)))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size, std::align_val_t al)
{
    return ::operator new(size, al);
}

// Deleting null is allowed and leaves tLive unchanged.
void operator delete(void* p) noexcept
{
    if (p)
        --tLive;
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    ::operator delete(p);
}

// The sized forms ignore the size and forward to the unsized ones.
void operator delete(void* p, size_t) noexcept
{
    ::operator delete(p);
}

void operator delete[](void* p, size_t) noexcept
{
    ::operator delete(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    if (p)
        --tLive;
    alignedRelease(p);
}

void operator delete[](void* p, std::align_val_t al) noexcept
{
    ::operator delete(p, al);
}

void operator delete(void* p, size_t, std::align_val_t al) noexcept
{
    ::operator delete(p, al);
}

void operator delete[](void* p, size_t, std::align_val_t al) noexcept
{
    ::operator delete(p, al);
}
