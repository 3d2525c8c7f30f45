/*
 * Keeps one process-wide factory that maps each module identifier to an entry holding a DSP
 * creator and a GUI creator. Registry objects fill the map through registerDspClass and
 * registerGuiClass, and an entry is created the first time its identifier is mentioned. The host
 * reaches the factory through MP_GetFactory and asks createModuleObject for an object by
 * identifier and sub-type. The factory is built on first use and deleted at process exit, and
 * deleting it deletes every entry.
 */
#include "mp/factory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace mp
{

namespace
{
constexpr int32_t kSdkVersion = 30400;
constexpr int kCompilerVersion = 1600;

MpFactory* gFactory = nullptr;

void destroyFactory()
{
    delete gFactory;
    gFactory = nullptr;
}
} // namespace

// The factory is allocated on the first call only, and the atexit hook matches that single
// allocation with a single delete.
MpFactory& MpFactory::instance()
{
    if (!gFactory)
    {
        gFactory = new MpFactory();
        // Runs when the library unloads (or the process ends).
        std::atexit(&destroyFactory);
    }
    return *gFactory;
}

MpFactory::~MpFactory()
{
    for (auto& [id, entry] : registry_)
        delete entry;
    registry_.clear();
}

int32_t MpFactory::queryInterface(const MpGuid& iid, void** outObject)
{
    if (iid == IID_IMpUnknown || iid == IID_IMpFactory)
    {
        *outObject = static_cast<IMpFactory*>(this);
        addRef();
        return ResultOk;
    }
    *outObject = nullptr;
    return ResultNoSupport;
}

// Sub-type 0 picks the DSP creator and 1 the GUI creator. Any other sub-type answers
// ResultNoSupport with outObject null, and so does a null or unknown identifier or an entry
// without that creator. An exception thrown by the creator becomes ResultFail.
int32_t MpFactory::createModuleObject(const char16_t* uniqueId, int32_t subType, IMpUnknown* host,
                                      void** outObject)
{
    *outObject = nullptr;
    if (!uniqueId)
        return ResultNoSupport;
    auto it = registry_.find(uniqueId);
    if (it == registry_.end())
        return ResultNoSupport;

    MpCreator creator = nullptr;
    if (subType == 0)
        creator = it->second->dspCreator;
    else if (subType == 1)
        creator = it->second->guiCreator;
    if (!creator)
        return ResultNoSupport;

    IMpUnknown* object = nullptr;
    try
    {
        object = creator(host);
    }
    catch (...)
    {
        return ResultFail;
    }
    *outObject = object;
    // The reference is added before the host gets the object, so a module whose count starts at
    // zero reaches one.
    object->addRef();
    return ResultOk;
}

int32_t MpFactory::describeSdkBuild(int32_t* outSdkVersion, int32_t maxChars,
                                    char16_t* outCompilerText)
{
    if (outSdkVersion)
        *outSdkVersion = kSdkVersion;
    // Copies the narrow text one char per code unit, at most maxChars - 1 of them, and always
    // terminates it: with maxChars 4 the caller gets "MS " and a null.
    if (outCompilerText && maxChars > 0)
    {
        char narrow[32];
        std::snprintf(narrow, sizeof narrow, "MS Compiler V%d", kCompilerVersion);
        int32_t i = 0;
        for (; i < maxChars - 1 && narrow[i] != '\0'; ++i)
            outCompilerText[i] = static_cast<char16_t>(narrow[i]);
        outCompilerText[i] = u'\0';
    }
    return ResultOk;
}

// Creates an empty entry on first mention, so a class's DSP and GUI creators can be registered
// separately and in either order.
RegistryEntry& MpFactory::entryFor(const char16_t* identifier)
{
    auto [it, inserted] = registry_.try_emplace(identifier, nullptr);
    if (inserted)
        it->second = new RegistryEntry{identifier, nullptr, nullptr};
    return *it->second;
}

int MpFactory::registerDspClass(const char16_t* identifier, MpCreator creator)
{
    entryFor(identifier).dspCreator = creator;
    return 0;
}

int MpFactory::registerGuiClass(const char16_t* identifier, MpCreator creator)
{
    entryFor(identifier).guiCreator = creator;
    return 0;
}

// Each row registers only the creators it has, so a null creator in a row never clears one set
// earlier for the same identifier.
Registry::Registry(std::initializer_list<RegistryEntry> rows)
{
    auto& factory = MpFactory::instance();
    for (const auto& row : rows)
    {
        if (row.dspCreator)
            factory.registerDspClass(row.identifier.c_str(), row.dspCreator);
        if (row.guiCreator)
            factory.registerGuiClass(row.identifier.c_str(), row.guiCreator);
    }
}

} // namespace mp

// The pack's only export.
extern "C" MP_EXPORT int32_t MP_STDCALL MP_GetFactory(void** outObject)
{
    // Hands the host the factory as IMpUnknown, with one reference added.
    return mp::MpFactory::instance().queryInterface(mp::IID_IMpUnknown, outObject);
}
