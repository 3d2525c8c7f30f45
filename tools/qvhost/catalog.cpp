#include "catalog.h"

#include "descriptions.h"
#include "errors.h"
#include "hosted_gui.h"
#include "hosted_module.h"
#include "pack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace qvhost
{

namespace fs = std::filesystem;

namespace
{
void printPins(const char* heading, const std::vector<qv::PinDescription>& pins)
{
    std::printf("\n%s\n%-5s %-14s %-4s %-6s %-10s %s\n", heading, "pin", "name", "dir", "type",
                "default", "notes");
    for (const auto& pin : pins)
    {
        std::string notes = pin.note;
        for (const auto& [value, label] : pin.labels)
            notes += (notes.empty() ? "" : (value == pin.labels.begin()->first ? "; " : ", ")) +
                     std::to_string(value) + "=" + label;
        const std::string def = pin.isInput ? pin.defaultValue : "";
        std::printf("%-5d %-14s %-4s %-6s %-10s %s\n", pin.index, pin.name.c_str(),
                    pin.isInput ? "in" : "out", qv::pinTypeName(pin.type), def.c_str(),
                    notes.c_str());
    }
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}
} // namespace

int listPacks(const std::string& pluginDir, const std::string& descriptionDir)
{
    const auto packs = qv::loadDescriptions(descriptionDir);
    int status = 0;
    std::set<std::string> described;
    for (const auto& desc : packs)
    {
        described.insert(desc.libraryFileName());
        const std::string path = (fs::path(pluginDir) / desc.libraryFileName()).string();
        std::string error;
        auto pack = fs::exists(path) ? qv::Pack::load(path, error) : nullptr;
        if (!pack)
        {
            std::printf("%s  (not available: %s)\n", desc.pack.c_str(),
                        error.empty() ? (path + " not built").c_str() : error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s  (%s)\n", desc.pack.c_str(), path.c_str());
        qv::SharedTables tables;
        for (const auto& module : desc.modules)
        {
            bool ok = true;
            if (module.hasDsp)
                ok = qv::HostedModule(*pack, qv::toUtf16(module.id), tables).ok();
            if (!module.guiPins.empty())
                ok = ok && qv::HostedGui(*pack, qv::toUtf16(module.id)).ok();
            status = ok ? status : 1;
            std::printf("  %-18s %s%s\n", module.id.c_str(), ok ? "" : "[MISSING] ",
                        module.summary.c_str());
        }
    }
    if (fs::is_directory(pluginDir))
        for (const auto& entry : fs::directory_iterator(pluginDir))
            if (!described.count(entry.path().filename().string()))
                std::printf("%s  (no description)\n", entry.path().filename().c_str());
    return status;
}

void describeModule(const std::string& id, const std::string& descriptionDir)
{
    const auto packs = qv::loadDescriptions(descriptionDir);
    const auto found = qv::findModule(packs, id);
    if (!found)
    {
        std::string hint;
        for (const auto& pack : packs)
            for (const auto& module : pack.modules)
                if (upper(module.id) == upper(id))
                    hint = "; did you mean " + module.id + "?";
        throw UserError("unknown module \"" + id + "\"" +
                        (hint.empty() ? " (qvhost list shows every module)" : hint));
    }
    const auto& m = *found->module;
    std::printf("%s  (pack %s)\n", m.id.c_str(), found->pack->pack.c_str());
    if (!m.summary.empty())
        std::printf("%s\n", m.summary.c_str());
    if (m.hasDsp)
        printPins("DSP pins", m.pins);
    if (!m.guiPins.empty())
        printPins(m.hasDsp ? "GUI pins" : "GUI pins (this module has only a GUI side)", m.guiPins);
}

} // namespace qvhost
