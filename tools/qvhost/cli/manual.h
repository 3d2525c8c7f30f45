// qvhost manual: the module manual, a page per module and an index, as
// Markdown and HTML, with pictures drawn by qvhost plot.
#pragma once

#include "command.h"

namespace qvhost
{

Command addManualCommand(CLI::App& app);

} // namespace qvhost
