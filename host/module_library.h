// A module library of either binary interface, recognised by what it exports:
// the current interface's factory entry, or the older interface's
// getModuleProperties and makeModule. Callers create modules from their
// descriptions and drive them through ModuleInstance, whichever it is.
#pragma once

#include "descriptions.h"
#include "legacy_pack.h"
#include "module_instance.h"
#include "pack.h"
#include "shared_tables.h"

#include <memory>
#include <string>

namespace qv
{

class ModuleLibrary
{
public:
    // Throws Error when the library cannot be loaded or exports neither
    // interface.
    static std::unique_ptr<ModuleLibrary> load(const std::string& path);

    ModuleInterface interfaceKind() const
    {
        return pack_ ? ModuleInterface::Current : ModuleInterface::Legacy;
    }
    // The loaded library as its own interface sees it; the other is null.
    const Pack* pack() const { return pack_.get(); }
    const LegacyPack* legacyPack() const { return legacy_.get(); }

    // [main-thread] Creates the DSP side of a described module. A current-interface module
    // is found by its identifier; an older-interface one by its short name or
    // identifier text, which the description gives as id or alias. Throws
    // Error ("could not create ID: why") when the library does not create it.
    // The library must outlive the module.
    std::unique_ptr<ModuleInstance> createModule(const ModuleDescription& module,
                                                 SharedTables& tables, HostOptions options) const;

private:
    ModuleLibrary() = default;
    std::unique_ptr<ModuleInstance> createLegacy(const ModuleDescription& module,
                                                 HostOptions options) const;
    std::unique_ptr<Pack> pack_;
    std::unique_ptr<LegacyPack> legacy_;
};

} // namespace qv
