// Where qvhost finds packs and module descriptions.
#pragma once

#include <string>

namespace qvhost
{

// --plugins, else $QVHOST_PLUGINS, else plugins/ beside the bin/ folder of
// this executable (build/plugins for build/bin/qvhost).
std::string pluginDirectory(const std::string& option);
// --descriptions, else $QVHOST_DESCRIPTIONS, else the source tree's
// host/descriptions.
std::string descriptionDirectory(const std::string& option);

} // namespace qvhost
