#include "error.h"

#include <utility>

namespace qv
{

namespace
{

std::string placed(const Where& where, const std::string& message)
{
    std::string text = where.file;
    if (!where.node.empty())
        text += (text.empty() ? "" : ": ") + std::string("node \"") + where.node + "\"";
    if (!where.pin.empty())
    {
        const char* joint = !where.node.empty() ? ", " : text.empty() ? "" : ": ";
        text += joint + std::string("pin \"") + where.pin + "\"";
    }
    return text.empty() ? message : text + ": " + message;
}

} // namespace

Error::Error(const std::string& message) : std::runtime_error(message) {}

Error::Error(Where where, const std::string& message)
    : std::runtime_error(placed(where, message)), where_(std::move(where))
{
}

} // namespace qv
