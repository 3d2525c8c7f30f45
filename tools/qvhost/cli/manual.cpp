/*
 * Writes the module manual: for each described module a Markdown page and an HTML page, optional
 * plot pictures, and finally an index. Event logs and pictures come from running this same
 * executable with render and plot, passing the resolved plugin and description folders so the
 * child finds the same packs. Any failed write or child run throws qv::Error and ends the command.
 * A module without about text is reported, still written, and makes the exit status 1.
 */
#include "manual.h"

#include "error.h"
#include "manual_page.h"
#include "module_lookup.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace qvhost
{

namespace
{

namespace fs = std::filesystem;

// Filled by CLI11 from DIR and --no-pictures.
struct ManualOptions
{
    std::string dir;
    bool noPictures = false;
};

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A failed open leaves the stream failed, so it reaches this same check and the same message.
    if (!out.flush())
        throw qv::Error(path.string() + ": cannot be written");
}

void writeDocument(const fs::path& dir, const std::string& name, const ManualDocument& document)
{
    writeFile(dir / (name + ".md"), toMarkdown(document));
    writeFile(dir / (name + ".html"), toHtml(document));
}

// Wraps the argument in single quotes for /bin/sh, turning each embedded quote into '\'' (close,
// escaped quote, reopen). Example: it's becomes 'it'\''s'.
std::string quoted(const std::string& arg)
{
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string selfCommand(const Places& places)
{
    // read_symlink without an error_code throws std::filesystem::error if /proc/self/exe cannot be
    // read.
    return quoted(fs::read_symlink("/proc/self/exe").string()) + " --plugins " +
           quoted(places.pluginDir) + " --descriptions " + quoted(places.descriptionDir);
}

// The event log of a render by this same program, without the lines that
// only say the module went to sleep: what a reader wants is what went out.
std::string timelineLog(const qv::ModuleDescription& module, const Places& places)
{
    // Modules with no timeline arguments get no log, and no child process is started.
    if (module.manual.timeline.empty())
        return "";
    std::string command = selfCommand(places) + " render " + quoted(module.id);
    for (const auto& arg : module.manual.timeline)
        command += " " + quoted(arg);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw qv::Error(module.id + ": cannot run " + command);
    std::string log;
    char line[512];
    // fgets reads at most 511 characters, so a longer line arrives in pieces, and the filter is
    // applied to each piece on its own.
    while (std::fgets(line, sizeof line, pipe))
        if (std::string(line).find(" sleep") == std::string::npos)
            log += line;
    // A nonzero exit from the render fails the whole manual, even when output was read.
    if (pclose(pipe) != 0)
        throw qv::Error(module.id + ": its time line failed: " + command);
    // Trailing newlines are stripped, so the page decides the spacing after the log.
    while (!log.empty() && log.back() == '\n')
        log.pop_back();
    return log;
}

// Each picture is a plot by this same program, so a picture shows what the
// module does now, drawn the way a user's plot is.
void drawPictures(const qv::ModuleDescription& module, const fs::path& dir, const Places& places)
{
    for (size_t i = 0; i < module.manual.plots.size(); ++i)
    {
        // Each plot runs quietly. Its output file is named by manualPictureName, counting from 1,
        // and its stdout is discarded.
        std::string command = selfCommand(places) + " plot " + quoted(module.id) + " -q";
        for (const auto& arg : module.manual.plots[i].args)
            command += " " + quoted(arg);
        command += " -o " + quoted((dir / manualPictureName(module.id, i + 1)).string());
        // std::system goes through the shell, which is why every argument is quoted.
        if (std::system((command + " >/dev/null").c_str()) != 0)
            throw qv::Error(module.id + ": picture " + std::to_string(i + 1) +
                            " failed: " + command);
    }
}

int writeManual(const ManualOptions& options, const Places& places)
{
    const auto packs = loadModuleDescriptions(places.descriptionDir);
    const fs::path dir(options.dir);
    fs::create_directories(dir);
    int undocumented = 0;
    for (const auto& pack : packs)
        for (const auto& module : pack.modules)
        {
            if (module.manual.about.empty())
            {
                std::fprintf(stderr, "qvhost: %s has no manual text (\"manual\": {\"about\"})\n",
                             module.id.c_str());
                ++undocumented;
            }
            // The page is written even when the module has no about text.
            writeDocument(dir, manualPageName(module.id),
                          modulePage(pack, module, timelineLog(module, places)));
            if (!options.noPictures)
                drawPictures(module, dir, places);
        }
    // The index comes after all module pages. It is built from the descriptions, not from the
    // files written.
    writeDocument(dir, "index", manualIndex(packs));
    return undocumented == 0 ? 0 : 1;
}

} // namespace

Command addManualCommand(CLI::App& app)
{
    // Options are shared with the callback because CLI11 fills them during parsing, after this
    // returns.
    auto options = std::make_shared<ManualOptions>();
    auto* manual = app.add_subcommand(
        "manual", "Write the module manual: a page per module and an index, Markdown and HTML");
    manual->add_option("DIR", options->dir, "Folder to write the pages and pictures into")
        ->required();
    manual->add_flag("--no-pictures", options->noPictures,
                     "Write only the pages (the pictures are gnuplot's and take longest)");
    manual->footer("Example:\n  qvhost manual docs/modules\nExits 1 when a module's description "
                   "has no manual text.");
    return {manual, [options](const Places& places) { return writeManual(*options, places); }};
}

} // namespace qvhost
