/*
 * Turns text typed for an input that nothing feeds into the bytes the engine sends, refuses values
 * or inputs that cannot take it, and describes the accepted setting back. settableInput resolves
 * "node.pin" against a Plan. settingBytes then encodes the text: audio inputs through
 * parseSampleValue in the pin's units, other inputs through encodeControlValue with a range check
 * for int and float. describeSetting formats those bytes for the player. valueContextOf supplies
 * the node's settings and the plan's rate, on which unit parsing and scale formatting depend.
 */
#include "input_settings.h"

#include "pin_values.h"
#include "value_bytes.h"
#include "voice_section.h"

#include <cmath>
#include <cstring>

namespace qv::engine
{

namespace
{

// The types this file reads back as a single number with numberOfBytes; ranges and settingNumber
// apply only to these.
bool isNumeric(const PinDescription& pin)
{
    return pin.type == PinType::Audio || pin.type == PinType::Int || pin.type == PinType::Float;
}

// An int or float input's range (an audio input's is checked as its value is
// read, in the unit typed). A value written at a range's end may come back a
// rounding away from it.
void checkRange(const PinDescription& pin, double value, const std::string& text)
{
    if (!pin.range)
        return;
    const auto [low, high] = *pin.range;
    // The slack scales with the range, so 0 .. 10 gives 1e-8 and 10.000000001 passes; a range of 0
    // .. 0 gets no slack. A NaN fails both comparisons below and is refused.
    const double slack = 1e-9 * std::max(std::fabs(low), std::fabs(high));
    if (value >= low - slack && value <= high + slack)
        return;
    char range[64];
    std::snprintf(range, sizeof range, "%g .. %g", low, high);
    throw Error("pin " + pin.name + ": \"" + text + "\" is outside its range, " + range);
}

} // namespace

std::vector<uint8_t> settingBytes(const PinDescription& pin, const std::string& text,
                                  const ValueContext& context)
{
    if (pin.type != PinType::Audio)
    {
        auto bytes = encodeControlValue(pin, text);
        // The check reads the number back from the encoded bytes rather than the text, so it
        // judges the value that would actually be sent.
        if (isNumeric(pin))
            checkRange(pin, numberOfBytes(pin, bytes), text);
        return bytes;
    }
    const double sample = parseSampleValue(pin, text, context);
    // numberBytes takes its float branch for an audio pin and writes four bytes, exactly filling
    // this vector.
    std::vector<uint8_t> bytes(sizeof(float));
    numberBytes(pin, sample, bytes.data());
    return bytes;
}

ValueContext valueContextOf(const Plan& plan, size_t node)
{
    // The node index is not checked; it must be below plan.nodes.size().
    const PlannedNode& planned = plan.nodes[node];
    return valueContext(planned.description, planned.entry.settings, plan.sampleRate);
}

double settingNumber(const PinDescription& pin, const std::string& text,
                     const ValueContext& context)
{
    if (!isNumeric(pin))
        throw Error("pin " + pin.name + " is a " + pinTypeName(pin.type) +
                    " input; only audio, int and float inputs take a number");
    // Going through settingBytes gives a number the same parsing and range checks as a value that
    // is sent.
    return numberOfBytes(pin, settingBytes(pin, text, context));
}

int32_t numberBytes(const PinDescription& pin, double value, uint8_t out[4])
{
    if (pin.type == PinType::Int)
    {
        // llround sends halves away from zero, so 2.5 is sent as 3 and -2.5 as -3.
        const auto whole = static_cast<int32_t>(std::llround(value));
        std::memcpy(out, &whole, sizeof whole);
        return sizeof whole;
    }
    // Every non-int pin, audio or float, is stored as a float; 0.1 becomes the nearest float, not
    // exactly 0.1.
    const auto sample = static_cast<float>(value);
    std::memcpy(out, &sample, sizeof sample);
    return sizeof sample;
}

bool isFed(const Plan& plan, PinRef ref)
{
    // A linear scan over all edges; any edge ending at this pin counts.
    for (const auto& edge : plan.edges)
        if (edge.to == ref)
            return true;
    return false;
}

PinRef settableInput(const Plan& plan, const std::string& nodeDotPin)
{
    const PinAt at = pinAt(nodeDotPin);
    // pinAt leaves the node empty for text with no dot, a leading dot or a trailing dot, so "osc",
    // ".Freq" and "osc." all land here.
    if (at.node.empty())
        throw Error("\"" + nodeDotPin + "\" is not of the form node.pin");
    // A voiced node is set through its first voice's copy, and the engine
    // sets it in every voice.
    const std::string copy = plan.voices ? voiceNodeName(at.node, 0) : at.node;
    // The first node named either plainly or as the first voice's copy is taken.
    for (size_t n = 0; n < plan.nodes.size(); ++n)
    {
        if (plan.nodes[n].entry.name != at.node && plan.nodes[n].entry.name != copy)
            continue;
        const auto& pin = findPinByNameOrIndex(plan.nodes[n].description, at.pin);
        // The error names the pin by its own name, even when it was given by index.
        const std::string name = at.node + "." + pin.name;
        if (!pin.isInput || pin.type == PinType::Midi)
            throw Error("\"" + name + "\" is a " + pinTypeName(pin.type) +
                        (pin.isInput ? " input" : " output") +
                        "; only inputs that hold a value are set");
        // This check runs before the host-text check, so a fed text input reports that it is
        // connected.
        if (isFed(plan, {n, pin.index}))
            throw Error("\"" + name +
                        "\" is connected; it follows what feeds it (set an input nothing feeds)");
        // A host node takes text (a sampler's file) only as it is made.
        if (plan.nodes[n].kind == NodeKind::Host && pin.type == PinType::Text)
            throw Error("\"" + name +
                        "\" is read when the patch starts; change it in the patch file");
        return {n, pin.index};
    }
    // Reached only when no node name matched; a missing pin on a matching node is left to
    // findPinByNameOrIndex.
    throw Error("the patch has no node \"" + at.node + "\"");
}

std::string describeSetting(const Plan& plan, PinRef ref, const std::vector<uint8_t>& bytes,
                            const std::string& typed)
{
    // ref.pin is used unchecked as an index into the pins; a ref from settableInput satisfies
    // this.
    const auto& pin = plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
    const ValueContext context = valueContextOf(plan, ref.node);
    std::string value;
    if (pin.type == PinType::Audio)
    {
        value = formatInUnit(pin, numberOfBytes(pin, bytes));
        if (pin.scale.kind != PinScale::Kind::None) // "1.75 V (5 ms)"
            value += " (" + formatOnScale(pin, numberOfBytes(pin, bytes), context) + ")";
        if (const auto notice = wrapNotice(pin, numberOfBytes(pin, bytes), context))
            value += "\n" + plan.nodes[ref.node].entry.name + "." + *notice;
    }
    else if (pin.type == PinType::Int &&
             pin.labels.count(static_cast<int32_t>(numberOfBytes(pin, bytes))))
        value = pin.labels.at(static_cast<int32_t>(numberOfBytes(pin, bytes)));
    else if (isNumeric(pin))
    {
        // Thirty-two bytes hold any %g output of a double, which is at most about thirteen
        // characters.
        char text[32];
        std::snprintf(text, sizeof text, "%g", numberOfBytes(pin, bytes));
        value = text;
        // A float on a scale stands where volts stand: its sample is a tenth.
        if (pin.scale.kind != PinScale::Kind::None) // "0.501187 (-6 dB)"
            value += " (" + formatOnScale(pin, numberOfBytes(pin, bytes) / 10, context) + ")";
    }
    else
        value = typed;
    // A non-empty voiced name reports the setting once under the section's name; otherwise
    // plan.pinName names the single pin.
    const std::string voiced = voicedName(plan, ref.node);
    if (!voiced.empty())
        return voiced + "." + pin.name + " = " + value + " (every voice)";
    return plan.pinName(ref) + " = " + value;
}

} // namespace qv::engine
