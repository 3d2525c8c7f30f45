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

// A qvhost command as a reader types it: "qvhost plot "SE QVCMV48" --response".
std::string commandText(const std::string& verb, const std::string& id,
                        const std::vector<std::string>& args);

// timelineLog: what the render of the module's timeline prints (its event
// log); empty when it has none.
ManualDocument modulePage(const qv::PackDescription& pack, const qv::ModuleDescription& module,
                          const std::string& timelineLog);
ManualDocument manualIndex(const std::vector<qv::PackDescription>& packs);

} // namespace qvhost
