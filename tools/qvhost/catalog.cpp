/*
 * Implements the list and describe commands on pack descriptions loaded from a folder, with load
 * and create failures reported through out-strings rather than exceptions. listPacks loads each
 * described pack's library, checks each module with creates, and prints a line per pack and per
 * module. It then names files in the plugin folder that no description claims, and returns 1 if
 * any pack or module failed. describeModule looks a module up by id, offers a case-insensitive
 * match as a hint when none is found, then prints its aliases, summary and pin tables through
 * printPins.
 */
#include "catalog.h"

#include "descriptions.h"
#include "errors.h"
#include "hosted_gui.h"
#include "module_library.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace qvhost
{

namespace fs = std::filesystem;

namespace
{
// Prints the heading, a header row, then one row per pin; the name column is as wide as the
// longest name, but never under 14.
void printPins(const char* heading, const std::vector<qv::PinDescription>& pins)
{
    int width = 14; // the name column grows with the longest name
    for (const auto& pin : pins)
        width = std::max(width, static_cast<int>(pin.name.size()));
    std::printf("\n%s\n%-5s %-*s %-4s %-6s %-10s %s\n", heading, "pin", width, "name", "dir",
                "type", "default", "notes");
    for (const auto& pin : pins)
    {
        std::string notes = pin.note;
        // Labels are appended as value=label. The first label is joined to a non-empty note with
        // "; ", later labels with ", ". Example: note "mode" with labels {0: off, 1: on} gives
        // "mode; 0=off, 1=on"; an empty note gives "0=off, 1=on".
        for (const auto& [value, label] : pin.labels)
            notes += (notes.empty() ? "" : (value == pin.labels.begin()->first ? "; " : ", ")) +
                     std::to_string(value) + "=" + label;
        // Only inputs show a default; an output's default column is left blank.
        const std::string def = pin.isInput ? pin.defaultValue : "";
        std::printf("%-5d %-*s %-4s %-6s %-10s %s\n", pin.index, width, pin.name.c_str(),
                    pin.isInput ? "in" : "out", qv::pinTypeName(pin.type), def.c_str(),
                    notes.c_str());
    }
}

// Whether the library creates every side of the module it is described with.
bool creates(const qv::ModuleLibrary& library, const qv::ModuleDescription& module)
{
    // The tables are local, so each check starts from empty ones. A false return from createModule
    // makes the module count as missing; its error text is not printed.
    qv::SharedTables tables;
    std::string error;
    if (module.hasDsp && !library.createModule(module, tables, {}, error))
        return false;
    // With no GUI pins, the DSP result alone decides, and a module with neither side counts as
    // created.
    if (module.guiPins.empty())
        return true;
    // The GUI side counts only when the library has a pack and a HostedGui built from it for the
    // module's id, converted to UTF-16, reports ok.
    return library.pack() && qv::HostedGui(*library.pack(), qv::toUtf16(module.id)).ok();
}

// Works on a copy. The cast to unsigned char keeps toupper defined for bytes above 127.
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
        // The file name is recorded before the load is tried, so a library that fails to load is
        // still not listed as undescribed.
        described.insert(desc.libraryFileName());
        const std::string path = (fs::path(pluginDir) / desc.libraryFileName()).string();
        std::string error;
        // An absent file is not loaded at all, which leaves error empty; the message below then
        // falls back to "<path> not built".
        auto library = fs::exists(path) ? qv::ModuleLibrary::load(path, error) : nullptr;
        if (!library)
        {
            std::printf("%s  (not available: %s)\n", desc.pack.c_str(),
                        error.empty() ? (path + " not built").c_str() : error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s  (%s)\n", desc.pack.c_str(), path.c_str());
        for (const auto& module : desc.modules)
        {
            const bool ok = creates(*library, module);
            // Once any module fails, the status stays 1 for the rest of the run.
            status = ok ? status : 1;
            std::printf("  %-18s %s%s\n", module.id.c_str(), ok ? "" : "[MISSING] ",
                        module.summary.c_str());
        }
    }
    // Files no description names are only printed and do not change the status. The is_directory
    // check keeps directory_iterator from throwing on a missing folder.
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
    // When several modules match ignoring case, the last one found becomes the hint.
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
    if (!m.aliases.empty())
    {
        std::string names;
        for (const auto& alias : m.aliases)
            names += (names.empty() ? "" : ", ") + alias;
        std::printf("also named: %s\n", names.c_str());
    }
    if (!m.summary.empty())
        std::printf("%s\n", m.summary.c_str());
    if (m.hasDsp)
        printPins("DSP pins", m.pins);
    if (!m.guiPins.empty())
        printPins(m.hasDsp ? "GUI pins" : "GUI pins (this module has only a GUI side)", m.guiPins);
}

} // namespace qvhost
