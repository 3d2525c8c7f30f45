// Signals for audio inputs: generators and sound files. Values are sample
// values (1.0 stands for 10 V), as modules see them.
#pragma once

#include "signal_source.h"
#include "sound.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvhost
{

// The engine's signal source; files are read here, generators there.
using Source = qv::engine::SignalSource;

// A sound file named by a source text, as its header describes it.
struct SoundFileInfo
{
    std::string path;
    std::optional<int> channel; // FILE#N: N (from 1); none: every channel
    int channels = 0;
    int rate = 0;
    int64_t frames = 0; // the frames the file holds (and can be decoded)
};

// Parses a source:
//   const:V  sine:HZ[:AMP]  saw:HZ[:AMP]  square:HZ[:DUTY]  clock:HZ[:DUTY]  noise[:AMP]  impulse
//   step:T:V0:V1  ramp:V0:V1  sweep:F0:F1[:AMP]  FILE  FILE#N
// Sound files are read block by block while the render runs (channel 1, or
// N) and must be at sampleRate. ramp and sweep span totalFrames. Throws
// qv::Error on bad input.
std::unique_ptr<Source> makeSource(const std::string& sourceText, double sampleRate);
// One channel (from 1) of a sound file, read block by block.
std::unique_ptr<Source> makeFileSource(const SoundFileInfo& file, int channel, double sampleRate);
// The sound file a source text names, or none for a generator. A name with
// '#' is the file of that name when it exists, else FILE#N. A file that
// holds less than its header says (cut short, or damaged where it is
// decoded) is warned about once on stderr, naming the frame where the
// damage starts and what is missing, and read as far as it holds; with
// strict it is an error. Throws qv::Error.
std::optional<SoundFileInfo> soundFileOf(const std::string& sourceText, bool strict = false);
// A whole sound file in memory, its channels mixed to one, at its own rate
// (for the sampler node). Damage is reported as soundFileOf does. Throws
// qv::Error.
qv::engine::Sound readSound(const std::string& path, bool strict = false);
// Whether a source text names a generator (rightly or with bad values).
bool namesGenerator(const std::string& sourceText);

// A strict number parse: the whole text must be a finite number.
std::optional<double> parseNumber(const std::string& text);

} // namespace qvhost
