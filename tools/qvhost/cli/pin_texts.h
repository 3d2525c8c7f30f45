// How a pin's units, default and notes read for people: one wording for
// qvhost describe's table and the module manual's.
#pragma once

#include "descriptions.h"

#include <string>
#include <vector>

namespace qvhost
{

// An input's default as its user types it and, on an audio pin, as the
// sample value the module receives: "1 kHz = 100"; on a scale, with the
// volts between: "15.8489 ms = 3 V = 0.3".
std::string pinDefaultText(const qv::PinDescription& pin);

// What an audio input may be typed in ("s, ms, V"); an output's unit.
std::string pinUnitText(const qv::PinDescription& pin);

// The pin's note followed by its labels ("...; 0=LowPass, 1=HighPass").
std::string pinNotesText(const qv::PinDescription& pin);

// The range a person may set ("-4 .. 11"), empty when none is described.
std::string pinRangeText(const qv::PinDescription& pin);

// What a module does by design beyond its pins (the rate it is made for, a
// fixed filter's passband gain), one sentence each.
std::vector<std::string> moduleNotes(const qv::ModuleDescription& module);

} // namespace qvhost
