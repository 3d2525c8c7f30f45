// Values on audio inputs as people type them: volts, the pin's own unit, or
// a unit on the pin's scale (an envelope's time curve, a pitch in octaves, a
// gain in decibels, a delay in the module's time mode). The curves are data
// in the descriptions; this file only applies them.
#include "pin_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qv
{

namespace
{

struct Suffix
{
    const char* text;
    const char* unit; // the unit it belongs to
    double perSuffix; // units per one of the suffix
};

// Longer suffixes first, so that "ms" is not read as "s".
constexpr Suffix kSuffixes[] = {{"kHz", "Hz", 1000.0}, {"Hz", "Hz", 1.0},  {"dB", "dB", 1.0},
                                {"min", "s", 60.0},    {"ms", "s", 0.001}, {"s", "s", 1.0},
                                {"mV", "V", 0.001},    {"V", "V", 1.0}};

// How a typed number reaches volts.
enum class Family
{
    Sample, // a bare number: the sample value
    Volts,
    Linear, // the pin's own unit, through its volts per unit
    Scale,  // the unit of the pin's scale, through its curve
};

// Units are matched without regard to case: "1khz" and "5MS" are typos a
// reader understands, and no two units here differ only in case.
bool endsWith(const std::string& text, const std::string& end)
{
    if (text.size() < end.size())
        return false;
    const size_t from = text.size() - end.size();
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[from + i])) !=
            std::tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

bool hasScale(const PinDescription& pin)
{
    return pin.scale.kind != PinScale::Kind::None;
}

// Which way a suffix's unit goes on this pin, if the pin takes it at all.
std::optional<Family> familyOf(const PinDescription& pin, const std::string& unit)
{
    if (unit == "V")
        return Family::Volts;
    if (hasOwnUnit(pin) && pin.unit == unit)
        return Family::Linear;
    if (hasScale(pin) && pin.scale.unit == unit)
        return Family::Scale;
    return std::nullopt;
}

const Suffix* suffixNamed(const std::string& text)
{
    for (const auto& s : kSuffixes)
        if (text == s.text)
            return &s;
    return nullptr;
}

int32_t intInput(const ValueContext& context, const std::string& name, int32_t fallback)
{
    const auto it = context.ints.find(name);
    return it == context.ints.end() ? fallback : it->second;
}

// Volts per second of delay in the mode the context gives.
double voltsPerSecond(const PinDescription& pin, const ValueContext& context)
{
    const int32_t mode = intInput(context, pin.scale.modePin, pin.scale.modeDefault);
    const auto it = pin.scale.voltIs.find(mode);
    if (it == pin.scale.voltIs.end())
        throw Error("pin " + pin.name + " takes no time while " + pin.scale.modePin + " is " +
                    std::to_string(mode));
    if (it->second == "s")
        return 1.0;
    if (it->second == "ms")
        return 1000.0;
    if (!(context.sampleRate > 0))
        throw Error("pin " + pin.name + ": a time in samples needs the sample rate");
    return context.sampleRate;
}

// Volts as a value in the scale's unit. A gain of no positive
// ratio is -inf dB.
double scaleFromVolts(const PinDescription& pin, double volts, const ValueContext& context)
{
    const PinScale& s = pin.scale;
    switch (s.kind)
    {
    case PinScale::Kind::Exponential:
        return s.atValue * std::pow(s.times, (volts - s.atVolts) / s.perVolts);
    case PinScale::Kind::Gain:
        return volts > 0 ? 20.0 * std::log10(volts / s.unityVolts)
                         : -std::numeric_limits<double>::infinity();
    case PinScale::Kind::ModeTime:
        return volts / voltsPerSecond(pin, context);
    case PinScale::Kind::None:
        break;
    }
    return volts;
}

// A value in a unit's family, the way people read it: 0.25 s is "250 ms",
// 1500 Hz is "1.5 kHz".
std::string formatQuantity(double value, std::string unit)
{
    if (unit == "Hz" && std::fabs(value) >= 1000.0)
        value /= 1000.0, unit = "kHz";
    else if (unit == "s" && value != 0 && std::fabs(value) < 1.0)
        value *= 1000.0, unit = "ms";
    char text[48];
    std::snprintf(text, sizeof text, unit.empty() ? "%g" : "%g %s", value, unit.c_str());
    return text;
}

// A sample value shown in a family, for messages.
std::string formatInFamily(const PinDescription& pin, double sample, Family family,
                           const ValueContext& context)
{
    switch (family)
    {
    case Family::Sample:
        return formatQuantity(sample, "");
    case Family::Volts:
        return formatQuantity(sample * 10.0, "V");
    case Family::Linear:
        return formatQuantity(sampleInUnit(pin, sample), pin.unit);
    case Family::Scale:
        break;
    }
    return formatQuantity(scaleFromVolts(pin, sample * 10.0, context), pin.scale.unit);
}

Family familyOfSuffix(const PinDescription& pin, const std::string& suffix)
{
    const Suffix* typed = suffixNamed(suffix);
    return typed ? familyOf(pin, typed->unit).value_or(Family::Volts) : Family::Sample;
}

// Which unit a volt is in now, where another input chooses it: a range in
// seconds then depends on that input, so the message says so.
std::string modeText(const PinDescription& pin, const ValueContext& context)
{
    if (pin.scale.kind != PinScale::Kind::ModeTime)
        return "";
    const int32_t mode = intInput(context, pin.scale.modePin, pin.scale.modeDefault);
    const auto it = pin.scale.voltIs.find(mode);
    return it == pin.scale.voltIs.end()
               ? ""
               : " while " + pin.scale.modePin + " makes 1 V 1 " + it->second;
}

// "Attack takes 1 ms .. 10 s"; a gain whose range reaches 0 V has no lower
// bound in dB.
std::string rangeText(const PinDescription& pin, Family family, const ValueContext& context)
{
    const std::string low =
        formatInFamily(pin, sampleFromUnit(pin, pin.range->first), family, context);
    const std::string high =
        formatInFamily(pin, sampleFromUnit(pin, pin.range->second), family, context);
    return pin.name + " takes " +
           (low.starts_with("-inf") ? "up to " + high : low + " .. " + high) +
           (family == Family::Sample ? " as a sample value" : "") + modeText(pin, context);
}

// A value in the scale's unit (s, Hz, dB) as volts.
double voltsOnScale(const PinDescription& pin, double value, const ValueContext& context)
{
    const PinScale& s = pin.scale;
    switch (s.kind)
    {
    case PinScale::Kind::Exponential:
        if (!(value > 0))
            throw Error((pin.range ? rangeText(pin, Family::Scale, context)
                                   : "pin " + pin.name + " takes a " +
                                         (s.unit == "Hz" ? "frequency" : "time") + " above 0") +
                        "; got " + formatQuantity(value, s.unit));
        return s.atVolts + s.perVolts * std::log(value / s.atValue) / std::log(s.times);
    case PinScale::Kind::Gain:
        return s.unityVolts * std::pow(10.0, value / 20.0);
    case PinScale::Kind::ModeTime:
        return value * voltsPerSecond(pin, context);
    case PinScale::Kind::None:
        break;
    }
    throw Error("pin " + pin.name + " has no scale");
}

// A sample is a float: a value beyond its range would reach the module as
// infinity.
double fitsASample(double sample, const PinDescription& pin, const std::string& text)
{
    if (!(std::fabs(sample) <= std::numeric_limits<float>::max()))
        throw Error("pin " + pin.name + ": \"" + text + "\" is beyond what a sample holds");
    return sample;
}

// A typed number with its suffix as volts.
double typedVolts(const PinDescription& pin, double number, const Suffix& suffix,
                  const ValueContext& context)
{
    const double value = number * suffix.perSuffix;
    switch (*familyOf(pin, suffix.unit))
    {
    case Family::Linear:
        return value * pin.voltsPerUnit;
    case Family::Scale:
        return voltsOnScale(pin, value, context);
    default:
        return value;
    }
}

// A number followed by a suffix the pin takes ("250 ms"), else empty.
struct Typed
{
    double number;
    const Suffix* suffix;
};

std::optional<Typed> splitTyped(const PinDescription& pin, const std::string& text)
{
    for (const auto& s : kSuffixes)
        if (familyOf(pin, s.unit) && endsWith(text, s.text))
        {
            std::string number = text.substr(0, text.size() - std::strlen(s.text));
            while (!number.empty() && number.back() == ' ')
                number.pop_back();
            const auto n = parseNumber(number);
            return n ? std::optional<Typed>(Typed{*n, &s}) : std::nullopt;
        }
    return std::nullopt;
}

} // namespace

