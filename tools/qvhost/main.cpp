// qvhost: runs the modules of our packs from the command line.
#include "catalog.h"
#include "descriptions.h"
#include "errors.h"
#include "live_command.h"
#include "locations.h"
#include "patch_commands.h"
#include "pin_values.h"
#include "render.h"
#include "response.h"
#include "sources.h"
#if QV_VALIDATE
#include "validate.h"
#endif

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>

namespace
{

// Lengths as people type them (qv::parseSeconds: 2, 2s, 500ms, 1.5min) reach
// the option as seconds. Anything else goes on as typed, for the option's own
// reading and its message.
CLI::Validator timeUnits()
{
    // Returns a CLI11 transform that may rewrite the option's text before the option converts it
    // to a number. When qv::parseSeconds reads the text, it is replaced by the plain number of
    // seconds: "500ms" becomes "0.5" and "1.5min" becomes "90". Text it cannot read is left as
    // typed, so the option's own conversion rejects it with its own message.
    return CLI::Validator(
        [](std::string& text)
        {
            if (const auto seconds = qv::parseSeconds(text))
            {
                char number[32];
                // %.17g prints enough significant digits for the double to convert back to the
                // same value, so nothing is lost on the way to the option's own reading; 32
                // characters hold the longest such form.
                std::snprintf(number, sizeof number, "%.17g", *seconds);
                text = number;
            }
            // An empty string tells CLI11 the transform succeeded; any error comes later, from the
            // option's own conversion of the text.
            return std::string();
        },
        "TIME", "time");
}

} // namespace

#if QV_VALIDATE
namespace
{

// The values the validate subcommand's options are bound to. CLI11 writes into these fields while
// parsing, so the object must live until runValidate reads them.
struct ValidateCommand
{
    // Set by addValidateCommand; main asks it whether validate was chosen, and narrowing asks it
    // whether --rate was given.
    CLI::App* app = nullptr;
    qvhost::validate::Options options;
    bool json = false;
    // Kept so runValidate can tell whether --seed was given at all; every seed value, 0 included,
    // is a valid choice, so the value alone cannot say this.
    CLI::Option* seed = nullptr;
    // Filled with ',' as the delimiter, so "--check sleep,bounds" and two separate --check options
    // give the same two names.
    std::vector<std::string> checks;
    // Held as text because it is either "random" or a number; narrowing turns it into a block
    // size.
    std::string block;
    // Counts only when --rate was given; the 0 here never narrows anything.
    float rate = 0;
};

// Registers the validate subcommand and binds each of its options to a field of c.
void addValidateCommand(CLI::App& parent, ValidateCommand& c)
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
    // capture_default_str makes the help show the value o.seconds holds before parsing. timeUnits
    // lets the length be typed as 10, 10s or 500ms.
    app->add_option("--seconds", o.seconds,
                    "Keep each stream check going with new rounds of random events for "
                    "this long (default 0: one round of every block size at every rate)")
        ->transform(timeUnits())
        ->capture_default_str();
    // Names are only stored here and checked in narrowing, so a wrong name ends with a UserError
    // and exit status 2, not a CLI11 parse error.
    app->add_option("--check", c.checks,
                    "NAME[,NAME...]: run only these checks (lifecycle, bounds, allocation, "
                    "finite, sleep, determinism, timing, gui)")
        ->delimiter(',');
    app->add_option("--rate", c.rate,
                    "Run only the streams at this sample rate (22050, 44100, 48000, 88200, "
                    "96000, 192000 or 384000 Hz)");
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

// Turns the typed --check, --rate and --block values into a Narrowing. Anything left unset keeps
// the Narrowing's defaults, which the footer describes as the whole run. A bad value throws
// UserError, which main reports with exit status 2.
qvhost::validate::Narrowing narrowing(const ValidateCommand& c)
{
    qvhost::validate::Narrowing only;
    for (const auto& name : c.checks)
    {
        // Each name must match a known check; one unknown name stops the whole command before
        // anything runs.
        const auto check = qvhost::validate::checkNamed(name);
        if (!check)
            throw qvhost::UserError("--check " + name +
                                    ": no such check (lifecycle, bounds, allocation, finite, "
                                    "sleep, determinism, timing, gui)");
        only.checks.push_back(*check);
    }
    // Tested through the option's count, since the field's default of 0 cannot be told apart from
    // a typed value.
    if (c.app->count("--rate"))
        only.sampleRate = c.rate;
    if (c.block == "random")
        only.blockSize = qvhost::validate::kRandomBlocks;
    else if (!c.block.empty())
    {
        const auto size = qvhost::parseNumber(c.block);
        // Accepts only whole numbers from 0 to 1e6. "--block 7" gives 7, while "7.5", "-1" and
        // "2e6" are refused. The upper bound keeps the cast to int32_t in range.
        if (!size || *size < 0 || *size != std::floor(*size) || *size > 1e6)
            throw qvhost::UserError("--block " + c.block + ": a block size in samples, or random");
        only.blockSize = static_cast<int32_t>(*size);
    }
    return only;
}

// Completes the validate options from the resolved folders and the narrowing, then runs every
// check. Progress goes to standard error and the report to standard output. The result is the exit
// status.
int runValidate(ValidateCommand& c, const std::string& pluginDir, const std::string& descriptionDir,
                const std::string& pluginOption, const std::string& descriptionOption)
{
    auto& o = c.options;
    o.pluginDir = pluginDir;
    o.descriptionDir = descriptionDir;
    o.only = narrowing(c);
    // The option values are added only when they were typed, as typed, so o.command carries the
    // same folder choices as this invocation.
    if (!pluginOption.empty())
        o.command.insert(o.command.end(), {"--plugins", pluginOption});
    if (!descriptionOption.empty())
        o.command.insert(o.command.end(), {"--descriptions", descriptionOption});
    // Without --seed a fresh seed is drawn from std::random_device, so every run without one uses
    // different random events.
    if (!c.seed->count())
        o.seed = std::random_device{}();
    const auto report = qvhost::validate::run(o, std::cerr);
    if (c.json)
        qvhost::validate::printJson(report, std::cout);
    else
        qvhost::validate::printTable(report, std::cout);
    // Exit status 1 when any check failed, otherwise 0. Status 2 for command-line mistakes comes
    // from main's catch of UserError.
    return report.failures() > 0 ? 1 : 0;
}

} // namespace
#endif

