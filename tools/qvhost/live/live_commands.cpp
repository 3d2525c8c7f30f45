/*
 * Turns a line typed while the patch plays into a LiveCommand. For "set", it resolves the node and
 * pin against the plan and encodes the value into a fixed-size ControlRecord, so the audio thread
 * receives only indices and bytes, never names or strings. Any problem is thrown as a qv::Error
 * whose message is meant for the player.
 */
#include "live_commands.h"

#include "control_values.h"
#include "error.h"

#include "pin_values.h"

#include <cstring>
#include <sstream>

namespace qvhost
{

namespace
{

// Returns the index of the first node with that name; ControlRecord carries this index, not the
// name.
size_t nodeNamed(const qv::engine::Plan& plan, const std::string& name)
{
    for (size_t n = 0; n < plan.nodes.size(); ++n)
        if (plan.nodes[n].entry.name == name)
            return n;
    throw qv::Error("the patch has no node \"" + name + "\"");
}

// The pin may be given by name or by index. Outputs, audio pins and MIDI pins are refused, leaving
// the int, float, bool and text inputs.
const qv::PinDescription& controlInput(const qv::engine::PlannedNode& node, const std::string& pin)
{
    const auto& found = qv::findPinByNameOrIndex(node.description, pin);
    if (!found.isInput || found.type == qv::PinType::Audio || found.type == qv::PinType::Midi)
        throw qv::Error("\"" + node.entry.name + "." + found.name +
                        "\" is no control input (set takes int, float, bool and text inputs)");
    // A host node takes text (a sampler's file) only as it is made.
    if (node.kind == qv::engine::NodeKind::Host && found.type == qv::PinType::Text)
        throw qv::Error("\"" + node.entry.name + "." + found.name +
                        "\" is read when the patch starts; change it in the patch file");
    return found;
}

// Strips spaces, tabs and a trailing '\r' from a line ending; a line that is all blanks gives "".
// For example, " mix.Gain1 \r" gives "mix.Gain1".
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// "set node.pin value", the value being the rest of the line (text may have
// spaces); or "set node.pin name=value" for pin names with spaces.
ControlRecord parseSet(std::istringstream& in, const qv::engine::Plan& plan)
{
    std::string rest;
    std::getline(in, rest);
    rest = trimmed(rest);
    // An '=' anywhere in the line takes precedence over whitespace as the split. For example,
    // "mix.Gain1 0.5" splits at the space, giving target "mix.Gain1" and value "0.5", while
    // "osc.Fine tune=3" gives target "osc.Fine tune" and value "3".
    const auto equals = rest.find('=');
    const auto split = equals != std::string::npos ? equals : rest.find_first_of(" \t");
    const std::string target = trimmed(rest.substr(0, split));
    const std::string value = split == std::string::npos ? "" : trimmed(rest.substr(split + 1));
    // The node name ends at the first dot, so the pin part may itself contain dots. Neither side
    // may be empty.
    const auto dot = target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
        throw qv::Error("set takes NODE.PIN VALUE (or NODE.PIN=VALUE), e.g. set mix.Gain1 0.5");
    if (value.empty())
        throw qv::Error("set " + target + ": which value?");
    const size_t node = nodeNamed(plan, target.substr(0, dot));
    const auto& pin = controlInput(plan.nodes[node], target.substr(dot + 1));
    const auto bytes = qv::encodeControlValue(pin, value);
    ControlRecord record{ControlRecord::Action::Set,
                         static_cast<int32_t>(node),
                         pin.index,
                         static_cast<int32_t>(bytes.size()),
                         {}};
    // The record holds at most 120 value bytes. A longer encoding is refused here, before memcpy
    // could run past the array.
    if (bytes.size() > sizeof record.bytes)
        throw qv::Error("set " + target + ": the value is too long to send live");
    std::memcpy(record.bytes, bytes.data(), bytes.size());
    return record;
}

} // namespace

LiveCommand parseLiveCommand(const std::string& line, const qv::engine::Plan& plan)
{
    std::istringstream in(line);
    std::string word;
    LiveCommand command;
    // A blank line yields Kind::None with a zeroed record.
    if (!(in >> word))
        return command;
    if (word == "quit" || word == "exit")
        command.kind = LiveCommand::Kind::Quit;
    else if (word == "position")
    {
        command.kind = LiveCommand::Kind::Position;
        // A Position record needs only its action; node, pin and size stay zero from control{}.
        command.control.action = ControlRecord::Action::Position;
    }
    else if (word == "help")
        command.kind = LiveCommand::Kind::Help;
    else if (word == "set")
    {
        command.kind = LiveCommand::Kind::Set;
        // parseSet reads the rest of the line after "set" from the same stream.
        command.control = parseSet(in, plan);
    }
    else
        throw qv::Error("unknown command \"" + word + "\" (try help)");
    return command;
}

const char* liveCommandHelp()
{
    return "commands:\n"
           "  set NODE.PIN VALUE   give a control input a value (labels, numbers, true/false)\n"
           "  set NODE.PIN=VALUE   the same, for pin names with spaces\n"
           "  position             the patch's frame and the server's frame time now\n"
           "  help                 this list\n"
           "  quit                 stop and print a summary (Ctrl-C does the same)\n";
}

} // namespace qvhost