std::optional<double> parseSeconds(const std::string& text)
{
    if (const auto bare = parseNumber(text))
        return bare;
    for (const auto& s : kSuffixes)
        if (std::string(s.unit) == "s" && endsWith(text, s.text) &&
            text.size() > std::strlen(s.text))
        {
            const auto n = parseNumber(text.substr(0, text.size() - std::strlen(s.text)));
            return n ? std::optional<double>(*n * s.perSuffix) : std::nullopt;
        }
    return std::nullopt;
}

ValueContext valueContext(const ModuleDescription& module,
                          const std::vector<std::pair<std::string, std::string>>& settings,
                          double sampleRate)
{
    ValueContext context;
    context.sampleRate = sampleRate;
    for (const auto& [name, text] : settings)
    {
        const PinDescription* pin = module.findPin(name);
        const auto index = parseNumber(name);
        if (!pin && index && *index >= 0 && *index < static_cast<double>(module.pins.size()))
            pin = &module.pins[static_cast<size_t>(*index)];
        if (!pin || pin->type != PinType::Int || !pin->isInput)
            continue;
        try
        {
            const auto bytes = encodeControlValue(*pin, text);
            int32_t value = 0;
            std::memcpy(&value, bytes.data(), sizeof value);
            context.ints[pin->name] = value;
        }
        catch (const Error&)
        {
        }
    }
    return context;
}

