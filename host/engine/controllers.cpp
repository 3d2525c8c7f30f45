/*
 * Resolves a patch's MIDI controllers against its plan, reads controller messages from raw MIDI
 * bytes, and maps a message's position 0 .. 1 onto the target input's value; it also builds
 * controllers bound by learning and writes any controller back as a patch line. resolveController
 * and learningController both fill low and high as sample values and call useLogScale, whose
 * logScale, logPerLn and logOffset then steer controllerValue. controllerJson turns those sample
 * values back into the patch's text through endText.
 */
#include "controllers.h"

#include "input_settings.h"
#include "pin_values.h"

#include <cmath>
#include <cstdio>

namespace qv::engine
{

namespace
{

const PinDescription& pinOf(const Plan& plan, PinRef ref)
{
    return plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
}

// The first node with this name decides: it must be a MIDI source node, or this throws rather than
// looking further.
size_t sourceNode(const Plan& plan, const std::string& name)
{
    for (size_t n = 0; n < plan.nodes.size(); ++n)
        if (plan.nodes[n].entry.name == name)
        {
            if (plan.nodes[n].kind != NodeKind::Midi)
                throw Error(Where{plan.file, name},
                            "a controller comes from a MIDI source node (\"midi\": ...)");
            return n;
        }
    throw Error(Where{plan.file, name}, "no node of this name (a controller's \"from\")");
}

// Turns a controller's min or max text into the pin's sample value; an error is thrown again
// naming the file, node and pin.
double endOf(const Plan& plan, PinRef target, const std::string& text)
{
    const auto& pin = pinOf(plan, target);
    try
    {
        return settingNumber(pin, text, valueContextOf(plan, target.node));
    }
    catch (const Error& e)
    {
        throw Error(Where{plan.file, plan.nodes[target.node].entry.name, pin.name}, e.what());
    }
}

std::string numberText(double value)
{
    char text[32];
    // Six significant digits, so 0.1 gives "0.1" and 1234567 gives "1.23457e+06".
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// As a patch writes it: in the pin's unit on an audio input.
std::string endText(const PinDescription& pin, double value)
{
    if (pin.type != PinType::Audio)
        return numberText(value);
    std::string text = formatInUnit(pin, value);
    // The first space in the formatted text is dropped, so the value is quoted as a single word.
    text.erase(text.find(' '), 1);
    return "\"" + text + "\"";
}

// Where the sample value follows the logarithm of the pin's unit, the curve
// is reckoned in that unit (volts / 10 = (atVolts + perVolts x log_times(value /
// atValue)) / 10).
void useLogScale(const PinDescription& pin, PlannedController& c)
{
    const PinScale& s = pin.scale;
    if (pin.type != PinType::Audio || s.kind != PinScale::Kind::Exponential)
        return;
    c.logScale = true;
    // Worked example: perVolts 1, times 2, atVolts 0, atValue 440 give logPerLn ≈ 0.1443 and
    // logOffset ≈ -0.878, so 880 maps to 0.1443 × 6.780 - 0.878 ≈ 0.1, that is, 1 V / 10.
    c.logPerLn = s.perVolts / std::log(s.times) / 10;
    c.logOffset = s.atVolts / 10 - c.logPerLn * std::log(s.atValue);
}

} // namespace

PlannedController resolveController(const Plan& plan, const PatchController& entry)
{
    PlannedController c;
    c.source = sourceNode(plan, entry.from);
    c.kind = entry.kind;
    c.number = entry.number;
    c.channel = entry.channel;
    const Where where{plan.file, entry.to.node, entry.to.pin};
    try
    {
        c.target = settableInput(plan, entry.to.text());
    }
    catch (const Error& e)
    {
        throw Error(where, std::string("a controller's input: ") + e.what());
    }
    c.low = endOf(plan, c.target, entry.min);
    c.high = endOf(plan, c.target, entry.max);
    c.exponential = entry.exponential;
    useLogScale(pinOf(plan, c.target), c);
    // On a log scale low and high are samples, and an exponential curve is linear in them, so the
    // sign rule applies only otherwise; the negated test also rejects NaN.
    if (c.exponential && !c.logScale && !(c.low * c.high > 0))
        throw Error(where, "an exponential curve runs between two values of one sign, neither 0 "
                           "(min " +
                               entry.min + ", max " + entry.max + ")");
    // Written negated so that NaN fails as well.
    if (!(entry.smoothing >= 0 && entry.smoothing <= 60))
        throw Error(where, "smoothing is a time constant of 0 to 60 seconds");
    c.smoothing = entry.smoothing;
    return c;
}

std::optional<ControllerMessage> readControllerMessage(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return std::nullopt;
    // The low nibble carries the channel and the high nibble the message kind.
    const int32_t channel = bytes[0] & 0x0F;
    switch (bytes[0] & 0xF0)
    {
    case 0xB0:
        if (size < 3)
            return std::nullopt;
        return ControllerMessage{ControlKind::Change, bytes[1] & 0x7F, channel,
                                 (bytes[2] & 0x7F) / 127.0};
    case 0xE0:
        if (size < 3)
            return std::nullopt;
        return ControllerMessage{ControlKind::Bend, 0, channel,
                                 ((bytes[2] & 0x7F) << 7 | (bytes[1] & 0x7F)) / 16383.0};
    case 0xD0:
        // Channel pressure has a single data byte, so two bytes are enough.
        return ControllerMessage{ControlKind::Pressure, 0, channel, (bytes[1] & 0x7F) / 127.0};
    default:
        return std::nullopt;
    }
}

bool moves(const PlannedController& controller, const ControllerMessage& message)
{
    // The number matters only for a control change; a negative channel matches every channel.
    return controller.kind == message.kind &&
           (controller.kind != ControlKind::Change || controller.number == message.number) &&
           (controller.channel < 0 || controller.channel == message.channel);
}

double controllerValue(const PlannedController& controller, double position)
{
    if (controller.logScale)
    {
        if (controller.exponential) // even steps in the logarithm: in volts
            return controller.low + (controller.high - controller.low) * position;
        // On a log scale with a linear curve, the ends go back to the unit, the position is spread
        // evenly there, and the result returns to a sample: 220 to 880 Hz at 0.5 gives 550 Hz, not
        // 440.
        const auto unit = [&](double sample)
        { return std::exp((sample - controller.logOffset) / controller.logPerLn); };
        const double low = unit(controller.low);
        return controller.logOffset +
               controller.logPerLn * std::log(low + (unit(controller.high) - low) * position);
    }
    if (controller.exponential)
        return controller.low * std::pow(controller.high / controller.low, position);
    return controller.low + (controller.high - controller.low) * position;
}

PlannedController learningController(const Plan& plan, PinRef target)
{
    const auto& pin = pinOf(plan, target);
    PlannedController c;
    c.target = target;
    auto whole = pin.type == PinType::Audio ? std::pair{0.0, 10.0} : std::pair{0.0, 1.0};
    if (!pin.labels.empty()) // a labelled int: from its first label to its last
        whole = {pin.labels.begin()->first, pin.labels.rbegin()->first};
    const auto [low, high] = pin.range.value_or(whole);
    const bool audio = pin.type == PinType::Audio;
    // A described range is in the pin's unit and is turned into samples; without one, an audio
    // input's 0 .. 10 V becomes the samples 0 .. 1.
    c.low = audio && pin.range ? sampleFromUnit(pin, low) : audio ? low / 10 : low;
    c.high = audio && pin.range ? sampleFromUnit(pin, high) : audio ? high / 10 : high;
    useLogScale(pin, c);
    // Hz and s get an exponential curve only when low is above 0, since a geometric curve needs
    // both ends of one sign.
    c.exponential = c.logScale || ((pin.unit == "Hz" || pin.unit == "s") && c.low > 0);
    return c;
}

std::string controllerJson(const Plan& plan, const PlannedController& c)
{
    const auto& pin = pinOf(plan, c.target);
    std::string json = "{ \"from\": \"" + plan.nodes[c.source].entry.name + "\", ";
    if (c.kind == ControlKind::Change)
        json += "\"cc\": " + std::to_string(c.number) + ", ";
    else
        json += c.kind == ControlKind::Bend ? "\"bend\": true, " : "\"pressure\": true, ";
    if (c.channel >= 0)
        json += "\"channel\": " + std::to_string(c.channel + 1) + ", ";
    json += "\"to\": \"" + plan.pinName(c.target) + "\", \"min\": " + endText(pin, c.low) +
            ", \"max\": " + endText(pin, c.high) + ", \"curve\": \"" +
            (c.exponential ? "exp" : "linear") + "\"";
    // Smoothing is written only when it is above 0.
    if (c.smoothing > 0)
        json += ", \"smoothing\": " + numberText(c.smoothing);
    json += " }";
    return json;
}

} // namespace qv::engine
