// The commands a player types while a patch runs live, parsed on the main
// thread into records small enough to cross to the audio thread.
#pragma once

#include "plan.h"

#include <cstdint>
#include <string>

namespace qvhost
{

// What the main thread asks of the audio thread: a control value for one
// node's input, or where the patch is (answered with a Position report).
struct ControlRecord
{
    enum class Action : int32_t
    {
        Set,
        Position,
        Learn, // bytes: the qv::engine::PlannedController to bind
    };
    Action action;
    int32_t node;
    int32_t pin;
    int32_t size;
    uint8_t bytes[120];
};

struct LiveCommand
{
    enum class Kind
    {
        None,     // an empty line
        Set,      // control: the value
        Position, // control: the question
        Learn,    // control: the controller to bind; learning: the same
        Quit,
        Help,
    };
    Kind kind = Kind::None;
    ControlRecord control{};
    std::string reply; // Set: the line that confirms it ("filter.Frequency = 2 kHz")
    qv::engine::PlannedController learning{};
};

// "set NODE.PIN VALUE", "learn NODE.PIN", "position", "quit", "help" (or an
// empty line). The pin must be an input nothing is connected to (audio inputs
// take values in their units), and the value fit it and its range. Throws
// qv::Error saying what is wrong.
LiveCommand parseLiveCommand(const std::string& line, const qv::engine::Plan& plan);

// What parseLiveCommand understands, for "help".
const char* liveCommandHelp();

} // namespace qvhost
