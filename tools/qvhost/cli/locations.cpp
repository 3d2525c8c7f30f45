/*
 * Resolves the plugin and description folders, each by a fixed order: the command-line option,
 * then an environment variable, then a folder installed beside the executable, then a default.
 * executableDir reads /proc/self/exe, so where that link cannot be read the installed lookup is
 * skipped.
 */
#include "locations.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace qvhost
{

namespace fs = std::filesystem;

namespace
{
// An unset variable yields "", the same as one set empty, so both fall through to the next choice.
std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The folder qvhost runs from, if the system says.
std::optional<fs::path> executableDir()
{
    std::error_code ec;
    // The error_code overload turns a failed read into nullopt instead of an exception.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::nullopt : std::optional<fs::path>(exe.parent_path());
}

// An installed qvhost (bin/ of a prefix) finds what was installed with it.
std::optional<std::string> installed(const char* fromBin)
{
    const auto dir = executableDir();
    std::error_code ec;
    // Used only when that folder exists. The path is normalised, so ".." steps out of bin/ are
    // resolved.
    if (dir && fs::is_directory(*dir / fromBin, ec))
        return (*dir / fromBin).lexically_normal().string();
    return std::nullopt;
}
} // namespace

std::string pluginDirectory(const std::string& option)
{
    if (!option.empty())
        return option;
    if (auto env = fromEnvironment("QVHOST_PLUGINS"); !env.empty())
        return env;
    if (const auto dir = installed(QV_INSTALLED_PACKS))
        return *dir;
    // Taken even if the folder does not exist. Example: /x/build/bin/qvhost gives
    // /x/build/plugins.
    if (const auto dir = executableDir())
        return (dir->parent_path() / "plugins").string();
    // Relative to the working directory; reached only when /proc/self/exe cannot be read.
    return "build/plugins";
}

std::string descriptionDirectory(const std::string& option)
{
    if (!option.empty())
        return option;
    if (auto env = fromEnvironment("QVHOST_DESCRIPTIONS"); !env.empty())
        return env;
    if (const auto dir = installed(QV_INSTALLED_DESCRIPTIONS))
        return *dir;
    return QV_DESCRIPTION_DIR;
}

} // namespace qvhost
