// qvhost list and qvhost describe.
#pragma once

#include "descriptions.h"

#include <string>
#include <vector>

namespace qvhost
{

// The packs' descriptions for the commands that name modules; a fault in them
// is told apart from a fault in what the user typed. Throws qv::Error.
std::vector<qv::PackDescription> loadModuleDescriptions(const std::string& descriptionDir);

// Every pack found, with its identifiers, each checked against its library.
// Returns the exit status: 0 when every described module was created.
int listPacks(const std::string& pluginDir, const std::string& descriptionDir);

// The module's pins as a table. Throws qv::Error for an unknown identifier.
void describeModule(const std::string& id, const std::string& descriptionDir);

// The module by id or alias. Throws qv::Error for an unknown identifier,
// suggesting the nearest one (another case, a cabinet without "SE ", a typo).
qv::FoundModule findModuleOrSuggest(const std::vector<qv::PackDescription>& packs,
                                    const std::string& id);

} // namespace qvhost
