// qvhost live: plays a patch in real time as a JACK client, with a port for
// each live input and each output, control values typed on standard input,
// and a status line while it runs.
#pragma once

#include "command.h"

#include <string>
#include <vector>

namespace qvhost
{

struct LiveOptions
{
    std::string patchPath;
    std::string pluginDir;
    std::string descriptionDir;
    std::string clientName;               // empty: the patch file's name
    bool connectSystem = false;           // to the physical ports, in order
    std::vector<std::string> connections; // "OURPORT=OTHER:PORT"
    int copies = 1;                       // copies of the patch, summed (a load test)
    int voices = 0;                       // the voice section's count; 0: the patch's
    bool json = false;                    // the event log as JSON lines
    bool quiet = false;                   // no event log
};

// The "live" subcommand of app.
Command addLiveCommand(CLI::App& app);

// Runs until "quit", Ctrl-C (SIGINT or SIGTERM) or the server's end, then
// prints a summary. Throws qv::Error: no server, a bad patch, a port that
// does not exist.
void runLive(const LiveOptions& options);

} // namespace qvhost