double parseSampleValue(const PinDescription& pin, const std::string& text,
                        const ValueContext& context)
{
    if (const auto bare = parseNumber(text))
    {
        checkInRange(pin, fitsASample(*bare, pin, text), "", context);
        return *bare;
    }
    if (const auto typed = splitTyped(pin, text))
    {
        const double volts = typedVolts(pin, typed->number, *typed->suffix, context);
        const double sample = fitsASample(volts / 10.0, pin, text);
        checkInRange(pin, sample, typed->suffix->text, context);
        return sample;
    }
    throw Error("pin " + pin.name + " takes a sample value (1.0 = 10 V) or a number with " +
                acceptedUnits(pin) + "; got \"" + text + "\"");
}

double valueOnScale(const PinDescription& pin, const std::string& text)
{
    const auto typed = splitTyped(pin, text);
    const auto family = typed ? familyOf(pin, typed->suffix->unit) : std::nullopt;
    if (family != Family::Scale && family != Family::Linear)
        throw Error("pin " + pin.name + " takes a number or one in " +
                    (pin.scale.kind != PinScale::Kind::None ? pin.scale.unit : pin.unit) +
                    "; got \"" + text + "\"");
    // The value stands where volts stand on an audio input, so the range
    // check reads it as the sample value of a tenth of it.
    const double value = typedVolts(pin, typed->number, *typed->suffix, {});
    checkInRange(pin, fitsASample(value, pin, text) / 10.0, typed->suffix->text, {});
    return value;
}

double parseSampleValue(const PinDescription& pin, const std::string& text)
{
    return parseSampleValue(pin, text, ValueContext{});
}

