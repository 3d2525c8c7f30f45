// The pack's factory: a registry from module identifier to creators, filled
// by static registration rows while the library loads.
#pragma once

#include "mp/interfaces.h"

#include <initializer_list>
#include <map>
#include <string>

namespace mp
{

// Builds a module object with the host's IMpUnknown; returns it with
// reference count 0. Throws when the object cannot be built.
using MpCreator = IMpUnknown* (*)(IMpUnknown* host);

struct RegistryEntry
{
    std::u16string identifier;
    MpCreator dspCreator = nullptr;
    MpCreator guiCreator = nullptr;
};

class MpFactory final : public IMpFactory
{
public:
    // The process-wide factory of this library, created on first use and
    // destroyed when the library unloads.
    static MpFactory& instance();

    int32_t MP_STDCALL queryInterface(const MpGuid& iid, void** outObject) override;
    // The factory is not reference counted: these return 16 and 1 and change nothing.
    int32_t MP_STDCALL addRef() override { return 16; }
    int32_t MP_STDCALL release() override { return 1; }
    int32_t MP_STDCALL createModuleObject(const char16_t* uniqueId, int32_t subType,
                                          IMpUnknown* host, void** outObject) override;
    int32_t MP_STDCALL describeSdkBuild(int32_t* outSdkVersion, int32_t maxChars,
                                        char16_t* outCompilerText) override;

    // Library-internal, used by the registration rows. A later registration of
    // the same kind replaces the earlier creator. Return 0.
    int registerDspClass(const char16_t* identifier, MpCreator creator);
    int registerGuiClass(const char16_t* identifier, MpCreator creator);

    virtual ~MpFactory();

private:
    MpFactory() = default;
    RegistryEntry& entryFor(const char16_t* identifier);

    // Keys compare code unit by code unit as unsigned 16-bit values.
    std::map<std::u16string, RegistryEntry*> registry_;
};

// Build an object of the class; return it with reference count 0. Only
// declared here: a pack's registration list names classes defined in the
// pack's other files, and each module file instantiates these where its class
// is complete (mp/module_class.h).
template <class Module> IMpUnknown* createModule(IMpUnknown* host);
template <class GuiObject> IMpUnknown* createGuiObject(IMpUnknown* host);

// The rows of a registration list: a module's DSP class, its GUI class, or
// both under one identifier.
template <class Module> RegistryEntry dsp(const char16_t* identifier)
{
    return {identifier, &createModule<Module>, nullptr};
}
template <class GuiObject> RegistryEntry gui(const char16_t* identifier)
{
    return {identifier, nullptr, &createGuiObject<GuiObject>};
}
template <class Module, class GuiObject> RegistryEntry dspAndGui(const char16_t* identifier)
{
    return {identifier, &createModule<Module>, &createGuiObject<GuiObject>};
}

// A pack's registration list. A static Registry enters its rows into the
// library's factory while the library loads, in the list's order (a row's
// DSP class before its GUI class).
class Registry
{
public:
    Registry(std::initializer_list<RegistryEntry> rows);
};

} // namespace mp
