/*
 * Registers the run and check subcommands with CLI11. Each is backed by its own PatchCommand,
 * which the parser writes into and a returned callback reads from. The callback turns the parsed
 * values into PatchOptions and passes them to runPatch or checkPatch, giving 0 as the result.
 * Numeric settings are copied only for options the user actually gave. The shared_ptr each lambda
 * captures keeps CLI11's write targets alive for as long as the Command lives.
 */
#include "run_command.h"

#include "patch_commands.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qvhost
{

namespace
{

// Parse targets, plus the option handles that let optionsOf tell a given value from the zero
// default.
struct PatchCommand
{
    CLI::App* app = nullptr;
    PatchOptions options;
    double seconds = 0, rate = 0, tail = 0;
    int block = 0, voices = 0;
    // check registers only --voices, so for check the other handles stay null and optionsOf skips
    // them.
    CLI::Option* voicesOption = nullptr;
    CLI::Option* secondsOption = nullptr;
    CLI::Option* tailOption = nullptr;
    CLI::Option* rateOption = nullptr;
    CLI::Option* blockOption = nullptr;
};

// Shared by run and check; the range keeps the count from 1 to the engine's kMaxVoices.
void addVoicesOption(CLI::App& command, PatchCommand& c)
{
    c.voicesOption =
        command
            .add_option("--voices", c.voices,
                        "How many voices the patch's voice section plays, in place of its "
                        "\"count\"")
            ->check(CLI::Range(1, int(qv::engine::kMaxVoices)));
}

void addRunOptions(CLI::App& app, PatchCommand& c)
{
    // c.app is set here so the Command returned later points at this subcommand.
    auto* run = c.app =
        app.add_subcommand("run", "Render a patch of several modules (a JSON file)");
    run->add_option("PATCH", c.options.patchPath, "The patch file (see docs/PATCHES.md)")
        ->required();
    run->add_option("-o,--output", c.options.outputPath,
                    "Write the patch's first output to this file instead of the one it names");
    run->add_option("--format", c.options.format,
                    "Sample format of the sound files written, where their container has "
                    "several (as for render)");
    run->add_flag("--strict", c.options.strict,
                  "Refuse to write outputs with samples that clip (integer formats) or are NaN "
                  "or infinite, and to read sound files that are cut short or damaged");
    // Values for --seconds and --tail pass through timeUnits() before reaching c.seconds and
    // c.tail.
    c.secondsOption =
        run->add_option("--seconds", c.seconds, "Length in seconds")->transform(timeUnits());
    c.tailOption = run->add_option("--tail", c.tail,
                                   "Without a length: how long at most the patch runs on after "
                                   "its sound files and MIDI "
                                   "end while an output still sounds, in seconds (default: the "
                                   "patch's \"tail\", else 10)")
                       ->transform(timeUnits());
    c.rateOption = run->add_option("--rate", c.rate, "Sample rate in Hz");
    c.blockOption = run->add_option("--block", c.block, "Samples per processing block");
    addVoicesOption(*run, c);
    run->add_flag("--json", c.options.json, "Write the event log as JSON lines");
    run->add_flag("-q,--quiet", c.options.quiet, "No event log and no levels at the end");
    run->footer(R"(The nodes a patch marks with "log": true write what they send to a timed
event log on standard output. At the end, one line per audio output written
gives its peak level in dBFS and how many samples went beyond full scale
("mix.Output -6.0 dBFS, 0 clipped"). Sound and MIDI files the patch reads are found
beside the patch file; the files it writes go to the current folder (or where
their names say), each appearing only when the run is complete, in the
container its extension names (as for render). A patch that names no rate
runs at the rate of the sound files it reads. A patch without a length runs
until its outputs have been silent (below -120 dBFS) for half a second after
its last sound file or MIDI message ends, so that echoes and reverbs ring
out, for at most --tail seconds after that end; without files or MIDI, one
second.

Example:
  qvhost run examples/patches/synth_voice.json -o voice.wav)");
}

void addCheckOptions(CLI::App& app, PatchCommand& c)
{
    auto* check = c.app =
        app.add_subcommand("check", "Check a patch: its run order and delayed edges");
    check->add_option("PATCH", c.options.patchPath, "The patch file")->required();
    check->add_option("--dot", c.options.dotPath,
                      "Also write a Graphviz drawing of the patch (render it with "
                      "dot -Tpng FILE -o patch.png)");
    addVoicesOption(*check, c);
    check->footer(R"(Example:
  qvhost check examples/patches/synth_voice.json --dot voice.dot)");
}

// run and check read and plan a patch the same way.
PatchOptions optionsOf(const PatchCommand& c, const Places& places)
{
    // Starts from the parsed paths and flags, then overlays the plugin and description folders the
    // tool was given.
    PatchOptions options = c.options;
    options.pluginDir = places.pluginDir;
    options.descriptionDir = places.descriptionDir;
    // count() is zero when the option was not on the command line, and the field in PatchOptions
    // then stays as it was. For example, without --rate, sampleRate keeps its value rather than
    // becoming 0.
    if (c.secondsOption && c.secondsOption->count())
        options.seconds = c.seconds;
    if (c.tailOption && c.tailOption->count())
        options.tail = c.tail;
    if (c.rateOption && c.rateOption->count())
        options.sampleRate = c.rate;
    if (c.blockOption && c.blockOption->count())
        options.blockSize = c.block;
    if (c.voicesOption && c.voicesOption->count())
        options.voices = c.voices;
    return options;
}

} // namespace

Command addRunCommand(CLI::App& app)
{
    auto c = std::make_shared<PatchCommand>();
    addRunOptions(app, *c);
    // The lambda copies c, keeping the PatchCommand alive after this function returns; the comma
    // expression runs runPatch and yields 0.
    return {c->app, [c](const Places& places) { return runPatch(optionsOf(*c, places)), 0; }};
}

Command addCheckCommand(CLI::App& app)
{
    auto c = std::make_shared<PatchCommand>();
    addCheckOptions(app, *c);
    return {c->app, [c](const Places& places) { return checkPatch(optionsOf(*c, places)), 0; }};
}

} // namespace qvhost
