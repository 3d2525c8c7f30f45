// What a render learns from its input files before it starts: the rate it
// runs at, and how many instances of the module it needs to keep every
// channel of a multichannel file.
#pragma once

#include "descriptions.h"
#include "render.h"
#include "sources.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvhost
{

// The sound files fed to audio inputs (--in PIN=FILE), by pin. Texts that
// name no pin or no file are left to the render to report.
std::map<int32_t, SoundFileInfo> inputFiles(const qv::ModuleDescription& desc,
                                            const RenderOptions& options);

// --rate when given, else the rate of the input files, which must agree,
// else 48 kHz. Throws qv::Error naming two files that disagree.
double renderRate(const RenderOptions& options, const std::map<int32_t, SoundFileInfo>& files);

// One instance per channel of a multichannel file (not FILE#N) on the
// signal input of a module with one audio input and one audio output; one
// otherwise. A multichannel file elsewhere is an error: which channel is
// meant is not clear.
int channelInstances(const qv::ModuleDescription& desc,
                     const std::map<int32_t, SoundFileInfo>& files);

// The rate a module is made for, when it is made for one (the cabinets'
// 44/48/88/96 variants, "SE QVCMV48").
std::optional<int> madeForRate(const std::string& moduleId);
// One line on stderr when the module is made for another rate.
void warnIfMadeForOtherRate(const std::string& moduleId, double rate);
// One line on stderr when compared modules are made for different rates.
void warnIfMadeForDifferentRates(const std::vector<std::string>& moduleIds, double rate);

} // namespace qvhost
