#include "control_values.h"

#include "pin_values.h"

#include "errors.h"
#include "midi_files.h"
#include "pack.h"
#include "sources.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qvhost
{

namespace
{
std::string formatFloat(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}
} // namespace

std::vector<uint8_t> encodeControlValue(const qv::PinDescription& pin, const std::string& text)
{
    try
    {
        return qv::encodeControlValue(pin, text);
    }
    catch (const qv::ValueError& e)
    {
        throw UserError(e.what());
    }
}

std::string describeValue(const qv::PinDescription* pin, const std::vector<uint8_t>& bytes)
{
    const qv::PinType type = pin ? pin->type : qv::PinType::Midi;
    switch (type)
    {
    case qv::PinType::Int:
    {
        int32_t v = 0;
        if (!bytes.empty())
            std::memcpy(&v, bytes.data(), std::min<size_t>(bytes.size(), 4));
        auto it = pin->labels.find(v);
        return it == pin->labels.end() ? std::to_string(v)
                                       : std::to_string(v) + " (" + it->second + ")";
    }
    case qv::PinType::Float:
    {
        float v = 0;
        if (!bytes.empty())
            std::memcpy(&v, bytes.data(), std::min<size_t>(bytes.size(), 4));
        return formatFloat(v);
    }
    case qv::PinType::Bool:
    {
        bool v = false;
        for (uint8_t b : bytes)
            v = v || b != 0;
        return v ? "true" : "false";
    }
    case qv::PinType::Text:
    {
        std::u16string wide(bytes.size() / 2, u'\0');
        if (!wide.empty())
            std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
        return qv::toUtf8(wide);
    }
    case qv::PinType::Audio:
    case qv::PinType::Midi:
        break;
    }
    return describeMidi(bytes);
}

} // namespace qvhost
