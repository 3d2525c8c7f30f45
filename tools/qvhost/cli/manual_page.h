// What the module manual says about each module, and its index, from the
// module descriptions.
#pragma once

#include "descriptions.h"
#include "manual_format.h"

#include <string>
#include <vector>

namespace qvhost
{

// A module's page name without extension: the id, spaces as '_'.
std::string manualPageName(const std::string& id);
// The file of the module's picture number n (from 1).
std::string manualPictureName(const std::string& id, size_t n);

ManualDocument modulePage(const qv::PackDescription& pack, const qv::ModuleDescription& module);
ManualDocument manualIndex(const std::vector<qv::PackDescription>& packs);

} // namespace qvhost
