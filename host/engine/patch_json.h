// Patches written by hand as JSON (docs/PATCHES.md describes the format).
#pragma once

#include "patch.h"

#include <string>

namespace qv::engine
{

// Parses a patch; fileName is named in every error. Throws Error for
// bad JSON, unknown keys and values of the wrong kind. Names of modules and
// pins are checked later, by makePlan.
Patch parsePatch(const std::string& text, const std::string& fileName);

// Reads and parses a patch file.
Patch readPatchFile(const std::string& path);

} // namespace qv::engine
