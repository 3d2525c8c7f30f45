/*
 * Implements the list and describe subcommands, plus their --ids and --pins forms for scripts, on
 * descriptions from loadModuleDescriptions. Failures travel as qv::Error exceptions.
 * addListCommand and addDescribeCommand keep their option values in shared_ptr state, which CLI11
 * fills during parsing and the returned run callback reads afterwards. listPacks loads each
 * described library, checks each module with creates and prints a status line. describeModule
 * tries host node kinds first, then pack modules, and prints pin tables through printPins, which
 * takes its units, default and notes columns from pinUnitText, pinDefaultText and pinNotesText.
 */
#include "catalog.h"

#include "descriptions.h"
#include "error.h"
#include "hosted_gui.h"
#include "module_library.h"
#include "module_lookup.h"
#include "pin_texts.h"
#include "pin_values.h"
#include "utility_nodes.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace qvhost
{

namespace fs = std::filesystem;

namespace
{
void printPins(const char* heading, const std::vector<qv::PinDescription>& pins)
{
    // Floors are 14, 5 and 10 characters. Each column widens to its longest entry, so a
    // 20-character pin name makes the name column 20 wide for every row.
    int width = 14; // the name, units and default columns grow with their longest entry
    int unitWidth = 5;
    int defaultWidth = 10;
    for (const auto& pin : pins)
    {
        width = std::max(width, static_cast<int>(pin.name.size()));
        unitWidth = std::max(unitWidth, static_cast<int>(pinUnitText(pin).size()));
        defaultWidth = std::max(defaultWidth, static_cast<int>(pinDefaultText(pin).size()));
    }
    std::printf("\n%s\n%-5s %-*s %-4s %-6s %-*s %-*s %s\n", heading, "pin", width, "name", "dir",
                "type", unitWidth, "units", defaultWidth, "default", "notes");
    for (const auto& pin : pins)
    {
        const std::string notes = pinNotesText(pin);
        std::printf("%-5d %-*s %-4s %-6s %-*s %-*s %s\n", pin.index, width, pin.name.c_str(),
                    pin.isInput ? "in" : "out", qv::pinTypeName(pin.type), unitWidth,
                    pinUnitText(pin).c_str(), defaultWidth, pinDefaultText(pin).c_str(),
                    notes.c_str());
    }
}

// Whether the library creates every side of the module it is described with.
bool creates(const qv::ModuleLibrary& library, const qv::ModuleDescription& module)
{
    // Only DSP creation can throw here. A qv::Error from it means the module is absent from the
    // library.
    qv::SharedTables tables;
    try
    {
        if (module.hasDsp)
            library.createModule(module, tables, {});
    }
    catch (const qv::Error&)
    {
        return false; // listed as missing, which says enough
    }
    // With no GUI pins, the DSP result alone decides, and a module with neither side counts as
    // created.
    if (module.guiPins.empty())
        return true;
    // The GUI side counts only when the library has a pack and a HostedGui for the module's id, in
    // UTF-16, reports ok.
    return library.pack() && qv::HostedGui(*library.pack(), qv::toUtf16(module.id)).ok();
}

} // namespace

int listPacks(const std::string& pluginDir, const std::string& descriptionDir)
{
    // A qv::Error from loading the descriptions is not caught here; it reaches the caller.
    const auto packs = loadModuleDescriptions(descriptionDir);
    int status = 0;
    std::set<std::string> described;
    for (const auto& desc : packs)
    {
        // Recorded before loading, so a pack whose library fails to load is not also listed under
        // "no description".
        described.insert(desc.libraryFileName());
        const std::string path = (fs::path(pluginDir) / desc.libraryFileName()).string();
        // library stays null when the file is absent or load throws. why starts as "<path> not
        // built" and is replaced by the exception's text only when an existing file fails to load.
        std::unique_ptr<qv::ModuleLibrary> library;
        std::string why = path + " not built";
        try
        {
            if (fs::exists(path))
                library = qv::ModuleLibrary::load(path);
        }
        catch (const qv::Error& e)
        {
            why = e.what();
        }
        if (!library)
        {
            std::printf("%s  (not available: %s)\n", desc.pack.c_str(), why.c_str());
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
    // Extra files are only reported and leave the status alone. The is_directory check keeps
    // directory_iterator from throwing on a missing folder.
    if (fs::is_directory(pluginDir))
        for (const auto& entry : fs::directory_iterator(pluginDir))
            if (!described.count(entry.path().filename().string()))
                std::printf("%s  (no description)\n", entry.path().filename().c_str());
    return status;
}

// A patch's host nodes are described like modules, by their kind.
void describeModule(const std::string& id, const std::string& descriptionDir)
{
    // Host node kinds are checked before any description is loaded. An id that is both a host kind
    // and a module is described as the host node, and no description folder is needed for it.
    if (const auto host = qv::engine::hostNodeDescription(id))
    {
        std::printf("%s  (host node: \"host\": \"%s\" in a patch)\n%s\n", id.c_str(), id.c_str(),
                    host->summary.c_str());
        printPins("pins", host->pins);
        return;
    }
    const auto packs = loadModuleDescriptions(descriptionDir);
    // Per its declaration, this throws qv::Error for an unknown id, with a suggestion, so found is
    // never empty below.
    const auto found = findModuleOrSuggest(packs, id);
    const auto& m = *found.module;
    std::printf("%s  (pack %s)\n", m.id.c_str(), found.pack->pack.c_str());
    if (!m.aliases.empty())
    {
        std::string names;
        for (const auto& alias : m.aliases)
            names += (names.empty() ? "" : ", ") + alias;
        std::printf("also named: %s\n", names.c_str());
    }
    if (!m.summary.empty())
        std::printf("%s\n", m.summary.c_str());
    // Notes computed from the description print after the summary and before the pin tables.
    for (const auto& note : moduleNotes(m))
        std::printf("%s\n", note.c_str());
    if (m.hasDsp)
        printPins("DSP pins", m.pins);
    if (!m.guiPins.empty())
        printPins(m.hasDsp ? "GUI pins" : "GUI pins (this module has only a GUI side)", m.guiPins);
}

// For scripts and shell completion: what the descriptions name, one a line,
// without loading a library.
void printIds(const std::string& descriptionDir)
{
    // Order is packs as loaded, then modules within each pack; aliases are not printed.
    for (const auto& pack : loadModuleDescriptions(descriptionDir))
        for (const auto& module : pack.modules)
            std::printf("%s\n", module.id.c_str());
}

void printPinNames(const std::string& id, const std::string& descriptionDir)
{
    const auto packs = loadModuleDescriptions(descriptionDir);
    // Plain lookup, with no suggestion and no host node kinds. Only DSP pins are printed, so a
    // module whose pins list is empty prints nothing.
    const auto found = qv::findModule(packs, id);
    if (!found)
        throw qv::Error("no module \"" + id + "\" is described");
    for (const auto& pin : found->module->pins)
        std::printf("%s\n", pin.name.c_str());
}

Command addListCommand(CLI::App& app)
{
    // The flag lives in a shared_ptr because CLI11 writes into it during parsing, after
    // addListCommand has returned; the callback's copy of the pointer keeps it alive.
    auto ids = std::make_shared<bool>(false);
    auto* list = app.add_subcommand("list", "Every pack found, with its module identifiers");
    list->add_flag("--ids", *ids, "Only the module identifiers, one a line (for scripts)");
    list->footer("Example:\n  qvhost list\nA module marked [MISSING] is described but its "
                 "library does not create it.");
    // The callback returns the process exit status: listPacks' status, or 0 after printing ids.
    return {list, [ids](const Places& places)
            {
                if (!*ids)
                    return listPacks(places.pluginDir, places.descriptionDir);
                printIds(places.descriptionDir);
                return 0;
            }};
}

Command addDescribeCommand(CLI::App& app)
{
    // Both option values are shared with the callback for the same reason as in addListCommand:
    // parsing fills them after this function returns.
    auto id = std::make_shared<std::string>();
    auto pins = std::make_shared<bool>(false);
    auto* describe = app.add_subcommand("describe", "A module's pins as a table");
    describe
        ->add_option("ID", *id,
                     "Module identifier, e.g. QVDBTOVOLT, or a host node's kind, e.g. sampler")
        ->required();
    describe->add_flag("--pins", *pins,
                       "Only the module's DSP pin names, one a line (for scripts)");
    describe->footer("Examples:\n  qvhost describe QVDBTOVOLT\n  qvhost describe sampler");
    // Returns 0 on success. An unknown id surfaces as a qv::Error thrown by printPinNames or
    // describeModule.
    return {describe, [id, pins](const Places& places)
            {
                if (*pins)
                    printPinNames(*id, places.descriptionDir);
                else
                    describeModule(*id, places.descriptionDir);
                return 0;
            }};
}

} // namespace qvhost
