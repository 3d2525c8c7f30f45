// Where the suites find the packs under test: this build's own libraries, or
// another build of the same packs named by the environment. The 32-bit Linux
// build runs its suites a second time against the shipped x86 Windows DLLs
// that way (QV_TEST_PLUGIN_DIR=dist/windows-x86 QV_TEST_PLUGIN_SUFFIX=.dll),
// through the PE loader.
#pragma once

#include <cstdlib>
#include <string>

namespace qvtest
{

inline const char* fromEnvironment(const char* name, const char* otherwise)
{
    const char* value = std::getenv(name);
    return value && *value ? value : otherwise;
}

inline const char* pluginDir()
{
    return fromEnvironment("QV_TEST_PLUGIN_DIR", QV_PLUGIN_DIR);
}

// ".so", ".dll": the file name ending of the packs in pluginDir().
inline const char* pluginSuffix()
{
    return fromEnvironment("QV_TEST_PLUGIN_SUFFIX", QV_LIBRARY_SUFFIX);
}

// The packs' own build is under test (not another build's libraries).
inline bool builtPlugins()
{
    return std::string(pluginDir()) == QV_PLUGIN_DIR;
}

// The path of a pack's library: pluginPath("DelayNetwork").
inline std::string pluginPath(const std::string& pack)
{
    return std::string(pluginDir()) + "/" + pack + pluginSuffix();
}

} // namespace qvtest
