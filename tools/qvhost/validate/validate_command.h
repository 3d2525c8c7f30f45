// qvhost validate: its options, and the run of the checks they choose.
#pragma once

#include "command.h"

namespace qvhost
{

Command addValidateCommand(CLI::App& parent);

} // namespace qvhost
