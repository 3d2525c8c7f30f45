// Replaces the global allocation functions of any program that links the host
// layer. They forward to malloc/free and count while counting is on.
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool tCounting = false;
thread_local int tPaused = 0;
thread_local size_t tCount = 0;

void* allocate(size_t size, size_t alignment = 0)
{
    if (tCounting && tPaused == 0)
        ++tCount;
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t))
    {
        size = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, size);
    }
    else
    {
        p = std::malloc(size);
    }
    return p;
}
} // namespace

namespace qv::alloc
{
void beginCounting()
{
    tCount = 0;
    tCounting = true;
}

size_t endCounting()
{
    tCounting = false;
    return tCount;
}

Pause::Pause()
{
    ++tPaused;
}

Pause::~Pause()
{
    --tPaused;
}
} // namespace qv::alloc

void* operator new(size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return ::operator new(size);
}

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

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}
