// Values people set on inputs that nothing feeds, wherever they type them
// (a patch's "set" and "at", its controllers, `qvhost live`'s set): which
// inputs may be set, what a typed value becomes, and the checks that refuse
// a value the pin cannot take. Main thread; nothing here runs in a block.
#pragma once

#include "pin_values.h"
#include "plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::engine
{

// The bytes an input takes for a typed value: an audio input a float
// sample value (the text in the pin's units, see parseSampleValue), a
// control input its encoding. A value outside the pin's described range is
// refused with the range. The context gives the node's other settings and
// its rate, on which some units depend (a delay time in the module's time
// mode); empty: every other input at its default. Throws Error.
std::vector<uint8_t> settingBytes(const PinDescription& pin, const std::string& text,
                                  const ValueContext& context = {});

// The context of a planned node's values: its settings and the plan's rate.
ValueContext valueContextOf(const Plan& plan, size_t node);

// The number a typed value stands for on an audio, int or float input: the
// sample value, or the pin's own number. Checked as settingBytes checks.
double settingNumber(const PinDescription& pin, const std::string& text,
                     const ValueContext& context = {});

// The bytes of a number on an audio, int (rounded) or float input.
// Allocates nothing. Returns the size written into out (at most 4).
int32_t numberBytes(const PinDescription& pin, double value, uint8_t out[4]);

// Whether anything is connected to the input (an edge ends there).
bool isFed(const Plan& plan, PinRef ref);

// The input "node.pin" names, if it may be set while the patch plays: it
// must be an input of a value (not MIDI) and nothing may be connected to
// it. Throws Error saying why not.
PinRef settableInput(const Plan& plan, const std::string& nodeDotPin);

// "filter.Frequency = 2 kHz": a setting as it is confirmed to a player (a
// number in the pin's unit or on its scale, an int by its label, anything
// else as typed); a second line when the module wraps the value around.
std::string describeSetting(const Plan& plan, PinRef ref, const std::vector<uint8_t>& bytes,
                            const std::string& typed);

} // namespace qv::engine
