// Where qvhost finds packs and module descriptions.
#pragma once

#include <string>

namespace qvhost
{

// --plugins, else $QVHOST_PLUGINS, else plugins/ beside the bin/ folder of
// this executable (build/plugins for build/bin/qvhost).
std::string pluginDirectory(const std::string& option);
// --descriptions, else $QVHOST_DESCRIPTIONS, else the build's descriptions
// folder, where the build gathers each pack's description.
std::string descriptionDirectory(const std::string& option);

} // namespace qvhost
