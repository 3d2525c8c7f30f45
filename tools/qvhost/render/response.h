// qvhost plot --response: magnitude responses measured from impulses.
#pragma once

#include "render.h"

namespace qvhost
{

// Drives each module (options.moduleId, then options.compareIds) with an
// impulse on its first audio input, measures the first audio output's
// magnitude response with an FFT, and draws all of them, in dB over a
// logarithmic frequency axis, into options.plotPath. Throws qv::Error.
void plotResponses(const RenderOptions& options);

} // namespace qvhost
