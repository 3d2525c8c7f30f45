// Signals for audio inputs: generators and sound files. Values are sample
// values (1.0 stands for 10 V), as modules see them.
#pragma once

#include "signal_source.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvhost
{

// The engine's signal source; files are read here, generators there.
using Source = qv::engine::SignalSource;

// Parses a source:
//   const:V  sine:HZ[:AMP]  saw:HZ[:AMP]  square:HZ[:DUTY]  clock:HZ[:DUTY]  noise[:AMP]  impulse
//   step:T:V0:V1  ramp:V0:V1  sweep:F0:F1[:AMP]  FILE  FILE#N
// Sound files are read whole (channel 1, or N) and must be at sampleRate.
// ramp and sweep span totalFrames. Throws UserError on bad input.
std::unique_ptr<Source> makeSource(const std::string& sourceText, double sampleRate);
// Sources whose shape depends on the render length learn it here.
void setRenderLength(Source& source, int64_t totalFrames);

// A strict number parse: the whole text must be a finite number.
std::optional<double> parseNumber(const std::string& text);

} // namespace qvhost
