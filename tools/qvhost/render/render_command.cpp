/*
 * Registers the render and plot subcommands with CLI11, which share addRunOptions and differ in
 * what -o fills. Each command's parsed values live in a RunCommand held by a shared_ptr that the
 * returned callback captures, so the bound option targets stay valid until the command runs. After
 * parsing, runModule copies --seconds and --frames only when they were given, records whether
 * --rate was given, and then dispatches: a sound file to plot, a response plot, or a render.
 * Conflicting plot flags are rejected there, before any work starts.
 */
#include "render_command.h"

#include "error.h"
#include "file_plot.h"
#include "render.h"
#include "response.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qvhost
{

namespace
{

// seconds and frames are parsed into plain fields; their Option pointers tell runModule whether
// they were given at all.
struct RunCommand
{
    CLI::App* app = nullptr;
    RenderOptions options;
    double seconds = 0;
    long long frames = 0;
    CLI::Option* secondsOption = nullptr;
    CLI::Option* framesOption = nullptr;
    CLI::Option* rateOption = nullptr;
};

// Adds the options common to render and plot; c.app must already be set.
void addRunOptions(RunCommand& c)
{
    auto* cmd = c.app;
    auto& o = c.options;
    // The positional ID is required; for plot it may also name a sound file.
    cmd->add_option("ID", o.moduleId,
                    "Module identifier, e.g. QVVOLTTOHZ (plot: or a sound file, e.g. take.wav)")
        ->required();
    // Each use adds one PIN=SOURCE text to inputs, so the option can be repeated.
    cmd->add_option("--in", o.inputs,
                    "PIN=SOURCE: feed an audio input. SOURCE is a sound file (FILE, or FILE#N "
                    "for channel N; a name with # that exists as a file is that file) or a "
                    "generator: const:V, sine:HZ[:AMP], saw:HZ[:AMP], "
                    "square:HZ[:DUTY], clock:HZ[:DUTY] (a square wave), noise[:AMP], impulse, "
                    "step:T:V0:V1, ramp:V0:V1, "
                    "sweep:F0:F1[:AMP] (log sine sweep over the render). Values are sample "
                    "values (1.0 = 10 V); const also takes a number in a unit the pin "
                    "lists in qvhost describe (Attack=const:5ms, Pitch=const:1kHz, "
                    "const:-6dB; const:5V on any pin), within the pin's range. const is "
                    "delivered as a still (non-streaming) "
                    "input; all others stream. Inputs not given take their description's "
                    "default. A pin may be named by its index.");
    // Each use adds one PIN=VALUE text to sets.
    cmd->add_option("--set", o.sets,
                    "PIN=VALUE: set a control input at time 0 (a labelled one takes only "
                    "its labels or their numbers)");
    cmd->add_option(
        "--at", o.ats,
        "T:PIN=VALUE: set an input at T seconds (an audio input in its units, held from then)");
    // Each use adds one PIN=FILE text, read into MIDI messages by midiInputs in render.cpp.
    cmd->add_option("--midi", o.midiIns,
                    "PIN=FILE.mid: play a Standard MIDI File into a MIDI input (all tracks "
                    "merged, tempo map honoured)");
    // Each use adds one message text, split and checked by midiInputs in render.cpp.
    cmd->add_option("--send", o.sends,
                    "T:PIN=BYTES: send one MIDI message at T seconds, bytes in hex, e.g. "
                    "0.5:MidiIn=90,3C,64 (a whole message: a note-on takes two data bytes; "
                    "T before the end of the render)");
    // Each use maps one MIDI output pin to a file; naming a pin twice keeps the last file.
    cmd->add_option("--midi-out", o.midiOuts,
                    "PIN=FILE.mid: write what a MIDI output sends as a Standard MIDI File");
    // Each use adds one PIN[,PIN...] text to connects.
    cmd->add_option("--connect", o.connects,
                    "PIN[,PIN...]: the audio outputs that count as connected; only these "
                    "are written. Default: every output, except for modules of the older "
                    "interface (DelayNetwork), which ask the host what is connected when "
                    "they open and whose standard use connects only the first output. "
                    "Inputs fed with --in count as connected too.");
    // The Option is kept so runModule can tell a given rate from the 48000 default.
    c.rateOption = cmd->add_option("--rate", o.sampleRate,
                                   "Sample rate in Hz. Default: the rate of the input files "
                                   "(which must agree), else 48000");
    // capture_default_str shows the default of 64 in the help text.
    cmd->add_option("--block", o.blockSize, "Samples per processing block")->capture_default_str();
    c.secondsOption =
        cmd->add_option("--seconds", c.seconds, "Length in seconds")->transform(timeUnits());
    c.framesOption = cmd->add_option("--frames", c.frames, "Length in samples");
    // Giving both lengths is a parse error, so at most one reaches RenderOptions.
    c.secondsOption->excludes(c.framesOption);
    // Sets json, which picks the event log's format.
    cmd->add_flag("--json", o.json, "Write the event log as JSON lines");
    // Sets quiet, so render attaches no event log observer.
    cmd->add_flag("-q,--quiet", o.quiet, "No event log (for batch use)");
    // The leading "!" makes this a negated flag: giving --no-start sets start to false.
    cmd->add_flag("!--no-start", o.start,
                  "Do not send the start event at time 0 (by default every output "
                  "reports its state at the start, as a host asks it to)");
}

void addRenderOptions(CLI::App& app, RunCommand& c)
{
    // c.app must be set before addRunOptions, which adds to it.
    c.app = app.add_subcommand("render", "Run one module and write what it produces");
    addRunOptions(c);
    // For render, -o fills outputPath; for plot the same flag fills plotPath instead.
    c.app->add_option("-o,--output", c.options.outputPath,
                      "Write every audio output as one channel of a sound file; its "
                      "extension picks the container (.wav .flac .ogg .aiff .caf .w64 "
                      ".rf64 .au); - writes a WAV to standard output (the event log then "
                      "goes to standard error). A device node or FIFO (/dev/null) is "
                      "written where it is; a symbolic link's target is replaced");
    // Fills format; left empty, the container's usual sample format is used.
    c.app->add_option("--format", c.options.format,
                      "Sample format where the container has several: float, double, pcm16, "
                      "pcm24, pcm32 (default: float for WAV, CAF, W64, RF64 and AU, pcm24 "
                      "for FLAC and AIFF; Ogg is vorbis)");
    // Fills print; RenderOutput rejects it together with -o - or beyond 1000000 frames.
    c.app->add_flag("--print", c.options.print,
                    "Print the output samples as text (at most 1000000 frames)");
    // Fills strict, which RenderOutput passes on to the writer's commit.
    c.app->add_flag("--strict", c.options.strict,
                    "Refuse to write an output with samples that clip (integer formats) "
                    "or are NaN or infinite, and to read an input file that is cut short "
                    "or damaged; without it they are reported");
    // The footer holds render's usage notes and examples; it is shown only in help text.
    c.app->footer(R"(The module's control values, stream states, MIDI messages and sleep
requests go to a timed event log on standard output. Without --seconds or
--frames the render lasts as long as the longest input file, or one second.

Sound files: the render runs at the rate of its input files unless --rate
says otherwise (qvhost does not resample). Files are read and written block
by block, so renders of any length take little memory. A file with several
channels fed to a signal input (the audio a filter or cabinet shapes, an
envelope's gate) of a module that writes one audio output runs
one instance of the module per channel and writes a file with as many
channels; settings, constants, MIDI and mono files reach every instance
alike, and the event log shows the first channel's instance. Files on two
signal inputs (an envelope's gate and trigger) must have as many channels:
instance N takes channel N of each. FILE#N feeds channel N alone; a
multichannel file on any other input (a cutoff, an envelope time) must name
its channel this way. An input file that holds less than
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
}

void addPlotOptions(CLI::App& app, RunCommand& c)
{
    // Plot shares the same run options and differs only in -o and the flags below.
    c.app = app.add_subcommand("plot", "Run one module like render and draw its audio "
                                       "outputs against time into a PNG, or draw a sound file");
    addRunOptions(c);
    // Required, so a plot always has a PNG path and runModule can tell a plot from a render by
    // plotPath.
    c.app
        ->add_option("-o,--output", c.options.plotPath,
                     "The PNG to write (renders of at most 50000000 frames)")
        ->required();
    // Fills response, handled by plotResponses in runModule.
    c.app->add_flag("--response", c.options.response,
                    "Draw the magnitude response (dB over log frequency) measured from an "
                    "impulse into the first audio signal input, instead of the outputs over "
                    "time");
    // Each use adds one PIN[,PIN...] text to shows.
    c.app->add_option("--show", c.options.shows,
                      "PIN[,PIN...]: also draw these audio inputs (a gate under its "
                      "envelope), each in its own panel below the outputs. For a sound "
                      "file: the channels to draw (1,2 or Left,Right; default all)");
    // Fills spectrum; RenderOutput::finish then draws spectra instead of the time plot.
    c.app->add_flag("--spectrum", c.options.spectrum,
                    "Draw the average magnitude spectrum (dB full scale over log frequency) "
                    "of each output or channel instead of the samples over time");
    // Fills compareIds; runModule accepts it only together with --response.
    c.app->add_option("--compare", c.options.compareIds,
                      "With --response: more modules whose responses are drawn on the same "
                      "axes");
    // The footer holds plot's usage notes and examples; it is shown only in help text.
    c.app->footer(R"(One panel per audio output, volts against seconds (drawn with gnuplot), and
one per input named with --show. The event log goes to standard output as
with render. The PNG's folder is checked before the render starts.

An envelope whose gate is already high when it starts waits for the gate's
next rise; a square wave starts high, so the gates below start at 0 (a sine
is above 0 for the first half of each cycle).

A sound file (a render's or a patch's output, a recording) is drawn the
same way, its samples against seconds, one panel per channel; --spectrum
draws the channels' spectra instead.

Example:
  qvhost plot QVENVADSR --in Gate=sine:1 --in Attack=const:5V --in Decay=const:5V \
    --in Sustain=const:0.5 --in Release=const:6V --show Gate --seconds 3 -o adsr.png
  qvhost plot "SE QVCMV48" --response -o cmv.png
  qvhost plot "SE QVCFB48" --response --compare "SE QVCMJ48" "SE QVCMV48" -o cabinets.png
  qvhost plot take.wav --show Left -o left.png
  qvhost plot take.flac --spectrum -o spectrum.png)");
}

// render and plot run a module the same way; they differ in what -o writes.
int runModule(RunCommand& command, const Places& places)
{
    auto& options = command.options;
    options.pluginDir = places.pluginDir;
    options.descriptionDir = places.descriptionDir;
    // count() is nonzero only when the option was given, so an absent length stays unset and
    // renderLength chooses it.
    if (command.secondsOption->count())
        options.seconds = command.seconds;
    if (command.framesOption->count())
        options.frames = command.frames;
    // Lets the render tell a rate given on the command line from the default.
    options.rateGiven = command.rateOption->count() > 0;
    // A sound file ID with a plot path is drawn directly, before the flag conflicts below are
    // checked.
    if (!options.plotPath.empty() && namesSoundFile(options.moduleId))
        plotSoundFile(options);
    else if (options.response && options.spectrum)
        throw qv::Error("--spectrum draws the outputs' spectra; --response draws a module's "
                        "response to an impulse: choose one");
    else if (options.response && !options.shows.empty())
        throw qv::Error("--show draws inputs over time, not with --response");
    else if (options.response)
        plotResponses(options);
    else if (!options.compareIds.empty())
        throw qv::Error("--compare goes with --response");
    else
        render(options);
    // Failures leave as qv::Error exceptions, so a return here always means success.
    return 0;
}

Command commandOf(const std::shared_ptr<RunCommand>& c)
{
    // The lambda holds the shared_ptr by value, keeping the RunCommand and its bound values alive
    // for the callback.
    return {c->app, [c](const Places& places) { return runModule(*c, places); }};
}

} // namespace

Command addRenderCommand(CLI::App& app)
{
    // Created on the heap because CLI11 keeps pointers into its fields until parsing is done.
    auto c = std::make_shared<RunCommand>();
    addRenderOptions(app, *c);
    return commandOf(c);
}

Command addPlotCommand(CLI::App& app)
{
    auto c = std::make_shared<RunCommand>();
    addPlotOptions(app, *c);
    return commandOf(c);
}

} // namespace qvhost
