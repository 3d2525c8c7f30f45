#include "locations.h"

#include <cstdlib>
#include <filesystem>

namespace qvhost
{

namespace fs = std::filesystem;

namespace
{
std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}
} // namespace

std::string pluginDirectory(const std::string& option)
{
    if (!option.empty())
        return option;
    if (auto env = fromEnvironment("QVHOST_PLUGINS"); !env.empty())
        return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return (exe.parent_path().parent_path() / "plugins").string();
    return "build/plugins";
}

std::string descriptionDirectory(const std::string& option)
{
    if (!option.empty())
        return option;
    if (auto env = fromEnvironment("QVHOST_DESCRIPTIONS"); !env.empty())
        return env;
    return QV_DESCRIPTION_DIR;
}

} // namespace qvhost
