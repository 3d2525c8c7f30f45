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

// The shim for an import, or null when the loader does not provide it.
void* shimFor(const char* dllName, const char* functionName);
// A stub that stops the program, naming the import, when it is called.
void* missingImportStub(const char* dllName, const char* functionName);

// The image mapped at a module handle the DLL passes back, or null.
const Image* imageAt(const void* handle);
void* exportByName(const Image& image, const char* name);

} // namespace qv::pe
