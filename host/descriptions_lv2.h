// Reads the "lv2" entry of a module's description (see Lv2Look).
#pragma once

#include "descriptions.h"

#include <nlohmann/json.hpp>

namespace qv
{

// The module's pins are read already: every pin named must be one of them.
// Throws Error naming the module and the fault.
Lv2Look parseLv2Look(const nlohmann::json& j, const ModuleDescription& module,
                     const std::string& where);

} // namespace qv
