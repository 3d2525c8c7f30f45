// Runs 32-bit Windows plug-in DLLs inside a 32-bit x86 Linux process, so the
// exact bytes shipped for Windows execute under qemu-i386 (this machine's
// kernel runs no 32-bit code natively, and Wine does not work there). It is a
// test instrument, built only with QV_PE_LOADER on i386 Linux.
//
// What it does: maps the sections, applies the base relocations, points the
// imports at shims (KERNEL32 as stdcall functions of its own, msvcrt mostly
// onto glibc), gives the DLL a thread environment block behind %fs (through
// modify_ldt), allocates its static TLS, runs its TLS callbacks and DllMain
// for process attach and detach, and finds exports by name. Loads of one path
// share one image with a reference count, as LoadLibrary does.
//
// Limits, on purpose:
// - Not a Windows loader: no other DLLs are loaded, no forwarders, no imports
//   by ordinal, no resources. tests/windows/check_dlls.sh still checks the
//   headers, exports and imports statically.
// - The shims are single-threaded: the thread environment block is set up on
//   the thread that loads the first image, and the DLL must be called only
//   there (no thread attach/detach, one TLS value per slot).
// - The image is mapped read-write-execute, whatever its section flags say.
// - A Windows caller keeps the stack aligned to 4 bytes only, so everything
//   a DLL calls (these shims, the host layer's callbacks, the tests linking
//   it) is compiled with -mstackrealign; glibc is reached only through the
//   shims, never directly from the DLL.
// - An import the loader has no shim for is bound to a stub: the load
//   succeeds, and calling it prints "the DLL imports NAME, which the loader
//   does not provide" and aborts (a C++ exception cannot cross the DLL's
//   frames). The packs import 94 functions; 82 have shims. The rest start,
//   suspend or inspect threads, read files or jump with setjmp/longjmp,
//   which the packs' code does not do on the paths the tests drive; failing
//   at load would demand shims for code that never runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::pe
{

class Image;

// True when the file starts with the "MZ" of a DOS/PE image.
bool isPeFile(const std::string& path);

// Loads the image at path, or shares the one already loaded from it. Throws
// Error when the file is not a 32-bit x86 DLL or DllMain refuses to attach.
std::shared_ptr<Image> load(const std::string& path);

// Address of an export by name, or null.
void* exportAddress(const Image& image, const char* name);

// Number of images mapped now (shared loads count once).
int loadedImages();

// How the DLLs' stacks were aligned when they called their imports: calls
// counted by the stack pointer's remainder mod 16 on entry to the import
// (12 when the caller kept the stack 16-byte aligned, since the call pushed
// the return address). Shows whether a DLL ran on a stack that was not
// 16-byte aligned.
std::array<uint32_t, 16> importCallsByStackOffset();

} // namespace qv::pe
