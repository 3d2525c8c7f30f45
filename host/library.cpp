/*
 * Chooses a loader at build time. On Windows it uses LoadLibraryW with a converted path. Elsewhere
 * it uses a PE image loader for files that loader recognises, when that loader is built in, and
 * dlopen for everything else. Each concrete library owns its handle and releases it in its
 * destructor, while PeLibrary holds a shared pointer to the image instead. Callers see only a
 * DynamicLibrary whose symbol() looks an export up by name.
 */
#include "library.h"

#include "alloc_counter.h"
#include "error.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#if defined(QV_PE_LOADER)
#include "pe/pe_loader.h"
#endif

namespace qv
{

namespace
{
#if defined(_WIN32)
class WindowsLibrary final : public DynamicLibrary
{
public:
    explicit WindowsLibrary(HMODULE handle) : handle_(handle) {}
    ~WindowsLibrary() override { FreeLibrary(handle_); }
    void* symbol(const char* name) const override
    {
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
    }

private:
    HMODULE handle_;
};

// A UTF-8 path as Windows takes it: UTF-16, with backslashes.
std::wstring windowsPath(const std::string& path)
{
    // The first call, with no output buffer, measures the UTF-16 length; the second fills the
    // string. An explicit byte count means no terminator is counted.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                        length);
    // Forward slashes become backslashes, so "plugins/a.dll" reaches LoadLibraryW as
    // "plugins\a.dll".
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}
#else
class PosixLibrary final : public DynamicLibrary
{
public:
    explicit PosixLibrary(void* handle) : handle_(handle) {}
    ~PosixLibrary() override { dlclose(handle_); }
    void* symbol(const char* name) const override { return dlsym(handle_, name); }

private:
    void* handle_;
};
#endif

#if defined(QV_PE_LOADER)
// A 32-bit Windows DLL run in this process (see pe/pe_loader.h).
class PeLibrary final : public DynamicLibrary
{
public:
    explicit PeLibrary(std::shared_ptr<pe::Image> image) : image_(std::move(image)) {}
    void* symbol(const char* name) const override { return pe::exportAddress(*image_, name); }

private:
    std::shared_ptr<pe::Image> image_;
};
#endif
} // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path)
{
#if defined(_WIN32)
    HMODULE handle = LoadLibraryW(windowsPath(path).c_str());
    if (!handle)
        throw Error("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
    alloc::watchLibrary(handle);
    return std::make_unique<WindowsLibrary>(handle);
#else
#if defined(QV_PE_LOADER)
    // Checked before dlopen, so a Windows DLL goes to the PE loader rather than the system loader.
    if (pe::isPeFile(path))
        return std::make_unique<PeLibrary>(pe::load(path));
#endif
    // RTLD_NOW resolves every symbol now, so an unresolved import fails here with dlerror's reason
    // instead of at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        // dlerror can return null, so the path-based message is the fallback.
        const char* why = dlerror();
        throw Error(why ? why : ("cannot load " + path));
    }
    return std::make_unique<PosixLibrary>(handle);
#endif
}

} // namespace qv
