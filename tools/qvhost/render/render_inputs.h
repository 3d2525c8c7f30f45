// What a render takes from its options and input files before it starts:
// the options checked, a source for every audio input, the module's settings,
// the outputs it writes, the rate it runs at, and how many instances of the
// module it needs to keep every channel of a multichannel file.
#pragma once

#include "descriptions.h"
#include "patch.h"
#include "render.h"
#include "sources.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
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

// One instance per channel of the multichannel files (not FILE#N) on the
// module's signal inputs, when it writes one audio output; one otherwise.
// Several such files must have as many channels: instance k takes channel
// k of each. Every other input (a control, a setting on an audio input, a
// mono file or a generator on another signal input) reaches every instance
// alike. A multichannel file on an input that is no signal (a cutoff, an
// envelope time), or on a module that writes several outputs, is an error:
// which channel is meant is not clear.
int channelInstances(const qv::ModuleDescription& desc,
                     const std::map<int32_t, SoundFileInfo>& files, size_t writtenOutputs);

// The rate a module is made for, when it is made for one (the cabinets'
// 44/48/88/96 variants, "SE QVCMV48").
std::optional<int> madeForRate(const std::string& moduleId);
// One line on stderr when the module is made for another rate.
void warnIfMadeForOtherRate(const std::string& moduleId, double rate);
// One line on stderr when compared modules are made for different rates.
void warnIfMadeForDifferentRates(const std::vector<std::string>& moduleIds, double rate);

using Sources = std::map<int32_t, std::unique_ptr<Source>>;

// A length or a value as it is shown in a message ("%g").
std::string shortNumber(double value);

// Mistakes on the command line come before anything is read. Throws qv::Error.
void checkFirst(const RenderOptions& options);

// The audio inputs --at sets: they hold their default until then, fed by
// nothing.
std::set<int32_t> timedAudioInputs(const qv::ModuleDescription& desc, const RenderOptions& options);

// Every audio input but those --at sets gets a source, given (--in, a
// constant in the pin's unit) or its default.
Sources makeSources(const qv::ModuleDescription& desc, const RenderOptions& options);

// Like --at, a message sent after the last frame would never be heard.
void checkSendTimes(const RenderOptions& options, int64_t total);

// The module's node: its settings at time 0 (--set) and later (--at), each
// checked here so that mistakes name the option.
qv::engine::PatchNode moduleNode(const qv::ModuleDescription& desc, const RenderOptions& options,
                                 int64_t total);

// The audio outputs that count as connected, in pin order: those --connect
// names, else all of a current-interface module's and the first of an
// older-interface module's (its standard use). Only these are written.
std::vector<int32_t> connectedOutputs(const qv::ModuleDescription& desc,
                                      const RenderOptions& options, qv::ModuleInterface kind);

// The audio inputs plot --show draws under the outputs, in the order named.
std::vector<int32_t> shownInputs(const qv::ModuleDescription& desc, const RenderOptions& options);

// The other channels of the split files, each for its own instance of the
// module (every file's first channel is in Sources).
struct ChannelSplit
{
    size_t count = 1; // instances
    // By pin: channels 2, 3, ... of the file on that pin.
    std::map<int32_t, std::vector<std::unique_ptr<Source>>> more;
    size_t instances() const { return count; }
};

ChannelSplit splitChannels(const std::map<int32_t, SoundFileInfo>& files, int instances,
                           double rate);

} // namespace qvhost
