// Reads the "manual" entry of a module's description (see ManualPage).
#pragma once

#include "descriptions.h"

#include <nlohmann/json.hpp>

namespace qv
{

// The module's pins are read already: a pin a picture's options name must be
// one of them. Throws Error naming the module and the fault.
ManualPage parseManualPage(const nlohmann::json& j, const ModuleDescription& module,
                           const std::string& where);

} // namespace qv
