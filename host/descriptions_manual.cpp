// The "manual" entry of a module's description. Read strictly, with the rest
// of the description: a misspelt key or pin fails when the packs load, not as
// a page that silently lacks its picture.
#include "descriptions_manual.h"

#include <set>

namespace qv
{

namespace
{

using json = nlohmann::json;

void onlyKeys(const json& j, const std::set<std::string>& keys, const std::string& where)
{
    if (!j.is_object())
        throw Error(where + ": must be an object");
    for (const auto& [key, value] : j.items())
        if (!keys.count(key))
            throw Error(where + ": unknown key \"" + key + "\"");
}

// Options whose value starts with a pin's name: PIN=..., T:PIN=... or a list
// PIN,PIN for --show and --connect.
void checkPinNames(const std::string& option, const std::string& value,
                   const ModuleDescription& module, const std::string& where)
{
    static const std::set<std::string> named = {"--in",   "--set",  "--at",      "--send",
                                                "--midi", "--show", "--connect", "--midi-out"};
    if (!named.count(option))
        return;
    std::string rest = value;
    if (option == "--at" || option == "--send")
        rest = rest.substr(rest.find(':') + 1);
    if (option == "--show" || option == "--connect")
    {
        for (size_t start = 0; start <= rest.size();)
        {
            const size_t comma = std::min(rest.find(',', start), rest.size());
            findPinByNameOrIndex(module, rest.substr(start, comma - start));
            start = comma + 1;
        }
        return;
    }
    const size_t eq = rest.find('=');
    if (eq == std::string::npos)
        throw Error(where + ": " + option + " " + value + " names no pin");
    findPinByNameOrIndex(module, rest.substr(0, eq));
}

// A command's options as the generator will pass them to qvhost.
void checkOptions(const std::vector<std::string>& args, const ModuleDescription& module,
                  const std::string& where)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--output")
            throw Error(where + ": the output file is the generator's to name");
        if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
        {
            try
            {
                checkPinNames(arg, args[i + 1], module, where);
            }
            catch (const Error& e)
            {
                throw Error(where + ": " + e.what());
            }
        }
    }
}

ManualPlot parsePlot(const json& j, const ModuleDescription& module, const std::string& where)
{
    onlyKeys(j, {"caption", "args"}, where);
    ManualPlot plot{j.at("caption").get<std::string>(),
                    j.value("args", std::vector<std::string>{})};
    checkOptions(plot.args, module, where);
    return plot;
}

} // namespace

ManualPage parseManualPage(const json& j, const ModuleDescription& module, const std::string& where)
{
    const std::string here = where + ": manual";
    onlyKeys(j, {"about", "plots", "try", "timeline"}, here);
    ManualPage page;
    page.about = j.at("about").get<std::string>();
    page.tryIt = j.value("try", "");
    page.timeline = j.value("timeline", std::vector<std::string>{});
    checkOptions(page.timeline, module, here);
    if (j.contains("plots"))
        for (const auto& plot : j.at("plots"))
            page.plots.push_back(parsePlot(plot, module, here));
    return page;
}

} // namespace qv
