// The pack's factory: a registry from module identifier to creators, filled
// by static registration rows while the library loads.
#pragma once

#include "mp/interfaces.h"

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

template <class Module> IMpUnknown* createModule(IMpUnknown* host)
{
    return static_cast<IMpUnknown*>(static_cast<IMpPlugin*>(new Module(host)));
}

template <class GuiObject> IMpUnknown* createGuiObject(IMpUnknown* host)
{
    return static_cast<IMpUnknown*>(new GuiObject(host));
}

} // namespace mp

// One registration row per class: a static whose initialiser enters the
// class under its identifier.
#define MP_CONCAT_INNER(a, b) a##b
#define MP_CONCAT(a, b) MP_CONCAT_INNER(a, b)
#define MP_REGISTER_DSP(ClassName, identifier)                                                     \
    static const int MP_CONCAT(mpRegistration_, ClassName) =                                       \
        ::mp::MpFactory::instance().registerDspClass(identifier, &::mp::createModule<ClassName>)
#define MP_REGISTER_GUI(ClassName, identifier)                                                     \
    static const int MP_CONCAT(mpRegistration_, ClassName) =                                       \
        ::mp::MpFactory::instance().registerGuiClass(identifier,                                   \
                                                     &::mp::createGuiObject<ClassName>)
