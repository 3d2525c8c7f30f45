// What the loader's parts share: the thread block, the shims and the stubs.
#pragma once

#include <cstdint>

namespace qv::pe
{

class Image;

// Sets up the thread environment block behind %fs on this thread, once.
void ensureThreadBlock();
// Gives an image a static TLS index and its block; returns the index.
uint32_t allocateStaticTls(const uint8_t* templateStart, uint32_t templateSize, uint32_t zeroFill);
void releaseStaticTls(uint32_t index);

// What an import's slot points at: its shim (a function reached through a
// stub that notes the stack alignment of the call, or a variable), or a stub
// that stops the program when the loader does not provide it.
void* importAddress(const char* dllName, const char* functionName);

// The image mapped at a module handle the DLL passes back, or null.
const Image* imageAt(const void* handle);
void* exportByName(const Image& image, const char* name);

} // namespace qv::pe
