#include "live_commands.h"

#include "control_values.h"
#include "error.h"

#include "controllers.h"
#include "input_settings.h"
#include "pin_values.h"

#include <cstring>
#include <sstream>
#include <type_traits>

namespace qvhost
{

namespace
{

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

static_assert(std::is_trivially_copyable_v<qv::engine::PlannedController> &&
              sizeof(qv::engine::PlannedController) <= sizeof(ControlRecord::bytes));

ControlRecord recordOf(ControlRecord::Action action, qv::engine::PinRef ref, const void* bytes,
                       size_t size, const std::string& target)
{
    ControlRecord record{
        action, static_cast<int32_t>(ref.node), ref.pin, static_cast<int32_t>(size), {}};
    if (size > sizeof record.bytes)
        throw qv::Error("set " + target + ": the value is too long to send live");
    std::memcpy(record.bytes, bytes, size);
    return record;
}

// "set node.pin value", the value being the rest of the line (text may have
// spaces); or "set node.pin name=value" for pin names with spaces.
void parseSet(std::istringstream& in, const qv::engine::Plan& plan, LiveCommand& command)
{
    std::string rest;
    std::getline(in, rest);
    rest = trimmed(rest);
    const auto equals = rest.find('=');
    const auto split = equals != std::string::npos ? equals : rest.find_first_of(" \t");
    const std::string target = trimmed(rest.substr(0, split));
    const std::string value = split == std::string::npos ? "" : trimmed(rest.substr(split + 1));
    const auto dot = target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
        throw qv::Error("set takes NODE.PIN VALUE (or NODE.PIN=VALUE), e.g. set mix.Gain1 0.5");
    if (value.empty())
        throw qv::Error("set " + target + ": which value?");
    const qv::engine::PinRef ref = qv::engine::settableInput(plan, target);
    const auto& pin = plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
    const auto bytes =
        qv::engine::settingBytes(pin, value, qv::engine::valueContextOf(plan, ref.node));
    command.control = recordOf(ControlRecord::Action::Set, ref, bytes.data(), bytes.size(), target);
    command.reply = qv::engine::describeSetting(plan, ref, bytes, value);
}

// "learn node.pin": the next controller that moves binds to the input.
void parseLearn(std::istringstream& in, const qv::engine::Plan& plan, LiveCommand& command)
{
    std::string rest;
    std::getline(in, rest);
    const std::string target = trimmed(rest);
    if (target.empty())
        throw qv::Error("learn takes NODE.PIN, e.g. learn filter.Resonance");
    const qv::engine::PinRef ref = qv::engine::settableInput(plan, target);
    const auto& pin = plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
    if (pin.type != qv::PinType::Audio && pin.type != qv::PinType::Int &&
        pin.type != qv::PinType::Float)
        throw qv::Error("learn " + target + ": a controller moves audio, int and float inputs");
    bool hasMidi = false;
    for (const auto& node : plan.nodes)
        hasMidi = hasMidi || node.kind == qv::engine::NodeKind::Midi;
    if (!hasMidi)
        throw qv::Error("learn: the patch has no MIDI source node for a controller to come from");
    command.learning = qv::engine::learningController(plan, ref);
    command.control = recordOf(ControlRecord::Action::Learn, ref, &command.learning,
                               sizeof command.learning, target);
}

} // namespace

LiveCommand parseLiveCommand(const std::string& line, const qv::engine::Plan& plan)
{
    std::istringstream in(line);
    std::string word;
    LiveCommand command;
    if (!(in >> word))
        return command;
    if (word == "quit" || word == "exit")
        command.kind = LiveCommand::Kind::Quit;
    else if (word == "position")
    {
        command.kind = LiveCommand::Kind::Position;
        command.control.action = ControlRecord::Action::Position;
    }
    else if (word == "help")
        command.kind = LiveCommand::Kind::Help;
    else if (word == "set")
    {
        command.kind = LiveCommand::Kind::Set;
        parseSet(in, plan, command);
    }
    else if (word == "learn")
    {
        command.kind = LiveCommand::Kind::Learn;
        parseLearn(in, plan, command);
    }
    else
        throw qv::Error("unknown command \"" + word + "\" (try help)");
    return command;
}

const char* liveCommandHelp()
{
    return "commands:\n"
           "  set NODE.PIN VALUE   give an input nothing feeds a value (labels, numbers,\n"
           "                       true/false; audio inputs in their units: 2kHz, 5ms, -6dB)\n"
           "  set NODE.PIN=VALUE   the same, for pin names with spaces\n"
           "  learn NODE.PIN       bind the next MIDI controller that moves to the input\n"
           "  position             the patch's frame and the server's frame time now\n"
           "  help                 this list\n"
           "  quit                 stop and print a summary (Ctrl-C does the same)\n";
}

} // namespace qvhost
