/*
 * Turns bytes a module sent into text, choosing the reading from the pin's type and leaving the
 * byte decoding to the qv helpers. Audio and MIDI pins, and a null pin, fall through to
 * describeMidi.
 */
#include "control_values.h"

#include "pin_values.h"

#include "midi_files.h"
#include "pack.h"
#include "sources.h"
#include "value_bytes.h"

#include <cmath>
#include <cstdio>

namespace qvhost
{

namespace
{
std::string formatFloat(float v)
{
    char text[32];
    // %.9g prints enough digits to tell any two floats apart.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}
} // namespace

std::string describeValue(const qv::PinDescription* pin, const std::vector<uint8_t>& bytes)
{
    const qv::PinType type = pin ? pin->type : qv::PinType::Midi;
    switch (type)
    {
    case qv::PinType::Int:
    {
        const int32_t v = qv::intOfBytes(bytes.data(), bytes.size());
        // An Int that matches a label shows both, for example "1 (HighPass)".
        auto it = pin->labels.find(v);
        return it == pin->labels.end() ? std::to_string(v)
                                       : std::to_string(v) + " (" + it->second + ")";
    }
    case qv::PinType::Float:
        return formatFloat(qv::floatOfBytes(bytes.data(), bytes.size()));
    case qv::PinType::Bool:
        return qv::boolOfBytes(bytes.data(), bytes.size()) ? "true" : "false";
    case qv::PinType::Text:
        return qv::toUtf8(qv::textOfBytes(bytes.data(), bytes.size()));
    case qv::PinType::Audio:
    case qv::PinType::Midi:
        break;
    }
    return describeMidi(bytes);
}

} // namespace qvhost
