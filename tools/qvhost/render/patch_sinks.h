// The files a patch's outputs are written to: a sound file for audio
// outputs, a Standard MIDI File for MIDI outputs.
#pragma once

#include "engine.h"

#include <memory>
#include <string>

namespace qvhost
{

// A sink for one of the patch's outputs, chosen by the file's extension
// (.mid and .midi take MIDI outputs, other sound file extensions audio
// outputs, - standard output). The file appears only when the run finishes;
// with strict, not at all if samples clip or are not finite. Throws qv::Error.
std::unique_ptr<qv::engine::Sink> openFileSink(const std::string& path, const std::string& format,
                                               bool strict, const qv::engine::PlannedSink& sink,
                                               const qv::engine::Plan& plan);

} // namespace qvhost
