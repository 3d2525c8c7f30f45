// qvhost validate: which modules, which checks apply, and the run over them.
#include "validate_stream.h"
#include "validate_subject.h"

#include "error.h"
#include "module_lookup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string_view>

namespace qvhost::validate
{

namespace
{
// The order of the checks in every module report and in checkNamed's search; it matches the names
// in checkName.
constexpr Check kChecks[] = {Check::Lifecycle, Check::Bounds,      Check::Allocation, Check::Finite,
                             Check::Sleep,     Check::Determinism, Check::Timing,     Check::Gui};

// The GUI check needs a GUI side; every other check needs DSP.
bool applies(Check check, const Subject& subject)
{
    if (check == Check::Gui)
        return subject.hasGui();
    return subject.module->hasDsp;
}

std::vector<qv::FoundModule> chosenModules(const Options& options,
                                           const std::vector<qv::PackDescription>& packs)
{
    // Named ids take precedence: when any are given, --all is ignored; with neither, the run stops
    // here.
    if (options.ids.empty() && !options.all)
        throw qv::Error("name modules to validate, or --all");
    std::vector<qv::FoundModule> chosen;
    for (const auto& id : options.ids)
        chosen.push_back(findModuleOrSuggest(packs, id));
    if (options.all && options.ids.empty())
        for (const auto& pack : packs)
            for (const auto& module : pack.modules)
                chosen.push_back({&pack, &module});
    return chosen;
}

// Each pack's library, loaded once.
const qv::ModuleLibrary& libraryOf(const qv::PackDescription& pack, const Options& options,
                                   std::map<std::string, std::unique_ptr<qv::ModuleLibrary>>& cache)
{
    // operator[] makes an empty slot for a new pack; if loading throws, the slot stays empty and a
    // later module of that pack tries again.
    auto& loaded = cache[pack.pack];
    if (!loaded)
    {
        const auto path = (std::filesystem::path(options.pluginDir) / pack.libraryFileName());
        try
        {
            loaded = qv::ModuleLibrary::load(path.string());
        }
        catch (const qv::Error& e)
        {
            // Rethrown with the pack's name in front.
            throw qv::Error("pack " + pack.pack + ": " + e.what());
        }
    }
    return *loaded;
}

// A word as the shell reads it: quoted unless it is plain (identifiers
// such as "SE QVCMV48" hold spaces).
std::string shellWord(const std::string& word)
{
    // Plain means non-empty and made only of letters, digits and _./:=+-; an empty word comes out
    // as two quotes.
    const bool plain =
        !word.empty() &&
        std::all_of(word.begin(), word.end(),
                    [](char c)
                    {
                        return std::isalnum(static_cast<unsigned char>(c)) ||
                               std::string_view("_./:=+-").find(c) != std::string_view::npos;
                    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that runs check alone, at the seed of the round that failed
// (as round 0) and on the stream that failed.
std::string replayCommand(const Options& options, const std::string& id, Check check,
                          const Finding& f)
{
    std::string command;
    // Starts with the words of options.command, each quoted as needed, then the validate
    // arguments.
    for (const auto& word : options.command)
        command += shellWord(word) + " ";
    command += "validate " + shellWord(id) + " --check " + checkName(check) + " --seed " +
               std::to_string(f.seed);
    // Rate and block are added only when the finding names a sample rate; the rate is cut to an
    // int and kRandomBlocks is written as random.
    if (f.sampleRate)
        command += " --rate " + std::to_string(static_cast<int>(*f.sampleRate)) + " --block " +
                   (f.blockSize == kRandomBlocks ? "random" : std::to_string(f.blockSize));
    return command;
}

ModuleReport validateModule(const Subject& subject, const Options& options, Report& report)
{
    ModuleReport m{subject.pack->pack, subject.module->id, {}};
    for (Check check : kChecks)
    {
        // Stays not applicable when the check does not apply to the module.
        CheckResult r{check, Outcome::NotApplicable, "", 0, "", ""};
        const auto& exemptions = subject.module->validationExemptions;
        // Narrowing comes first, then exemption, which counts only for checks that apply, then the
        // run itself.
        if (!options.only.admits(check))
            r.outcome = Outcome::NotRun;
        else if (auto it = exemptions.find(checkName(check));
                 it != exemptions.end() && applies(check, subject))
        {
            r.outcome = Outcome::Exempt;
            r.detail = it->second;
        }
        else if (applies(check, subject))
        {
            // A longer run keeps starting rounds for seconds: the limit grows.
            const double limit = options.timeLimitSeconds + 2 * options.seconds;
            const Finding f =
                runCheckInChild(check, subject, options.seed, options.seconds, options.only, limit);
            r.outcome = f.passed ? Outcome::Pass : Outcome::Fail;
            r.detail = f.detail;
            if (!f.passed)
            {
                r.replay = replayCommand(options, subject.module->id, check, f);
                r.events = f.blockEvents;
            }
            const auto known = subject.module->knownFaults.find(checkName(check));
            // A failure listed in knownFaults becomes Known with its reason appended; a listed
            // check that passes stays Pass.
            if (!f.passed && known != subject.module->knownFaults.end())
            {
                r.outcome = Outcome::Known;
                r.detail += " (known: " + known->second + ")";
            }
            // Every run check records its seed and adds its blocks and events to the report.
            r.seed = f.seed;
            report.blocks += f.blocks;
            report.events += f.events;
        }
        m.checks.push_back(r);
    }
    return m;
}

int countIn(const ModuleReport& m, Outcome outcome)
{
    int n = 0;
    for (const auto& c : m.checks)
        n += c.outcome == outcome;
    return n;
}

int failuresIn(const ModuleReport& m)
{
    return countIn(m, Outcome::Fail);
}

// A narrowed run must leave some stream of every kind it names.
void checkNarrowing(const Narrowing& only)
{
    std::set<float> rates;
    // Starts with kRandomBlocks so --block random is accepted, and random-frame streams enter as
    // 0, so 0 is accepted too.
    std::set<int32_t> sizes{kRandomBlocks};
    for (const auto& config : everyBlockSizeAndRate())
        rates.insert(config.sampleRate), sizes.insert(config.randomFrames ? 0 : config.blockSize);
    auto list = [](const auto& values)
    {
        std::string text;
        for (auto v : values)
            text += (text.empty() ? "" : ", ") + std::to_string(static_cast<int64_t>(v));
        return text;
    };
    // A rate or size no stream runs at stops the run with a list of the ones that exist.
    if (only.sampleRate && !rates.count(*only.sampleRate))
        throw qv::Error("--rate: the streams run at " + list(rates) + " Hz");
    if (only.blockSize && !sizes.count(*only.blockSize))
        throw qv::Error("--block: the streams run blocks of " + list(sizes) +
                        " samples (0 or random: random sizes)");
}
} // namespace

bool Narrowing::admits(Check check) const
{
    // An empty list admits every check.
    return checks.empty() || std::find(checks.begin(), checks.end(), check) != checks.end();
}

bool Narrowing::admits(float rate, int32_t size, bool randomFrames) const
{
    // Random-frame streams compare as kRandomBlocks; an unset rate or size admits every value.
    const int32_t asked = randomFrames ? kRandomBlocks : size;
    return (!sampleRate || *sampleRate == rate) && (!blockSize || *blockSize == asked);
}

std::optional<Check> checkNamed(const std::string& name)
{
    for (Check check : kChecks)
        if (name == checkName(check))
            return check;
    // Names outside kChecks give nullopt.
    return std::nullopt;
}

const char* checkName(Check check)
{
    constexpr const char* names[] = {"lifecycle", "bounds",      "allocation", "finite",
                                     "sleep",     "determinism", "timing",     "gui"};
    // Indexed by Check's value.
    return names[static_cast<int>(check)];
}

int Report::failures() const
{
    int n = 0;
    for (const auto& m : modules)
        n += countIn(m, Outcome::Fail);
    return n;
}

int Report::knownFaults() const
{
    int n = 0;
    for (const auto& m : modules)
        n += countIn(m, Outcome::Known);
    return n;
}

Report run(const Options& options, std::ostream& progress)
{
    const auto start = std::chrono::steady_clock::now();
    // Checked before descriptions or libraries load, so a bad --rate or --block fails at once.
    checkNarrowing(options.only);
    const auto packs = loadModuleDescriptions(options.descriptionDir);
    const auto chosen = chosenModules(options, packs);
    std::map<std::string, std::unique_ptr<qv::ModuleLibrary>> libraries;
    Report report;
    report.seed = options.seed;
    report.seconds = options.seconds;
    for (size_t i = 0; i < chosen.size(); ++i)
    {
        // Each pack's library loads when its first chosen module is reached.
        const Subject subject{chosen[i].pack, chosen[i].module,
                              &libraryOf(*chosen[i].pack, options, libraries)};
        report.modules.push_back(validateModule(subject, options, report));
        const int failed = failuresIn(report.modules.back());
        // endl flushes, so each line shows as soon as its module is done.
        progress << "[" << i + 1 << "/" << chosen.size() << "] " << subject.module->id << ": "
                 << (failed ? std::to_string(failed) + " failed" : "ok") << std::endl;
    }
    report.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

} // namespace qvhost::validate