// Declares every subcommand with its options, parses, then runs the one subcommand chosen. Exit
// status is 0 on success or help, 2 for command-line mistakes and description errors, and 1 for
// any other failure.
int main(int argc, char** argv)
{
    CLI::App app{"qvhost: list, describe and run the modules of the QV packs."};
    // With 1, CLI11 requires exactly one subcommand. The dispatch below relies on this when it
    // falls back to render once no other subcommand matched.
    app.require_subcommand(1);
    app.footer(R"(Examples:
  qvhost list
  qvhost describe QVDBTOVOLT
  qvhost render QVVOLTTOHZ --in Input=const:0.5 --frames 8 --print
  qvhost render QVMAXVAL --in A=sine:440 --in B=const:0 --seconds 1 -o max.wav
  qvhost plot QVENVADSR --in Gate=sine:1 --show Gate --seconds 3 -o adsr.png

Packs are found in build/plugins (beside bin/) unless --plugins DIR or
QVHOST_PLUGINS says otherwise; module descriptions in build/descriptions unless
--descriptions DIR or QVHOST_DESCRIPTIONS does.)");

    // Kept as typed, empty when not given. pluginDirectory resolves the folder actually used, and
    // runValidate passes the typed value on.
    std::string pluginOption;
    std::string descriptionOption;
    app.add_option("--plugins", pluginOption, "Folder with the pack libraries");
    app.add_option("--descriptions", descriptionOption, "Folder with the module descriptions");

    auto* list = app.add_subcommand("list", "Every pack found, with its module identifiers");
    list->footer("Example:\n  qvhost list\nA module marked [MISSING] is described but its "
                 "library does not create it.");

    std::string describeId;
    auto* describe = app.add_subcommand("describe", "A module's pins as a table");
    describe->add_option("ID", describeId, "Module identifier, e.g. QVDBTOVOLT")->required();
    describe->footer("Example:\n  qvhost describe QVDBTOVOLT");

    // render and plot run a module the same way; they differ in what -o writes.
    struct RunCommand
    {
        CLI::App* app = nullptr;
        qvhost::RenderOptions options;
        double seconds = 0;
        long long frames = 0;
        CLI::Option* secondsOption = nullptr;
        CLI::Option* framesOption = nullptr;
        CLI::Option* rateOption = nullptr;
    };
    // Adds the options that render and plot share to c.app; c.app must already be set.
    auto addRunOptions = [](RunCommand& c)
    {
        auto* cmd = c.app;
        auto& o = c.options;
        cmd->add_option("ID", o.moduleId, "Module identifier, e.g. QVVOLTTOHZ")->required();
        cmd->add_option("--in", o.inputs,
                        "PIN=SOURCE: feed an audio input. SOURCE is a sound file (FILE, or FILE#N "
                        "for channel N; a name with # that exists as a file is that file) or a "
                        "generator: const:V, sine:HZ[:AMP], saw:HZ[:AMP], "
                        "square:HZ[:DUTY], clock:HZ[:DUTY] (a square wave), noise[:AMP], impulse, "
                        "step:T:V0:V1, ramp:V0:V1, "
                        "sweep:F0:F1[:AMP] (log sine sweep over the render). Values are sample "
                        "values (1.0 = 10 V); const also takes a number in the pin's unit "
                        "(const:1kHz, const:-6dB, const:250ms; const:5V on any pin, as "
                        "qvhost describe shows). const is delivered as a still (non-streaming) "
                        "input; all others stream. Inputs not given take their description's "
                        "default. A pin may be named by its index.");
        cmd->add_option("--set", o.sets,
                        "PIN=VALUE: set a control input at time 0 (a labelled one takes only "
                        "its labels or their numbers)");
        cmd->add_option("--at", o.ats, "T:PIN=VALUE: set a control input at T seconds");
        cmd->add_option("--midi", o.midiIns,
                        "PIN=FILE.mid: play a Standard MIDI File into a MIDI input (all tracks "
                        "merged, tempo map honoured)");
        cmd->add_option("--send", o.sends,
                        "T:PIN=BYTES: send one MIDI message at T seconds, bytes in hex, e.g. "
                        "0.5:MidiIn=90,3C,64 (a whole message: a note-on takes two data bytes; "
                        "T before the end of the render)");
        cmd->add_option("--midi-out", o.midiOuts,
                        "PIN=FILE.mid: write what a MIDI output sends as a Standard MIDI File");
        cmd->add_option("--connect", o.connects,
                        "PIN[,PIN...]: the audio outputs that count as connected; only these "
                        "are written. Default: every output, except for modules of the older "
                        "interface (DelayNetwork), which ask the host what is connected when "
                        "they open and whose standard use connects only the first output. "
                        "Inputs fed with --in count as connected too.");
        // Kept so main can record in rateGiven whether --rate was typed.
        c.rateOption = cmd->add_option("--rate", o.sampleRate,
                                       "Sample rate in Hz. Default: the rate of the input files "
                                       "(which must agree), else 48000");
        cmd->add_option("--block", o.blockSize, "Samples per processing block")
            ->capture_default_str();
        // timeUnits turns typed lengths such as 500ms into plain seconds before the double is
        // read.
        c.secondsOption =
            cmd->add_option("--seconds", c.seconds, "Length in seconds")->transform(timeUnits());
        c.framesOption = cmd->add_option("--frames", c.frames, "Length in samples");
        // Giving both --seconds and --frames is a CLI11 parse error, which main turns into exit
        // status 2.
        c.secondsOption->excludes(c.framesOption);
        cmd->add_flag("--json", o.json, "Write the event log as JSON lines");
        cmd->add_flag("-q,--quiet", o.quiet, "No event log (for batch use)");
        // The leading ! makes this a negating flag: o.start keeps its default unless --no-start is
        // given, which sets it to false.
        cmd->add_flag("!--no-start", o.start,
                      "Do not send the start event at time 0 (by default every output "
                      "reports its state at the start, as a host asks it to)");
    };

    RunCommand render;
    render.app = app.add_subcommand("render", "Run one module and write what it produces");
    addRunOptions(render);
    render.app->add_option("-o,--output", render.options.outputPath,
                           "Write every audio output as one channel of a sound file; its "
                           "extension picks the container (.wav .flac .ogg .aiff .caf .w64 "
                           ".rf64 .au); - writes a WAV to standard output (the event log then "
                           "goes to standard error). A device node or FIFO (/dev/null) is "
                           "written where it is; a symbolic link's target is replaced");
    render.app->add_option("--format", render.options.format,
                           "Sample format where the container has several: float, double, pcm16, "
                           "pcm24, pcm32 (default: float for WAV, CAF, W64, RF64 and AU, pcm24 "
                           "for FLAC and AIFF; Ogg is vorbis)");
    render.app->add_flag("--print", render.options.print,
                         "Print the output samples as text (at most 1000000 frames)");
    render.app->add_flag("--strict", render.options.strict,
                         "Refuse to write an output with samples that clip (integer formats) "
                         "or are NaN or infinite, and to read an input file that is cut short "
                         "or damaged; without it they are reported");
    render.app->footer(R"(The module's control values, stream states, MIDI messages and sleep
requests go to a timed event log on standard output. Without --seconds or
--frames the render lasts as long as the longest input file, or one second.

Sound files: the render runs at the rate of its input files unless --rate
says otherwise (qvhost does not resample). Files are read and written block
by block, so renders of any length take little memory. A file with several
channels fed to a module with one audio input and one audio output (a
cabinet, a filter) runs one instance of the module per channel and writes a
file with as many channels; the event log then shows the first channel's
instance. FILE#N feeds channel N alone; a multichannel file on any other
module must name its channel this way. An input file that holds less than
its header says (cut short, or damaged where it is decoded) is reported
with the frame where it stops and rendered as far as it goes. After the
render, qvhost reports output samples above full scale (an integer format
clips them, a float one keeps them) or NaN or infinite; --strict refuses a
damaged input and an output that lost samples.

Examples:
  qvhost render QVVOLTTOHZ --in Input=const:0.5 --frames 8 --print
  qvhost render QVMAXVAL --in A=sine:440 --in B=const:0 --seconds 1 -o max.wav
  qvhost render QVDBTOVOLT --in Input=ramp:-6:0 --in Reference=const:0.5 --seconds 2 -o fade.wav
  qvhost render QVSAMPLERATE --rate 44100 --frames 4 --print --json
  qvhost render QVMIDIARPEGGIATOR --in ClockIn=clock:8 --set Mode=1 --set OctaveRange=1 \
    --send 0:MidiIn=90,3C,64 --send 0:MidiIn=90,40,64 --send 0:MidiIn=90,43,64 --seconds 1
  qvhost render QVMIDITOCV --midi MidiIn=examples/melody.mid -o cv.wav
  qvhost render DelayNetwork --in Audio_In=impulse --set "Time Mode=Samples" \
    --in "1: Delay Time=const:1" --frames 32 --print
  qvhost render DelayNetwork --in Audio_In=noise:0.1 --connect 33,34,35,36 --seconds 2 -o four.wav

Modules of the older interface (DelayNetwork) take every value, delay times
and gains included, on audio inputs: give constants with --in PIN=const:X
(sample values: 1.0 stands for 10 V, so a delay of 100 ms is const:10).
With --connect naming outputs 2 to 4, DelayNetwork writes each line to its
own output instead of summing them into output 1.)");

    RunCommand plot;
    plot.app = app.add_subcommand("plot", "Run one module like render and draw its audio "
                                          "outputs against time into a PNG");
    addRunOptions(plot);
    // Plot cannot run without a PNG path. render instead writes outputPath, which it may leave
    // empty.
    plot.app
        ->add_option("-o,--output", plot.options.plotPath,
                     "The PNG to write (renders of at most 50000000 frames)")
        ->required();
    plot.app->add_flag("--response", plot.options.response,
                       "Draw the magnitude response (dB over log frequency) measured from an "
                       "impulse into the first audio signal input, instead of the outputs over "
                       "time");
    plot.app->add_option("--show", plot.options.shows,
                         "PIN[,PIN...]: also draw these audio inputs (a gate under its "
                         "envelope), each in its own panel below the outputs");
    plot.app->add_option("--compare", plot.options.compareIds,
                         "With --response: more modules whose responses are drawn on the same "
                         "axes");
    plot.app->footer(R"(One panel per audio output, volts against seconds (drawn with gnuplot), and
one per input named with --show. The event log goes to standard output as
with render. The PNG's folder is checked before the render starts.

An envelope whose gate is already high when it starts waits for the gate's
next rise; a square wave starts high, so the gates below start at 0 (a sine
is above 0 for the first half of each cycle).

Example:
  qvhost plot QVENVADSR --in Gate=sine:1 --in Attack=const:5V --in Decay=const:5V \
    --in Sustain=const:0.5 --in Release=const:6V --show Gate --seconds 3 -o adsr.png
  qvhost plot "SE QVCMV48" --response -o cmv.png
  qvhost plot "SE QVCFB48" --response --compare "SE QVCMJ48" "SE QVCMV48" -o cabinets.png)");

    // run and check both bind PATCH to patchOptions.patchPath; the single subcommand allowed means
    // only one of them fills it.
    qvhost::PatchOptions patchOptions;
    // Plain locals, copied into patchOptions only when their option was counted, so PatchOptions
    // keeps its own defaults otherwise.
    double patchSeconds = 0, patchRate = 0, patchTail = 0;
    int patchBlock = 0;
    auto* run = app.add_subcommand("run", "Render a patch of several modules (a JSON file)");
    run->add_option("PATCH", patchOptions.patchPath, "The patch file (see docs/PATCHES.md)")
        ->required();
    run->add_option("-o,--output", patchOptions.outputPath,
                    "Write the patch's first output to this file instead of the one it names");
    run->add_option("--format", patchOptions.format,
                    "Sample format of the sound files written, where their container has "
                    "several (as for render)");
    run->add_flag("--strict", patchOptions.strict,
                  "Refuse to write outputs with samples that clip (integer formats) or are NaN "
                  "or infinite, and to read sound files that are cut short or damaged");
    auto* runSeconds =
        run->add_option("--seconds", patchSeconds, "Length in seconds")->transform(timeUnits());
    // The tail takes the same units as --seconds; without it, the patch's own "tail" or 10 s
    // applies, as the help says.
    auto* runTail = run->add_option("--tail", patchTail,
                                    "Without a length: how long at most the patch runs on after "
                                    "its sound files and MIDI "
                                    "end while an output still sounds, in seconds (default: the "
                                    "patch's \"tail\", else 10)")
                        ->transform(timeUnits());
    auto* runRate = run->add_option("--rate", patchRate, "Sample rate in Hz");
    auto* runBlock = run->add_option("--block", patchBlock, "Samples per processing block");
    run->add_flag("--json", patchOptions.json, "Write the event log as JSON lines");
    run->add_flag("-q,--quiet", patchOptions.quiet, "No event log");
    run->footer(R"(The nodes a patch marks with "log": true write what they send to a timed
event log on standard output. Sound and MIDI files the patch reads are found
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

    auto* check = app.add_subcommand("check", "Check a patch: its run order and delayed edges");
    check->add_option("PATCH", patchOptions.patchPath, "The patch file")->required();
    check->add_option("--dot", patchOptions.dotPath,
                      "Also write a Graphviz drawing of the patch (render it with "
                      "dot -Tpng FILE -o patch.png)");
    check->footer(R"(Example:
  qvhost check examples/patches/synth_voice.json --dot voice.dot)");

    // addLiveCommand returns the subcommand, so main can test whether it was parsed.
    qvhost::LiveOptions liveOptions;
    auto* live = qvhost::addLiveCommand(app, liveOptions);
#if QV_VALIDATE
    ValidateCommand validate;
    addValidateCommand(app, validate);
#endif

    try
    {
        // On a CLI11 ParseError, app.exit prints the help or the message. It returns 0 for help,
        // and every other code becomes 2.
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // Help is no error; every mistake on the command line exits 2, like ours below.
        return app.exit(e) == 0 ? 0 : 2;
    }

    try
    {
        // The folders are resolved only after parsing, and only once, so every subcommand below
        // gets the same directories.
        const std::string pluginDir = qvhost::pluginDirectory(pluginOption);
        const std::string descriptionDir = qvhost::descriptionDirectory(descriptionOption);
        // Only one subcommand can have been parsed, so the order of these tests only decides which
        // one is taken.
        if (list->parsed())
            return qvhost::listPacks(pluginDir, descriptionDir);
        if (describe->parsed())
        {
            qvhost::describeModule(describeId, descriptionDir);
            return 0;
        }
        if (live->parsed())
        {
            liveOptions.pluginDir = pluginDir;
            liveOptions.descriptionDir = descriptionDir;
            qvhost::runLive(liveOptions);
            return 0;
        }
#if QV_VALIDATE
        if (validate.app->parsed())
            return runValidate(validate, pluginDir, descriptionDir, pluginOption,
                               descriptionOption);
#endif
        // run and check share the patch options; only the options actually given are copied over
        // the PatchOptions defaults.
        if (run->parsed() || check->parsed())
        {
            patchOptions.pluginDir = pluginDir;
            patchOptions.descriptionDir = descriptionDir;
            if (runSeconds->count())
                patchOptions.seconds = patchSeconds;
            if (runTail->count())
                patchOptions.tail = patchTail;
            if (runRate->count())
                patchOptions.sampleRate = patchRate;
            if (runBlock->count())
                patchOptions.blockSize = patchBlock;
            // Only run or check can be parsed at this point, so the ternary picks between the two.
            run->parsed() ? qvhost::runPatch(patchOptions) : qvhost::checkPatch(patchOptions);
            return 0;
        }
        // render and plot are the only subcommands left at this point. render never binds
        // --response, --show or --compare, so its options always reach qvhost::render.
        RunCommand& command = plot.app->parsed() ? plot : render;
        auto& options = command.options;
        options.pluginDir = pluginDir;
        options.descriptionDir = descriptionDir;
        if (command.secondsOption->count())
            options.seconds = command.seconds;
        if (command.framesOption->count())
            options.frames = command.frames;
        // Records only whether --rate was typed, so render can fall back on the input files' rate,
        // or else 48000, as the help says.
        options.rateGiven = command.rateOption->count() > 0;
        // --show draws inputs over time and --compare adds responses, so each only makes sense on
        // one side of --response. A wrong pairing is refused before anything runs.
        if (options.response && !options.shows.empty())
            throw qvhost::UserError("--show draws inputs over time, not with --response");
        if (options.response)
            qvhost::plotResponses(options);
        else if (!options.compareIds.empty())
            throw qvhost::UserError("--compare goes with --response");
        else
            qvhost::render(options);
        return 0;
    }
    catch (const qvhost::UserError& e)
    {
        std::fprintf(stderr, "qvhost: %s\n", e.what());
        // UserError stands for a mistake in what was typed, so it shares exit status 2 with
        // CLI11's parse errors.
        return 2;
    }
    catch (const qv::DescriptionError& e)
    {
        std::fprintf(stderr, "qvhost: module descriptions: %s\n", e.what());
        // Faulty module descriptions also exit with status 2, with a prefix that names where the
        // fault lies.
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qvhost: %s\n", e.what());
        // Any other failure, such as the JACK server stopping during a live patch, exits with
        // status 1.
        return 1;
    }
}
