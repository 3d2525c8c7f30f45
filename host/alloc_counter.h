// Counts the heap allocations made through operator new on this thread while
// counting is on. Host-side bookkeeping inside host callbacks is paused, so
// the count is what the module itself allocated.
#pragma once

#include <cstddef>

namespace qv::alloc
{

// Scopes nest (up to eight deep); each counts the allocations made while it is
// open. includeHostWork: also count the host's work that Pause hides, so a
// caller timing whole engine blocks sees every allocation of the block.
void beginCounting(bool includeHostWork = false);
// Closes the innermost scope and returns the allocations it counted.
size_t endCounting();

// Makes the allocations of a loaded library count too. On Windows every DLL
// carries its own language runtime, whose operator new does not come here:
// its imports of the C heap functions are pointed at counting wrappers. On
// other platforms a library's operator new is this program's, and nothing
// needs doing. Called once per library, when it is loaded.
void watchLibrary(void* nativeHandle);

// Counts one allocation a library made through its own C heap functions (a
// Windows DLL's runtime, run through the PE loader's shims).
void countLibraryAllocation();

// Blocks allocated through operator new on this thread and not yet deleted
// (whether or not counting is on): a leak check compares it before and after
// many create/destroy cycles. On Windows a library's own heap is not seen.
long liveBlocks();

// Suspends counting for the host's own work inside a callback.
class Pause
{
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

} // namespace qv::alloc
