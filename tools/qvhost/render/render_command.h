// qvhost render and qvhost plot: one module run over a stretch of time,
// written to a sound file (or printed) or drawn into a PNG.
#pragma once

#include "command.h"

namespace qvhost
{

Command addRenderCommand(CLI::App& app);
Command addPlotCommand(CLI::App& app);

} // namespace qvhost
