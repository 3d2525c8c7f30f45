/*
 * Loads a module library and creates module instances from it through whichever of the two binary
 * interfaces it exports. load opens the library once, asks LegacyPack whether it speaks the older
 * interface, and hands the open library to either LegacyPack or Pack, setting legacy_ or pack_.
 * createModule branches on legacy_ and wraps the module in HostedModule or LegacyHostedModule,
 * throwing a notCreated Error when the wrapper reports failure.
 */
#include "module_library.h"

#include "error.h"
#include "hosted_module.h"
#include "legacy_module.h"

namespace qv
{

namespace
{
// Every reason a module is not created reads the same way, whichever
// interface its library speaks.
Error notCreated(const ModuleDescription& module, const std::string& why)
{
    return Error("could not create " + module.id + ": " + why);
}
} // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path)
{
    auto library = DynamicLibrary::open(path);
    std::unique_ptr<ModuleLibrary> result(new ModuleLibrary());
    // The check must run before the library is moved, since either branch takes ownership of it.
    if (LegacyPack::speaksLegacy(*library))
        result->legacy_ = LegacyPack::fromLibrary(std::move(library), path);
    else
        result->pack_ = Pack::fromLibrary(std::move(library), path);
    return result;
}

std::unique_ptr<ModuleInstance> ModuleLibrary::createModule(const ModuleDescription& module,
                                                            SharedTables& tables,
                                                            HostOptions options) const
{
    if (legacy_)
        return createLegacy(module, options);
    // A current-interface module is looked up by its id alone, converted to UTF-16; aliases are
    // tried only on the legacy path.
    auto hosted = std::make_unique<HostedModule>(*pack_, toUtf16(module.id), tables, options);
    if (!hosted->ok())
        throw notCreated(module, pack_->path() + " does not create " + module.id + " (result " +
                                     std::to_string(hosted->createResult()) + ")");
    return hosted;
}

std::unique_ptr<ModuleInstance> ModuleLibrary::createLegacy(const ModuleDescription& module,
                                                            HostOptions options) const
{
    // Tries the id first, then each alias in order, and stops at the first non-negative index;
    // e.g. id "X" absent and aliases {"A","B"} with "A" present gives A's index without looking up
    // "B".
    int32_t index = legacy_->find(module.id);
    for (size_t i = 0; index < 0 && i < module.aliases.size(); ++i)
        index = legacy_->find(module.aliases[i]);
    if (index < 0)
    {
        // Lists every name tried, as "id or a1 or a2", so the error shows all of them.
        std::string names = module.id;
        for (const auto& alias : module.aliases)
            names += " or " + alias;
        throw notCreated(module, legacy_->path() + " has no module named " + names);
    }
    auto hosted = std::make_unique<LegacyHostedModule>(*legacy_, index, options);
    if (!hosted->ok())
        throw notCreated(module, legacy_->path() + " does not create module " +
                                     std::to_string(index) + " (" + module.id + ")");
    return hosted;
}

} // namespace qv
