// qvhost run and qvhost check: patches of several modules, on the host
// layer's engine.
#pragma once

#include "engine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qvhost
{

struct PatchOptions
{
    std::string patchPath;
    std::string pluginDir;
    std::string descriptionDir;
    // run
    std::string outputPath; // replaces the file of the patch's first output
    std::string format;     // sample format; empty: the container's usual one
    bool strict = false;    // clipped, NaN or infinite output samples are an error
    std::optional<double> seconds;
    std::optional<double> tail; // how long at most a patch rings out
    std::optional<double> sampleRate;
    std::optional<int32_t> blockSize;
    std::optional<int32_t> voices; // the voice section's count, in place of the patch's
    bool json = false;             // the event log as JSON lines
    bool quiet = false;            // no event log
    // check
    std::string dotPath; // a Graphviz drawing of the patch
};

// A signal or MIDI node given this text ("signal": "jack", "midi": "jack")
// is a live input: qvhost live feeds it from a JACK port of the node's name.
inline constexpr const char* kLiveSource = "jack";
bool playedLive(const qv::engine::PatchNode& node);

// The patch, checked and planned with the options' rate, block size, length
// and output file applied. Throws qv::Error.
qv::engine::Plan loadPlan(const PatchOptions& options, qv::engine::Patch& patch);
// What the engine needs to run the patch as qvhost does: the packs, sound and
// MIDI files beside the patch, and files written for its outputs. Live
// inputs are refused with a pointer to qvhost live.
qv::engine::Services patchServices(const PatchOptions& options);

// Renders the patch into the files its outputs name. Throws qv::Error.
void runPatch(const PatchOptions& options);
// Checks the patch and prints its run order and delayed edges (and writes
// the drawing). Throws qv::Error.
void checkPatch(const PatchOptions& options);

} // namespace qvhost
