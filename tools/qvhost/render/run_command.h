// qvhost run and qvhost check: their options, and the patch command each
// runs with them.
#pragma once

#include "command.h"

namespace qvhost
{

Command addRunCommand(CLI::App& app);
Command addCheckCommand(CLI::App& app);

} // namespace qvhost
