// Finding a module by the identifier its user typed, with a suggestion when
// the identifier is not known.
#pragma once

#include "descriptions.h"

#include <string>
#include <vector>

namespace qvhost
{

// The packs' descriptions for the commands that name modules; a fault in them
// is told apart from a fault in what the user typed. Throws qv::Error.
std::vector<qv::PackDescription> loadModuleDescriptions(const std::string& descriptionDir);

// The module by id or alias. Throws qv::Error for an unknown identifier,
// suggesting the nearest one (another case, a cabinet without "SE ", a typo).
qv::FoundModule findModuleOrSuggest(const std::vector<qv::PackDescription>& packs,
                                    const std::string& id);

} // namespace qvhost
