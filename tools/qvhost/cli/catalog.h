// qvhost list and qvhost describe.
#pragma once

#include "command.h"

#include <string>

namespace qvhost
{

// Every pack found, with its identifiers, each checked against its library.
// Returns the exit status: 0 when every described module was created.
int listPacks(const std::string& pluginDir, const std::string& descriptionDir);

// The module's pins as a table. Throws qv::Error for an unknown identifier.
void describeModule(const std::string& id, const std::string& descriptionDir);

// The "list" and "describe" subcommands of app.
Command addListCommand(CLI::App& app);
Command addDescribeCommand(CLI::App& app);

} // namespace qvhost
