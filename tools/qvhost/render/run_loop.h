// The block loop of render and run: the engine runs to its length (which a
// patch that rings out grows while its outputs sound), with a progress bar on
// a terminal for runs of more than a second.
#pragma once

#include "engine.h"

namespace qvhost
{

// Runs blocks until the engine's length. With showNotices, what the engine
// has to say (at the start, and after each block what is new) goes to
// standard error as it comes.
void runToEnd(qv::engine::Engine& engine, bool showNotices);

} // namespace qvhost
