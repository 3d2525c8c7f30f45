#include "module_library.h"

#include "hosted_module.h"
#include "legacy_module.h"

namespace qv
{

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error)
{
    auto library = DynamicLibrary::open(path, error);
    if (!library)
        return nullptr;
    std::unique_ptr<ModuleLibrary> result(new ModuleLibrary());
    if (LegacyPack::speaksLegacy(*library))
        result->legacy_ = LegacyPack::fromLibrary(std::move(library), path, error);
    else
        result->pack_ = Pack::fromLibrary(std::move(library), path, error);
    if (!result->pack_ && !result->legacy_)
        return nullptr;
    return result;
}

std::unique_ptr<ModuleInstance> ModuleLibrary::createModule(const ModuleDescription& module,
                                                            SharedTables& tables,
                                                            HostOptions options,
                                                            std::string& error) const
{
    if (legacy_)
        return createLegacy(module, options, error);
    auto hosted = std::make_unique<HostedModule>(*pack_, toUtf16(module.id), tables, options);
    if (!hosted->ok())
    {
        error = pack_->path() + " does not create " + module.id + " (result " +
                std::to_string(hosted->createResult()) + ")";
        return nullptr;
    }
    return hosted;
}

std::unique_ptr<ModuleInstance> ModuleLibrary::createLegacy(const ModuleDescription& module,
                                                            HostOptions options,
                                                            std::string& error) const
{
    int32_t index = legacy_->find(module.id);
    for (size_t i = 0; index < 0 && i < module.aliases.size(); ++i)
        index = legacy_->find(module.aliases[i]);
    if (index < 0)
    {
        error = legacy_->path() + " has no module named " + module.id;
        for (const auto& alias : module.aliases)
            error += " or " + alias;
        return nullptr;
    }
    auto hosted = std::make_unique<LegacyHostedModule>(*legacy_, index, options);
    if (!hosted->ok())
    {
        error = legacy_->path() + " does not create module " + std::to_string(index) + " (" +
                module.id + ")";
        return nullptr;
    }
    return hosted;
}

} // namespace qv
