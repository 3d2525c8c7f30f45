// qvhost: runs the modules of our packs from the command line. Each command
// lives with its library; main puts them on one command line and runs the
// one chosen.
#include "catalog.h"
#include "command.h"
#include "descriptions.h"
#include "error.h"
#include "live_command.h"
#include "locations.h"
#include "manual.h"
#include "render_command.h"
#include "run_command.h"
#if QV_VALIDATE
#include "validate_command.h"
#endif

#include <CLI/CLI.hpp>

#include <cstdio>
#include <vector>

namespace
{

const char* const kFooter = R"(Examples:
  qvhost list
  qvhost describe QVDBTOVOLT
  qvhost render QVVOLTTOHZ --in Input=const:0.5 --frames 8 --print
  qvhost render QVMAXVAL --in A=sine:440 --in B=const:0 --seconds 1 -o max.wav
  qvhost plot QVENVADSR --in Gate=sine:1 --show Gate --seconds 3 -o adsr.png

Packs are found in build/plugins (beside bin/) unless --plugins DIR or
QVHOST_PLUGINS says otherwise; module descriptions in build/descriptions unless
--descriptions DIR or QVHOST_DESCRIPTIONS does.)";

int failed(const char* prefix, const std::exception& e, int status)
{
    std::fprintf(stderr, "qvhost: %s%s\n", prefix, e.what());
    return status;
}

// The one place a failure becomes a message and an exit status: 2 for a
// mistake its user can mend, 1 for anything else.
int runChosen(const std::vector<qvhost::Command>& commands, qvhost::Places places)
{
    try
    {
        places.pluginDir = qvhost::pluginDirectory(places.pluginOption);
        places.descriptionDir = qvhost::descriptionDirectory(places.descriptionOption);
        for (const auto& command : commands)
            if (command.app->parsed())
                return command.run(places);
        return 2; // unreachable: the command line requires a command
    }
    catch (const qv::Error& e)
    {
        return failed("", e, 2);
    }
    catch (const std::exception& e)
    {
        return failed("", e, 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"qvhost: list, describe and run the modules of the QV packs."};
    app.require_subcommand(1);
    app.footer(kFooter);
    app.set_version_flag("--version", "qvhost " QV_VERSION_STRING);
    qvhost::Places places;
    app.add_option("--plugins", places.pluginOption, "Folder with the pack libraries");
    app.add_option("--descriptions", places.descriptionOption,
                   "Folder with the module descriptions");
    const std::vector<qvhost::Command> commands = {
        qvhost::addListCommand(app),
        qvhost::addDescribeCommand(app),
        qvhost::addRenderCommand(app),
        qvhost::addPlotCommand(app),
        qvhost::addRunCommand(app),
        qvhost::addCheckCommand(app),
        qvhost::addLiveCommand(app),
        qvhost::addManualCommand(app),
#if QV_VALIDATE
        qvhost::addValidateCommand(app),
#endif
    };
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // Help is no error; every mistake on the command line exits 2, like ours.
        return app.exit(e) == 0 ? 0 : 2;
    }
    return runChosen(commands, places);
}
