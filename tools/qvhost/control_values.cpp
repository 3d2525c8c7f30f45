/*
 * Turns a typed control value into the bytes a module's pin receives, and turns the bytes a module
 * sent back into text. encodeControlValue chooses the encoding from the pin's type: Int as a
 * 32-bit integer, with labels tried first; Float as a 32-bit float; Bool as one byte; Text as
 * UTF-16 code units. It throws UserError, naming the pin and its type, for text it cannot read and
 * for a pin that takes no control value. describeValue reads the same layouts back and falls back
 * to describeMidi.
 */
#include "control_values.h"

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
// Copies the value's object bytes in the machine's own byte order: sizeof T bytes, for example 4
// for int32_t.
template <class T> std::vector<uint8_t> bytesOf(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::string formatFloat(float v)
{
    char text[32];
    // %.9g prints enough digits to tell any two floats apart; 0.1f prints as 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}
} // namespace

std::vector<uint8_t> encodeControlValue(const qv::PinDescription& pin, const std::string& text)
{
    const std::string where = "pin " + pin.name + " (" + qv::pinTypeName(pin.type) + ")";
    switch (pin.type)
    {
    case qv::PinType::Int:
    {
        // A label is matched before any number is tried, so a label that reads like a number wins
        // over its numeric meaning.
        for (const auto& [value, label] : pin.labels)
            if (label == text)
                return bytesOf<int32_t>(value);
        const auto n = parseNumber(text);
        // Rejects non-numbers, fractions such as 2.5, and values outside int32_t. The message
        // lists the pin's labels, comma-separated, when it has any.
        if (!n || *n != std::floor(*n) || *n < INT32_MIN || *n > INT32_MAX)
        {
            std::string choices;
            for (const auto& [value, label] : pin.labels)
                choices += (choices.empty() ? "" : ", ") + label;
            throw UserError(where + " takes a whole number" +
                            (choices.empty() ? "" : " or one of: " + choices) + "; got \"" + text +
                            "\"");
        }
        return bytesOf<int32_t>(static_cast<int32_t>(*n));
    }
    case qv::PinType::Float:
    {
        const auto n = parseNumber(text);
        if (!n)
            throw UserError(where + " takes a number; got \"" + text + "\"");
        return bytesOf<float>(static_cast<float>(*n));
    }
    case qv::PinType::Bool:
    {
        // Four spellings are accepted for each value, compared exactly, so "On" is refused.
        if (text == "true" || text == "on" || text == "yes" || text == "1")
            return {1};
        if (text == "false" || text == "off" || text == "no" || text == "0")
            return {0};
        throw UserError(where + " takes true or false; got \"" + text + "\"");
    }
    case qv::PinType::Text:
    {
        // Two bytes for each UTF-16 code unit, in host byte order; an empty text gives no bytes.
        const std::u16string wide = qv::toUtf16(text);
        std::vector<uint8_t> bytes(wide.size() * 2);
        if (!bytes.empty())
            std::memcpy(bytes.data(), wide.data(), bytes.size());
        return bytes;
    }
    case qv::PinType::Audio:
    case qv::PinType::Midi:
        break;
    }
    // Audio and MIDI break out of the switch to reach this throw.
    throw UserError(where + " takes no control value");
}

std::string describeValue(const qv::PinDescription* pin, const std::vector<uint8_t>& bytes)
{
    // Without a pin, the bytes are read as MIDI.
    const qv::PinType type = pin ? pin->type : qv::PinType::Midi;
    switch (type)
    {
    case qv::PinType::Int:
    {
        int32_t v = 0;
        // At most four bytes are read; with fewer, the remaining bytes of v stay zero.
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
        // True when any byte is nonzero, so any width reads; no bytes read as false.
        for (uint8_t b : bytes)
            v = v || b != 0;
        return v ? "true" : "false";
    }
    case qv::PinType::Text:
    {
        // An odd trailing byte is dropped.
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
