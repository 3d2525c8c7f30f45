// Bytes for a pin at a moment: a MIDI message (status byte first) or the
// bytes of a control value. People give the moment in seconds (patch files,
// MIDI files, the command line); once placed on a run's clock it is a frame.
// Every host part passes these the same way, whichever the unit.
#pragma once

#include <cstdint>
#include <vector>

namespace qv
{

template <typename Time> // double: seconds; int64_t: frames of the run
struct TimedMessage
{
    Time time;
    std::vector<uint8_t> bytes;
    int32_t pin = 0; // where it goes (or came from); 0 for a one-pin source
};

} // namespace qv
