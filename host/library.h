// Loading a shared library and finding its exports. The rest of the host
// layer sees only this interface, so a Windows loader can stand beside the
// POSIX one.
#pragma once

#include <memory>
#include <string>

namespace qv
{

class DynamicLibrary
{
public:
    virtual ~DynamicLibrary() = default;
    // Address of an exported symbol, or null.
    virtual void* symbol(const char* name) const = 0;

    // Loads the library at path privately (its symbols do not serve other
    // libraries). Throws Error, with the loader's reason, when it cannot be
    // loaded.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path);
};

} // namespace qv
