/*
 * Builds the module manual's pages as ManualDocument block lists from pack and module
 * descriptions, and leaves writing them as Markdown or HTML to the format writers. modulePage lays
 * out one module in a fixed order: the title heading, a pack line, a link back to the index, the
 * about and summary paragraphs, then the Pins, Panel pins, Behaviour, Pictures and Try it
 * sections, each added only when it has content. manualIndex lists every pack's modules and links
 * each one by manualPageName plus ".md". commandText writes the qvhost commands a page shows.
 */
#include "manual_page.h"

#include "pin_texts.h"

namespace qvhost
{

namespace
{

using Kind = ManualBlock::Kind;

ManualBlock heading(const std::string& text, int level)
{
    ManualBlock b;
    b.kind = Kind::Heading;
    b.text = text;
    b.level = level;
    return b;
}

// Relies on ManualBlock's default kind, Paragraph; level keeps its default and is not used.
ManualBlock paragraph(const std::string& text)
{
    ManualBlock b;
    b.text = text;
    return b;
}

// The first row is the header, as a Table block expects. Each pin then adds one row, in the
// vector's order, with its cells worded by pin_texts so the manual reads the same as qvhost
// describe. An output pin gets an empty default cell.
ManualBlock pinTable(const std::vector<qv::PinDescription>& pins)
{
    ManualBlock b;
    b.kind = Kind::Table;
    b.rows.push_back({"pin", "name", "dir", "type", "units", "range", "default", "notes"});
    for (const auto& pin : pins)
        b.rows.push_back({std::to_string(pin.index), pin.name, pin.isInput ? "in" : "out",
                          qv::pinTypeName(pin.type), pinUnitText(pin), pinRangeText(pin),
                          pinDefaultText(pin), pinNotesText(pin)});
    return b;
}

// The notes the description keeps for hosts and validators, said once here:
// what the module does by design that a user may take for a fault.
ManualBlock behaviour(const qv::ModuleDescription& module)
{
    ManualBlock b;
    b.kind = Kind::Bullets;
    for (const auto& note : moduleNotes(module))
        b.items.emplace_back(note, "");
    // An empty finiteWithinReason means no bullet; the reason itself is the text shown.
    if (!module.finiteWithinReason.empty())
        b.items.emplace_back(
            "its output may grow without bound by design: " + module.finiteWithinReason, "");
    // Only the reason of each exemption is shown; the check's name is left out of the manual.
    for (const auto& [check, why] : module.validationExemptions)
        b.items.emplace_back(why, "");
    for (const auto& [check, what] : module.knownFaults)
        b.items.emplace_back("known fault: " + what, "");
    // An empty item list tells modulePage to leave out the Behaviour section.
    return b;
}

// Pictures are numbered from 1 in plot order. Each image is followed by the plot command that
// draws it, and its -o names the same file the image links to. Example: the second plot of id "A
// B" links A_B-2.png, and its command ends in -o A_B-2.png.
void addPictures(const qv::ModuleDescription& module, ManualDocument& page)
{
    if (module.manual.plots.empty())
        return;
    page.blocks.push_back(heading("Pictures", 2));
    for (size_t i = 0; i < module.manual.plots.size(); ++i)
    {
        const auto& plot = module.manual.plots[i];
        ManualBlock image;
        image.kind = Kind::Image;
        image.text = plot.caption;
        image.link = manualPictureName(module.id, i + 1);
        page.blocks.push_back(image);
        const std::string command = commandText("plot", module.id, plot.args);
        ManualBlock code;
        code.kind = Kind::Code;
        code.text = command + " -o " + image.link;
        page.blocks.push_back(code);
    }
}

ManualBlock code(const std::string& text)
{
    ManualBlock b;
    b.kind = Kind::Code;
    b.text = text;
    return b;
}

// The section appears when a timeline or a tryIt text is described. The timeline's render command
// comes first, then the log passed in; the tryIt text follows as a code block of its own.
void addTryIt(const qv::ModuleDescription& module, const std::string& timelineLog,
              ManualDocument& page)
{
    if (module.manual.tryIt.empty() && module.manual.timeline.empty())
        return;
    page.blocks.push_back(heading("Try it", 2));
    if (!module.manual.timeline.empty())
    {
        page.blocks.push_back(code(commandText("render", module.id, module.manual.timeline)));
        page.blocks.push_back(paragraph("prints what goes out, and when:"));
        page.blocks.push_back(code(timelineLog));
    }
    if (!module.manual.tryIt.empty())
        page.blocks.push_back(code(module.manual.tryIt));
}

} // namespace

// The id is always quoted. An argument is quoted only when it holds a space or '>'. Example: verb
// plot, id "SE X", args {--response, "a b"} gives: qvhost plot "SE X" --response "a b".
std::string commandText(const std::string& verb, const std::string& id,
                        const std::vector<std::string>& args)
{
    std::string command = "qvhost " + verb + " \"" + id + "\"";
    for (const auto& arg : args)
        command += arg.find_first_of(" >") == std::string::npos ? " " + arg : " \"" + arg + "\"";
    return command;
}

// Only spaces change, so "A B" becomes "A_B"; every other character stays as it is.
std::string manualPageName(const std::string& id)
{
    std::string name = id;
    for (char& c : name)
        c = c == ' ' ? '_' : c;
    return name;
}

std::string manualPictureName(const std::string& id, size_t n)
{
    return manualPageName(id) + "-" + std::to_string(n) + ".png";
}

ManualDocument modulePage(const qv::PackDescription& pack, const qv::ModuleDescription& module,
                          const std::string& timelineLog)
{
    // The document's title is the module's title, the same text as its level-1 heading.
    ManualDocument page{module.title, {}};
    page.blocks.push_back(heading(module.title, 1));
    page.blocks.push_back(paragraph("Module " + module.id + ", pack " + pack.pack + "."));
    ManualBlock up;
    up.kind = Kind::Links;
    // Links name the Markdown file; the HTML writer turns ".md" into ".html".
    up.items.emplace_back("All modules", "index.md");
    page.blocks.push_back(up);
    if (!module.manual.about.empty())
        page.blocks.push_back(paragraph(module.manual.about));
    if (!module.summary.empty())
        page.blocks.push_back(paragraph("In short: " + module.summary));
    // A module without a DSP side gets no Pins section, and its panel pins are then headed to say
    // so.
    if (module.hasDsp)
        page.blocks.push_back(heading("Pins", 2));
    if (module.hasDsp)
        page.blocks.push_back(pinTable(module.pins));
    if (!module.guiPins.empty())
        page.blocks.push_back(
            heading(module.hasDsp ? "Panel pins" : "Panel pins (no DSP side)", 2));
    if (!module.guiPins.empty())
        page.blocks.push_back(pinTable(module.guiPins));
    // Built before the heading is added, so that the Behaviour heading appears only when at least
    // one bullet follows it.
    const ManualBlock notes = behaviour(module);
    if (!notes.items.empty())
        page.blocks.push_back(heading("Behaviour", 2));
    if (!notes.items.empty())
        page.blocks.push_back(notes);
    // Pictures come before Try it, and both come after every pin and behaviour section.
    addPictures(module, page);
    addTryIt(module, timelineLog, page);
    return page;
}

ManualDocument manualIndex(const std::vector<qv::PackDescription>& packs)
{
    ManualDocument index{"QV modules", {}};
    index.blocks.push_back(heading("QV modules", 1));
    index.blocks.push_back(paragraph(
        "One page per module, by pack: what it does, its pins with units, ranges and defaults, "
        "pictures drawn by qvhost plot, and a command to try it. Written by qvhost manual."));
    for (const auto& pack : packs)
    {
        index.blocks.push_back(heading(pack.pack, 2));
        ManualBlock links;
        links.kind = Kind::Links;
        // Each link's text gives both title and id. Its target is manualPageName of the id plus
        // ".md".
        for (const auto& module : pack.modules)
            links.items.emplace_back(module.title + " (" + module.id + ")",
                                     manualPageName(module.id) + ".md");
        index.blocks.push_back(links);
    }
    return index;
}

} // namespace qvhost
