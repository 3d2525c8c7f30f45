// qvhost run and qvhost check: patches of several modules, on the host
// layer's engine.
#pragma once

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
    std::optional<double> sampleRate;
    std::optional<int32_t> blockSize;
    bool json = false;  // the event log as JSON lines
    bool quiet = false; // no event log
    // check
    std::string dotPath; // a Graphviz drawing of the patch
};

// Renders the patch into the files its outputs name. Throws UserError.
void runPatch(const PatchOptions& options);
// Checks the patch and prints its run order and delayed edges (and writes
// the drawing). Throws UserError.
void checkPatch(const PatchOptions& options);

} // namespace qvhost
