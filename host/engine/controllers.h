// MIDI controllers moving inputs: a patch's controller resolved against its
// plan, and the arithmetic that turns a controller's message into the
// input's value. The engine (engine.cpp) applies them as the messages leave
// their MIDI source, in `run` and `live` alike.
#pragma once

#include "plan.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv::engine
{

// [main-thread] Checks a patch's controller: its source is a MIDI source
// node, its input may be set (settableInput), min and max fit the input's
// range, and an exponential curve has min and max of one sign, neither 0.
// Throws Error naming the patch file, node and pin.
PlannedController resolveController(const Plan& plan, const PatchController& controller);

// A control change, pitch bend or channel pressure message, as a controller
// would match it. Any thread; allocates nothing.
struct ControllerMessage
{
    ControlKind kind;
    int32_t number;  // the control change's number; 0 for the others
    int32_t channel; // 0 .. 15
    double position; // 0 .. 1: the value over its largest (127 or 16383)
};
std::optional<ControllerMessage> readControllerMessage(const uint8_t* bytes, size_t size);

// Whether the message moves this controller.
bool moves(const PlannedController& controller, const ControllerMessage& message);

// The input's value at a position 0 .. 1: linear from low to high, or
// geometric (equal ratios for equal moves, as pitch and time are heard).
double controllerValue(const PlannedController& controller, double position);

// [main-thread] A controller bound by learning, before its message is
// known: from the input's described range (when it describes none, the
// whole of 0 .. 10 V, a labelled int's labels, or 0 .. 1), exponential for
// a frequency or a time that stays above 0.
PlannedController learningController(const Plan& plan, PinRef target);

// [main-thread] The patch entry that makes the controller, as one JSON line.
std::string controllerJson(const Plan& plan, const PlannedController& controller);

} // namespace qv::engine
