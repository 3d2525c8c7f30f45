// qvhost plot FILE: a sound file (one a patch or a render wrote, or any
// WAV, FLAC, ...) drawn as plot draws a module's outputs: each channel
// against time, or their magnitude spectra.
#pragma once

#include "render.h"

#include <string>

namespace qvhost
{

// Whether plot's first argument names a sound file rather than a module: it
// ends in a sound file's extension (.wav, .flac, ...), or names an existing
// file by a path with a dot or a slash in it.
bool namesSoundFile(const std::string& text);

// Draws options.moduleId, a sound file, into options.plotPath: the channels
// --show names (numbers from 1, or Left and Right for two), else all; with
// options.spectrum their average magnitude spectra on one set of axes.
// Throws qv::Error for a missing or damaged file, an unknown channel, or an
// option that only feeds a module.
void plotSoundFile(const RenderOptions& options);

} // namespace qvhost
