// A loaded library of the older module interface: it exports
// getModuleProperties and makeModule instead of a factory, and names its
// modules by index.
#pragma once

#include "library.h"

#include <se/boundary.h>

#include <memory>
#include <optional>
#include <string>

namespace qv
{

// What getModuleProperties tells about one module.
struct LegacyModuleInfo
{
    std::string name; // the short name
    std::string id;   // the long, persistent identifier
    std::string about;
    int32_t flags = 0;
};

class LegacyPack
{
public:
    // Loads the library and finds both exports. Throws Error on any failure.
    static std::unique_ptr<LegacyPack> load(const std::string& path);
    // Takes over a library that is already open.
    static std::unique_ptr<LegacyPack> fromLibrary(std::unique_ptr<DynamicLibrary> library,
                                                   const std::string& path);
    // True when the library exports the two entry points of this interface.
    static bool speaksLegacy(const DynamicLibrary& library);

    // Calls getModuleProperties(index) on a zeroed record the host owns, so a
    // test can see which words the library leaves alone. Returns its result.
    int32_t properties(int32_t index, se::ModuleInfoRecord& record) const;
    // The texts of module index, or nullopt when the library has none there.
    std::optional<LegacyModuleInfo> info(int32_t index) const;
    // The index of the module whose short name or identifier is text, or -1.
    int32_t find(const std::string& text) const;

    // makeModule as it is: a HostModuleRecord for type 1, a HostGuiRecord for
    // type 2, null otherwise.
    void* make(int32_t index, int32_t type, se::HostCallback callback, void* handle) const;

    const std::string& path() const { return path_; }

private:
    LegacyPack() = default;
    std::unique_ptr<DynamicLibrary> library_;
    se::GetModulePropertiesFn getProperties_ = nullptr;
    se::MakeModuleFn makeModule_ = nullptr;
    std::string path_;
};

} // namespace qv
