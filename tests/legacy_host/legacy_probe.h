// What the legacy probe library saw of its host, read back by the tests
// through a dispatcher opcode of its own.
#pragma once

#include <cstdint>

namespace legacyprobe
{

constexpr int32_t kIn = 0;   // audio input with a variable
constexpr int32_t kGate = 1; // audio input without one (buffer asked for at open)
constexpr int32_t kMode = 2; // enumeration "Plain=0, Negated,Asleep"
constexpr int32_t kOut = 3;  // output: In, -In or silence by Mode
constexpr int32_t kAux = 4;  // output
constexpr int32_t kPins = 5;
constexpr int32_t kMaxEntries = 64;

struct Seen
{
    // In the order the host sent them.
    int32_t opcodes[kMaxEntries];
    int32_t opcodeCount;
    float sampleRate;
    int32_t blockSize;
    // At open.
    int32_t pinCount;
    int32_t connected[kPins];
    const float* gateBuffer;
    // Every event, with what the module could read at that moment.
    struct Event
    {
        int32_t stamp;
        int32_t clock; // CbGetSampleClock when it arrived
        int32_t pin;
        int32_t status;
        int16_t mode;  // the Mode variable
        float inNow;   // In at the current sample, via the buffer clock
        float gateNow; // Gate likewise
    } events[kMaxEntries];
    int32_t eventCount;
    // Every process call.
    struct Call
    {
        int32_t clock; // CbGetSampleClock at its start
        int32_t first;
        int32_t count;
    } calls[kMaxEntries];
    int32_t callCount;
};

// A dispatcher opcode of the probe's own that answers the address of its
// Seen record (the probe exports only the interface's two entry points).
constexpr int32_t kSeenOpcode = 1000;

} // namespace legacyprobe
