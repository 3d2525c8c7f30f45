// qvhost's Standard MIDI File reader on any bytes: it either throws
// qv::Error or returns messages in time order, each a status byte with its
// data bytes.
#include "error.h"
#include "fuzz_check.h"
#include "midi_files.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::vector<qv::TimedMessage<double>> messages;
    try
    {
        messages = qvhost::parseMidiFile({bytes, bytes + size}, "fuzz.mid");
    }
    catch (const qv::Error&)
    {
        return 0;
    }
    double last = 0.0;
    for (const auto& m : messages)
    {
        qvfuzz::require(std::isfinite(m.time) && m.time >= last, "messages in time order");
        qvfuzz::require(!m.bytes.empty() && m.bytes[0] >= 0x80 && m.bytes[0] < 0xF0,
                        "a channel message");
        last = m.time;
    }
    return 0;
}
