// Tables of shims, one per Windows library the DLLs import from.
#pragma once

namespace qv::pe
{

struct Shim
{
    const char* name;
    void* address;
    bool data = false; // a variable the DLL reads, not a function it calls
};

// Each table ends with a null name.
extern const Shim kKernel32Shims[];
extern const Shim kMsvcrtShims[];

[[noreturn]] void stopInShim(const char* what);

} // namespace qv::pe
