// Pin descriptors of the older interface: item lists and the pin table.
#include "legacy_module.h"

#include <cstdlib>

namespace qv
{

namespace
{
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "NAME=NUMBER" sets the count; a name may itself hold '=' only when no whole
// number follows the last one.
std::optional<int32_t> explicitValue(const std::string& item, std::string& name)
{
    const auto eq = item.rfind('=');
    if (eq == std::string::npos)
        return std::nullopt;
    const std::string number = trimmed(item.substr(eq + 1));
    char* end = nullptr;
    const long value = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0')
        return std::nullopt;
    name = trimmed(item.substr(0, eq));
    return static_cast<int32_t>(value);
}
} // namespace

std::map<int32_t, std::string> parseEnumerationItems(const std::string& list)
{
    std::map<int32_t, std::string> items;
    int32_t next = 0;
    size_t start = 0;
    while (start <= list.size())
    {
        const auto comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        std::string name = trimmed(item);
        if (const auto value = explicitValue(item, name))
            next = *value;
        items[next++] = name;
        start = comma + 1;
    }
    return items;
}

std::map<int32_t, std::string> LegacyPin::items() const
{
    if (datatype != se::DT_ENUM || !extra)
        return {};
    return parseEnumerationItems(*extra);
}

} // namespace qv
