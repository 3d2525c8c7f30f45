/*
 * Registers the validate subcommand with CLI11 and turns what the user typed into
 * validate::Options. Parsing fills a ValidateCommand. When the subcommand runs, runValidate
 * converts --check, --rate and --block into a Narrowing and adds the plugin and description
 * options to the replay command. It then picks a seed when none was given, runs the checks with
 * progress on standard error, and prints the table or JSON on standard output. The ValidateCommand
 * is shared with the returned callback, so the fields CLI11 writes into stay alive until the
 * command runs.
 */
#include "validate_command.h"

#include "error.h"
#include "sources.h"
#include "validate.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <iostream>
#include <memory>
#include <random>

namespace qvhost
{

namespace
{

// Holds the targets CLI11 writes parsed values into. Checks, block and rate stay raw here and are
// turned into a Narrowing later, where an error can quote the offending text.
struct ValidateCommand
{
    CLI::App* app = nullptr;
    validate::Options options;
    bool json = false;
    // Kept to ask whether --seed was given, since every value, 0 included, is a valid seed.
    CLI::Option* seed = nullptr;
    std::vector<std::string> checks;
    std::string block;
    float rate = 0;
};

void addValidateOptions(CLI::App& parent, ValidateCommand& c)
{
    auto* app = c.app = parent.add_subcommand("validate", "Check modules strictly: life cycle, "
                                                          "buffer bounds, allocation, finite "
                                                          "output, sleep, determinism, timing, "
                                                          "GUI side");
    auto& o = c.options;
    app->add_option("ID", o.ids, "Modules to check (default with --all: all)");
    app->add_flag("--all", o.all, "Check every described module");
    c.seed = app->add_option("--seed", o.seed,
                             "Seed of the random events (default: a new one, printed); a failure "
                             "names the seed that repeats it");
    app->add_option("--seconds", o.seconds,
                    "Keep each stream check going with new rounds of random events for "
                    "this long (default 0: one round of every block size at every rate)")
        ->transform(timeUnits())
        ->capture_default_str();
    app->add_option("--check", c.checks,
                    "NAME[,NAME...]: run only these checks (lifecycle, bounds, allocation, "
                    "finite, sleep, determinism, timing, gui)")
        ->delimiter(',');
    app->add_option("--rate", c.rate,
                    "Run only the streams at this sample rate (22050, 44100, 48000, 88200, "
                    "96000, 192000 or 384000 Hz)");
    // A string rather than a number so that it can also take random.
    app->add_option("--block", c.block,
                    "Run only the streams of this block size (1, 7, 64, 1024 or 4096), or "
                    "random: those of random-sized blocks");
    app->add_flag("--json", c.json,
                  "Write the report as JSON (with each failure's replay command and the "
                  "events of the block that failed)");
    app->footer(R"(Each check of each module runs in a child process of its own, so a crash,
an abort or a hang is reported against the module and check and the run goes
on. Progress goes to standard error, the table (or JSON) to standard output.
Each failure comes with a command that replays it alone in a moment: the
check, the seed of the round that failed and its stream (--check, --seed,
--rate, --block); the narrowed streams get the seeds they get in a whole run.
Exit status: 0 when every check passed, 1 when any failed, 2 for a mistake on
the command line.

Examples:
  qvhost validate --all
  qvhost validate QVFILTERBIQUAD --seed 42 --seconds 10 --json
  qvhost validate QVENVADSR --check sleep --seed 164 --rate 96000 --block 7)");
}

validate::Narrowing narrowing(const ValidateCommand& c)
{
    validate::Narrowing only;
    for (const auto& name : c.checks)
    {
        const auto check = validate::checkNamed(name);
        if (!check)
            throw qv::Error("--check " + name +
                            ": no such check (lifecycle, bounds, allocation, finite, "
                            "sleep, determinism, timing, gui)");
        only.checks.push_back(*check);
    }
    // Presence is tested by count, not by value, so the field's default 0 never narrows the run.
    if (c.app->count("--rate"))
        only.sampleRate = c.rate;
    if (c.block == "random")
        only.blockSize = validate::kRandomBlocks;
    else if (!c.block.empty())
    {
        const auto size = parseNumber(c.block);
        // Must be a whole number from 0 to 1e6: 7 gives 7, while 7.5, -1 and 2e6 are refused.
        if (!size || *size < 0 || *size != std::floor(*size) || *size > 1e6)
            throw qv::Error("--block " + c.block + ": a block size in samples, or random");
        only.blockSize = static_cast<int32_t>(*size);
    }
    return only;
}

int runValidate(ValidateCommand& c, const Places& places)
{
    auto& o = c.options;
    o.pluginDir = places.pluginDir;
    o.descriptionDir = places.descriptionDir;
    o.only = narrowing(c);
    // Appended after the program name so that each failure's replay command finds the same packs
    // and descriptions as this run.
    if (!places.pluginOption.empty())
        o.command.insert(o.command.end(), {"--plugins", places.pluginOption});
    if (!places.descriptionOption.empty())
        o.command.insert(o.command.end(), {"--descriptions", places.descriptionOption});
    if (!c.seed->count())
        o.seed = std::random_device{}();
    const auto report = validate::run(o, std::cerr);
    if (c.json)
        validate::printJson(report, std::cout);
    else
        validate::printTable(report, std::cout);
    // Known faults do not count as failures, so a run whose only failures are listed as known
    // exits with 0.
    return report.failures() > 0 ? 1 : 0;
}

} // namespace

Command addValidateCommand(CLI::App& parent)
{
    // Shared by this function and the returned callback, because CLI11 keeps pointers into c's
    // fields, which must outlive parsing and last until the command runs.
    auto c = std::make_shared<ValidateCommand>();
    addValidateOptions(parent, *c);
    return {c->app, [c](const Places& places) { return runValidate(*c, places); }};
}

} // namespace qvhost
