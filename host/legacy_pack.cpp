/*
 * Wraps an open library of the older interface. fromLibrary checks both exports, casts them to the
 * interface's function types and keeps the library alongside them, so the pointers stay valid as
 * long as the pack lives. properties, info and find all call getModuleProperties on a zeroed
 * record, and find walks indices from 0 until info finds no module there. make passes its
 * arguments to makeModule unchanged.
 */
#include "legacy_pack.h"

#include "error.h"

namespace qv
{

namespace
{
constexpr const char* kPropertiesExport = "getModuleProperties";
constexpr const char* kMakeExport = "makeModule";
// A library that answers every index would otherwise keep find() busy forever.
constexpr int32_t kMaxModules = 1024;

// A zeroed record leaves any text the library does not fill as null, so null reads as an empty
// string.
std::string text(const char* s)
{
    return s ? s : "";
}
} // namespace

bool LegacyPack::speaksLegacy(const DynamicLibrary& library)
{
    return library.symbol(kPropertiesExport) && library.symbol(kMakeExport);
}

std::unique_ptr<LegacyPack> LegacyPack::load(const std::string& path)
{
    return fromLibrary(DynamicLibrary::open(path), path);
}

std::unique_ptr<LegacyPack> LegacyPack::fromLibrary(std::unique_ptr<DynamicLibrary> library,
                                                    const std::string& path)
{
    // On this throw the by-value library pointer is destroyed, which unloads it.
    if (!speaksLegacy(*library))
        throw Error(path + ": not a module library (no " + kPropertiesExport + " and " +
                    kMakeExport + ")");
    std::unique_ptr<LegacyPack> pack(new LegacyPack());
    pack->getProperties_ =
        reinterpret_cast<se::GetModulePropertiesFn>(library->symbol(kPropertiesExport));
    pack->makeModule_ = reinterpret_cast<se::MakeModuleFn>(library->symbol(kMakeExport));
    // Moved only after both symbols are read; the function pointers depend on library_ staying
    // loaded.
    pack->library_ = std::move(library);
    pack->path_ = path;
    return pack;
}

int32_t LegacyPack::properties(int32_t index, se::ModuleInfoRecord& record) const
{
    // Zeroing first lets a caller tell which words the library wrote.
    record = se::ModuleInfoRecord{};
    return getProperties_(index, &record);
}

std::optional<LegacyModuleInfo> LegacyPack::info(int32_t index) const
{
    se::ModuleInfoRecord record{};
    // A result of 0 means no module at this index.
    if (properties(index, record) == 0)
        return std::nullopt;
    return LegacyModuleInfo{text(record.name), text(record.id), text(record.about), record.flags};
}

int32_t LegacyPack::find(const std::string& name) const
{
    // The scan stops at the first empty index, so a module after a gap is never found; each index
    // matches on its short name or its identifier.
    for (int32_t index = 0; index < kMaxModules; ++index)
    {
        const auto module = info(index);
        if (!module)
            return -1;
        if (module->name == name || module->id == name)
            return index;
    }
    return -1;
}

void* LegacyPack::make(int32_t index, int32_t type, se::HostCallback callback, void* handle) const
{
    return makeModule_(index, type, callback, handle);
}

} // namespace qv
