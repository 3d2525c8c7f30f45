// The shape every qvhost command takes: it adds its options to the command
// line and, when its user chose it, runs with the places every command finds
// packs and descriptions in. main only puts the commands together.
#pragma once

#include <functional>
#include <string>

namespace CLI
{
class App;
class Validator;
} // namespace CLI

namespace qvhost
{

// Where the packs and their descriptions are.
struct Places
{
    std::string pluginDir;
    std::string descriptionDir;
    // --plugins and --descriptions as typed (empty when not given), for a
    // command that starts qvhost again (the validator's replay commands).
    std::string pluginOption;
    std::string descriptionOption;
};

struct Command
{
    CLI::App* app = nullptr; // the subcommand; chosen when it was parsed
    // Returns the exit status; throws for a mistake of its user.
    std::function<int(const Places&)> run;
};

// Lengths as people type them (qv::parseSeconds: 2, 2s, 500ms, 1.5min) reach
// the option as seconds. Anything else goes on as typed, for the option's own
// reading and its message.
CLI::Validator timeUnits();

} // namespace qvhost
