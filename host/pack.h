// A loaded module pack: its library and its factory.
#pragma once

#include "library.h"

#include <mp/interfaces.h>

#include <memory>
#include <string>

namespace qv
{

class Pack
{
public:
    // Loads the library, calls its entry point and asks the result for the
    // factory interface. Throws Error on any failure.
    static std::unique_ptr<Pack> load(const std::string& path);
    // The same for a library that is already open.
    static std::unique_ptr<Pack> fromLibrary(std::unique_ptr<DynamicLibrary> library,
                                             const std::string& path);

    mp::IMpFactory* factory() const { return factory_; }
    const std::string& path() const { return path_; }

    // Creates a module object (subType 0: DSP, 1: GUI) through the factory.
    int32_t createObject(const std::u16string& id, int32_t subType, mp::IMpUnknown* host,
                         void** outObject) const;

    // The factory needs no release; the library is unloaded when the Pack
    // goes. Every object created from it must be released before that.
    ~Pack() = default;

private:
    Pack() = default;
    std::unique_ptr<DynamicLibrary> library_;
    mp::IMpFactory* factory_ = nullptr;
    std::string path_;
};

// Converts between the host's UTF-8 text and the UTF-16 text on the wire.
std::u16string toUtf16(const std::string& text);
std::string toUtf8(const std::u16string& text);

} // namespace qv
