#include "error.h"

#include <utility>

namespace qv
{

namespace
{

// Parts joined as the patch planner has always written them, so every
// message keeps its text: "file: node "n", pin "p": message".
std::string placed(const Where& where, const std::string& message)
{
    if (where.file.empty() && where.node.empty() && where.pin.empty())
        return message;
    std::string text = where.file;
    if (!where.node.empty())
        text += ": node \"" + where.node + "\"";
    if (!where.pin.empty())
        text += (where.node.empty() ? ": pin \"" : ", pin \"") + where.pin + "\"";
    return text + ": " + message;
}

} // namespace

Error::Error(const std::string& message) : std::runtime_error(message) {}

Error::Error(Where where, const std::string& message)
    : std::runtime_error(placed(where, message)), where_(std::move(where))
{
}

} // namespace qv
