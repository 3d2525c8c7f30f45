/*
 * Turns control values typed as text into the bytes a pin receives, and checks and measures MIDI
 * byte strings. encodeControlValue chooses the encoding by the pin's type. Int pins go through
 * encodeInt, float pins through parseNumber (or valueOnScale when the text carries a unit), and
 * text pins become UTF-16. parseHexBytes reads typed MIDI bytes that checkMidiMessage can then
 * verify, and midiMessageLength gives the lengths both checkMidiMessage and unpaddedMidiLength
 * compare against. numberOfBytes reads value bytes back as a number.
 */
#include "pin_values.h"

#include "pack.h"
#include "value_bytes.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qv
{

namespace
{

std::vector<uint8_t> encodeInt(const PinDescription& pin, const std::string& text,
                               const std::string& where)
{
    // A label matching the text wins before any number parse, so a label spelled as a number gives
    // its own value rather than that number.
    for (const auto& [value, label] : pin.labels)
        if (label == text)
            return bytesOf<int32_t>(value);
    const auto n = parseNumber(text);
    // A labelled control takes only what its panel could send: a label or its number.
    const bool labelled = !pin.labels.empty();
    // "1e3" passes as 1000, but 2.5 or 3e9 fails, so the cast below never leaves the int32 range.
    const bool whole = n && *n == std::floor(*n) && *n >= INT32_MIN && *n <= INT32_MAX;
    if (whole && (!labelled || pin.labels.count(static_cast<int32_t>(*n))))
        return bytesOf<int32_t>(static_cast<int32_t>(*n));
    // Builds the error's list of value=label pairs joined by ", ".
    std::string choices;
    for (const auto& [value, label] : pin.labels)
        choices += (choices.empty() ? "" : ", ") + std::to_string(value) + "=" + label;
    throw Error(where +
                (labelled ? " takes one of its labels (" + choices + ")"
                          : std::string(" takes a whole number")) +
                "; got \"" + text + "\"");
}

} // namespace

std::optional<double> parseNumber(const std::string& text)
{
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars takes no leading plus sign, so one is skipped here; a lone "+" then leaves
    // begin equal to end and fails.
    if (!text.empty() && *begin == '+')
        ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Trailing text such as "5ms" leaves ptr short of end and fails, and isfinite refuses "inf"
    // and "nan", which from_chars does parse.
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
        // Text that is no plain number is tried with a unit only when the pin has a scale or a
        // unit; valueOnScale then throws its own error naming that unit.
        if (!n && (pin.scale.kind != PinScale::Kind::None || !pin.unit.empty()))
            return bytesOf<float>(static_cast<float>(valueOnScale(pin, text)));
        if (!n)
            throw Error(where + " takes a number; got \"" + text + "\"");
        return bytesOf<float>(static_cast<float>(*n));
    }
    case PinType::Bool:
    {
        // A bool is sent as a single byte, 1 or 0.
        if (text == "true" || text == "on" || text == "yes" || text == "1")
            return {1};
        if (text == "false" || text == "off" || text == "no" || text == "0")
            return {0};
        throw Error(where + " takes true or false; got \"" + text + "\"");
    }
    case PinType::Text:
    {
        // Two bytes per UTF-16 code unit in machine order, with no terminator; empty text gives no
        // bytes.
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
    throw Error(where + " takes no control value");
}

std::vector<uint8_t> parseHexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // Each pass takes one comma-separated part; running while start <= size means an empty text or
    // a trailing comma yields an empty part, which throws.
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        unsigned value = 0;
        char extra = 0;
        // At most two hex digits keeps the value within 00..FF, and "%x%c" returning 1 means
        // nothing followed the digits.
        if (part.empty() || part.size() > 2 ||
            std::sscanf(part.c_str(), "%x%c", &value, &extra) != 1)
            throw Error("\"" + text +
                        "\": MIDI bytes are hex values from 00 to FF separated "
                        "by commas, e.g. 90,3C,64");
        bytes.push_back(static_cast<uint8_t>(value));
        start = comma + 1;
    }
    return bytes;
}

size_t midiMessageLength(uint8_t status)
{
    // Data bytes per status: channel messages by their high nibble, system ones by status.
    static const int channelData[7] = {2, 2, 2, 2, 1, 1, 2};
    static const int systemData[16] = {-1, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (status < 0x80)
        return 0;
    // 0x90 has high nibble 9, so index 1 gives two data bytes and a length of 3; F0 reads -1 and
    // gives 0.
    const int data = status < 0xF0 ? channelData[(status >> 4) - 8] : systemData[status & 0x0F];
    return data < 0 ? 0 : static_cast<size_t>(data) + 1;
}

size_t unpaddedMidiLength(const uint8_t* bytes, size_t size)
{
    const size_t length = size == 0 ? 0 : midiMessageLength(bytes[0]);
    // Data bytes, system exclusive, and messages no longer than their status needs come back
    // unchanged.
    if (length == 0 || size <= length)
        return size;
    // For {90, 3C, 64, 00} the length is 3 and the only byte after it is zero, so the result is 3;
    // any nonzero byte past the length keeps the full size.
    for (size_t i = length; i < size; ++i)
        if (bytes[i] != 0)
            return size;
    return length;
}

void checkMidiMessage(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || bytes[0] < 0x80)
        throw Error("a MIDI message starts with a status byte (80 to FF)");
    const uint8_t status = bytes[0];
    const bool sysex = status == 0xF0;
    // A system exclusive message must end in F7, so it needs at least two bytes.
    if (sysex && (bytes.size() < 2 || bytes.back() != 0xF7))
        throw Error("a system exclusive message runs from F0 to F7");
    // For system exclusive the last byte, F7, is left out of the data byte check.
    for (size_t i = 1; i + (sysex ? 1 : 0) < bytes.size(); ++i)
        if (bytes[i] >= 0x80)
            throw Error("MIDI data bytes lie below 80; byte " + std::to_string(i + 1) +
                        " is a status byte");
    if (sysex)
        return;
    // Status F4 gives a length of 1, so it needs 0 data bytes.
    const int needed = static_cast<int>(midiMessageLength(status)) - 1;
    if (static_cast<int>(bytes.size()) - 1 != needed)
    {
        // Room for two hex digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", status);
        throw Error(std::string("status ") + hex + " takes " + std::to_string(needed) +
                    " data byte" + (needed == 1 ? "" : "s") + "; got " +
                    std::to_string(bytes.size() - 1));
    }
}

double numberOfBytes(const PinDescription& pin, const std::vector<uint8_t>& bytes)
{
    if (pin.type == PinType::Int)
        return intOfBytes(bytes.data(), bytes.size());
    if (pin.type == PinType::Bool)
        return boolOfBytes(bytes.data(), bytes.size()) ? 1.0 : 0.0;
    // Any other type, text included, is read as a float from up to sizeof(float) leading bytes.
    return floatOfBytes(bytes.data(), bytes.size());
}

} // namespace qv