void checkInRange(const PinDescription& pin, double sample, const std::string& suffix,
                  const ValueContext& context)
{
    if (!pin.range)
        return;
    const double low = sampleFromUnit(pin, pin.range->first);
    const double high = sampleFromUnit(pin, pin.range->second);
    // Typing an end of the range exactly may land a rounding step beyond it.
    const double slack = 1e-9 * std::max({1.0, std::fabs(low), std::fabs(high)});
    if (sample >= low - slack && sample <= high + slack)
        return;
    const Family family = familyOfSuffix(pin, suffix);
    throw Error(rangeText(pin, family, context) + "; got " +
                formatInFamily(pin, sample, family, context));
}

std::string acceptedUnits(const PinDescription& pin)
{
    // The base unit before its multiple or fraction; min and mV go unsaid.
    static const char* const shown[] = {"Hz", "kHz", "dB", "s", "ms", "V"};
    std::string list;
    for (const char* text : shown)
        if (familyOf(pin, suffixNamed(text)->unit))
            list += (list.empty() ? "" : ", ") + std::string(text);
    return list;
}

bool hasOwnUnit(const PinDescription& pin)
{
    return !pin.unit.empty() && pin.unit != "V";
}

double sampleOnScale(const PinDescription& pin, double value, const ValueContext& context)
{
    return voltsOnScale(pin, value, context) / 10.0;
}

double scaleOfSample(const PinDescription& pin, double sample, const ValueContext& context)
{
    return scaleFromVolts(pin, sample * 10.0, context);
}

double sampleInUnit(const PinDescription& pin, double sample)
{
    const double volts = sample * 10.0;
    return hasOwnUnit(pin) ? volts / pin.voltsPerUnit : volts;
}

double sampleFromUnit(const PinDescription& pin, double value)
{
    const double volts = hasOwnUnit(pin) ? value * pin.voltsPerUnit : value;
    return volts / 10.0;
}

std::string formatInUnit(const PinDescription& pin, double sample)
{
    return formatQuantity(sampleInUnit(pin, sample), hasOwnUnit(pin) ? pin.unit : "V");
}

std::string formatOnScale(const PinDescription& pin, double sample, const ValueContext& context)
{
    if (!hasScale(pin))
        return formatInUnit(pin, sample);
    try
    {
        return formatInFamily(pin, sample, Family::Scale, context);
    }
    catch (const Error&)
    {
        return formatInUnit(pin, sample); // a time in samples at an unknown rate
    }
}

std::optional<std::string> wrapNotice(const PinDescription& pin, double sample,
                                      const ValueContext& context)
{
    if (!pin.wrap || pin.scale.kind != PinScale::Kind::ModeTime || !(context.sampleRate > 0))
        return std::nullopt;
    const PinWrap& wrap = *pin.wrap;
    int32_t length = intInput(context, wrap.lengthPin, wrap.lengthDefault);
    // The module ignores a length outside its list and keeps the one it has.
    if (length < 0 || length >= static_cast<int32_t>(wrap.frames.size()))
        length = wrap.lengthDefault;
    double frames = wrap.frames[static_cast<size_t>(length)];
    for (double rate : wrap.doublesAbove)
        if (context.sampleRate > rate)
            frames *= 2.0;
    const double seconds = scaleFromVolts(pin, sample * 10.0, context);
    const double delay = seconds * context.sampleRate;
    if (!(delay >= frames))
        return std::nullopt;
    const double held = frames / context.sampleRate;
    return pin.name + ": " + formatQuantity(seconds, "s") + " is longer than the " +
           formatQuantity(held, "s") + " that " + wrap.lengthPin + " holds at " +
           formatQuantity(context.sampleRate, "Hz") + "; it wraps around to " +
           formatQuantity(std::fmod(delay, frames) / context.sampleRate, "s");
}

} // namespace qv
