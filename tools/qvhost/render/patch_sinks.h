// The files a patch's outputs are written to: a sound file for audio
// outputs, a Standard MIDI File for MIDI outputs; and the meters that
// sum up their levels at the end of a run.
#pragma once

#include "engine.h"

#include <cstdio>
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

// Meters every audio output a patch writes to a file, and prints one line
// per output ("qvhost: NAME -6.0 dBFS, 0 clipped") to out at the end of the
// run. Added to the engine before its first block; allocates nothing in a block.
void meterOutputs(qv::engine::Engine& engine, std::FILE* out);

} // namespace qvhost
