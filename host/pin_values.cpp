#include "pin_values.h"

#include "pack.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv
{

namespace
{
template <class T> std::vector<uint8_t> bytesOf(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<uint8_t> encodeInt(const PinDescription& pin, const std::string& text,
                               const std::string& where)
{
    for (const auto& [value, label] : pin.labels)
        if (label == text)
            return bytesOf<int32_t>(value);
    const auto n = parseNumber(text);
    if (!n || *n != std::floor(*n) || *n < INT32_MIN || *n > INT32_MAX)
    {
        std::string choices;
        for (const auto& [value, label] : pin.labels)
            choices += (choices.empty() ? "" : ", ") + label;
        throw ValueError(where + " takes a whole number" +
                         (choices.empty() ? "" : " or one of: " + choices) + "; got \"" + text +
                         "\"");
    }
    return bytesOf<int32_t>(static_cast<int32_t>(*n));
}
} // namespace

std::optional<double> parseNumber(const std::string& text)
{
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (!text.empty() && *begin == '+')
        ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::vector<uint8_t> encodeControlValue(const PinDescription& pin, const std::string& text)
{
    const std::string where = "pin " + pin.name + " (" + pinTypeName(pin.type) + ")";
    switch (pin.type)
    {
    case PinType::Int:
        return encodeInt(pin, text, where);
    case PinType::Float:
    {
        const auto n = parseNumber(text);
        if (!n)
            throw ValueError(where + " takes a number; got \"" + text + "\"");
        return bytesOf<float>(static_cast<float>(*n));
    }
    case PinType::Bool:
    {
        if (text == "true" || text == "on" || text == "yes" || text == "1")
            return {1};
        if (text == "false" || text == "off" || text == "no" || text == "0")
            return {0};
        throw ValueError(where + " takes true or false; got \"" + text + "\"");
    }
    case PinType::Text:
    {
        const std::u16string wide = toUtf16(text);
        std::vector<uint8_t> bytes(wide.size() * 2);
        if (!bytes.empty())
            std::memcpy(bytes.data(), wide.data(), bytes.size());
        return bytes;
    }
    case PinType::Audio:
    case PinType::Midi:
        break;
    }
    throw ValueError(where + " takes no control value");
}

std::vector<uint8_t> parseHexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        unsigned value = 0;
        char extra = 0;
        if (part.empty() || part.size() > 2 ||
            std::sscanf(part.c_str(), "%x%c", &value, &extra) != 1)
            throw ValueError("\"" + text +
                             "\": MIDI bytes are hex values from 00 to FF separated "
                             "by commas, e.g. 90,3C,64");
        bytes.push_back(static_cast<uint8_t>(value));
        start = comma + 1;
    }
    return bytes;
}

const PinDescription& findPinByNameOrIndex(const ModuleDescription& module, const std::string& name)
{
    if (const auto* pin = module.findPin(name))
        return *pin;
    const auto index = parseNumber(name);
    if (index && *index >= 0 && *index < static_cast<double>(module.pins.size()) &&
        *index == std::floor(*index))
        return module.pins[static_cast<size_t>(*index)];
    std::string names;
    for (const auto& pin : module.pins)
        names += (names.empty() ? "" : ", ") + pin.name;
    throw ValueError(module.id + " has no pin \"" + name + "\" (its pins: " + names + ")");
}

} // namespace qv
