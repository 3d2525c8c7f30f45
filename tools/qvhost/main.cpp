// qvhost: runs the modules of our packs from the command line.
#include "catalog.h"
#include "descriptions.h"
#include "errors.h"
#include "locations.h"
#include "render.h"

#include <CLI/CLI.hpp>

#include <cstdio>

int main(int argc, char** argv)
{
    CLI::App app{"qvhost: list, describe and run the modules of the QV packs."};
    app.require_subcommand(1);
    app.footer(R"(Examples:
  qvhost list
  qvhost describe QVDBTOVOLT
  qvhost render QVVOLTTOHZ --in Input=const:0.5 --frames 8 --print
  qvhost render QVMAXVAL --in A=sine:440 --in B=const:0 --seconds 1 -o max.wav

Packs are found in build/plugins (beside bin/) unless --plugins DIR or
QVHOST_PLUGINS says otherwise; module descriptions in host/descriptions unless
--descriptions DIR or QVHOST_DESCRIPTIONS does.)");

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

    qvhost::RenderOptions render;
    double seconds = 0;
    long long frames = 0;
    auto* run = app.add_subcommand("render", "Run one module and write what it produces");
    run->add_option("ID", render.moduleId, "Module identifier, e.g. QVVOLTTOHZ")->required();
    run->add_option("--in", render.inputs,
                    "PIN=SOURCE: feed an audio input. SOURCE is a sound file (FILE, or FILE#N "
                    "for channel N) or a generator: const:V, sine:HZ[:AMP], saw:HZ[:AMP], "
                    "square:HZ[:DUTY], noise[:AMP], impulse, step:T:V0:V1, ramp:V0:V1, "
                    "sweep:F0:F1[:AMP] (log sine sweep over the render). Values are sample values "
                    "(1.0 = 10 V). const is delivered "
                    "as a still (non-streaming) input; all others stream. Inputs not given "
                    "take their description's default.");
    run->add_option("--set", render.sets, "PIN=VALUE: set a control input at time 0");
    run->add_option("--at", render.ats, "T:PIN=VALUE: set a control input at T seconds");
    run->add_option("--rate", render.sampleRate, "Sample rate in Hz")->capture_default_str();
    run->add_option("--block", render.blockSize, "Samples per processing block")
        ->capture_default_str();
    auto* secondsOption = run->add_option("--seconds", seconds, "Length in seconds");
    auto* framesOption = run->add_option("--frames", frames, "Length in samples");
    secondsOption->excludes(framesOption);
    run->add_option("-o,--output", render.outputPath,
                    "Write every audio output as one channel of a WAV file");
    run->add_option("--format", render.format, "WAV sample format: float, pcm16 or pcm24")
        ->capture_default_str();
    run->add_flag("--print", render.print, "Print the output samples as text (short runs)");
    run->add_flag("--json", render.json, "Write the event log as JSON lines");
    run->add_flag("--start", render.start,
                  "Send the start event at time 0 (outputs report their state)");
    run->footer(R"(The module's control values, stream states, MIDI messages and sleep
requests go to a timed event log on standard output. Without --seconds or
--frames the render lasts as long as the longest input file, or one second.

Examples:
  qvhost render QVVOLTTOHZ --in Input=const:0.5 --frames 8 --print
  qvhost render QVMAXVAL --in A=sine:440 --in B=const:0 --seconds 1 -o max.wav
  qvhost render QVDBTOVOLT --in Input=ramp:-6:0 --in Reference=const:0.5 --seconds 2 -o fade.wav
  qvhost render QVSAMPLERATE --rate 44100 --frames 4 --print --json)");

    CLI11_PARSE(app, argc, argv);

    try
    {
        const std::string pluginDir = qvhost::pluginDirectory(pluginOption);
        const std::string descriptionDir = qvhost::descriptionDirectory(descriptionOption);
        if (list->parsed())
            return qvhost::listPacks(pluginDir, descriptionDir);
        if (describe->parsed())
        {
            qvhost::describeModule(describeId, descriptionDir);
            return 0;
        }
        render.pluginDir = pluginDir;
        render.descriptionDir = descriptionDir;
        if (secondsOption->count())
            render.seconds = seconds;
        if (framesOption->count())
            render.frames = frames;
        qvhost::render(render);
        return 0;
    }
    catch (const qvhost::UserError& e)
    {
        std::fprintf(stderr, "qvhost: %s\n", e.what());
        return 2;
    }
    catch (const qv::DescriptionError& e)
    {
        std::fprintf(stderr, "qvhost: module descriptions: %s\n", e.what());
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qvhost: %s\n", e.what());
        return 1;
    }
}
