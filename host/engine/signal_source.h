// Signals for audio inputs: generators here, sound files from callers that
// can read them. Values are sample values (1.0 stands for 10 V), as modules
// see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::engine
{

// Called on the engine's thread, one block at a time, in frame order.
class SignalSource
{
public:
    virtual ~SignalSource() = default;
    // A constant source reaches the module as a non-streaming pin.
    virtual bool streaming() const = 0;
    // Writes frames [start, start + n) of the signal; must not allocate.
    virtual void fill(float* out, int64_t start, int32_t n) = 0;
    // Frames a file holds; generators have no length of their own.
    virtual std::optional<int64_t> length() const { return std::nullopt; }
    // Before the first block: sources whose shape spans the whole render
    // (ramp, sweep) learn its length.
    virtual void setRenderLength(int64_t) {}
};

// MIDI messages that arrive while a patch runs (a live input), rather than
// being known before it starts.
class MidiSource
{
public:
    virtual ~MidiSource() = default;
    // During a block, on the engine's thread: the next message that arrived
    // before frame end (counted from the start of the run) into frame and
    // bytes, or false when there is none. Called until it returns false;
    // must not allocate while bytes has the capacity for the message.
    virtual bool next(int64_t end, int64_t& frame, std::vector<uint8_t>& bytes) = 0;
    // [main-thread] The most messages one block may bring (a port's room per
    // cycle): the engine reserves room for them before the first block.
    virtual size_t mostPerBlock() const { return kDefaultMostPerBlock; }
    static constexpr size_t kDefaultMostPerBlock = 1024;
};

// Parses a generator:
//   const:V  sine:HZ[:AMP]  saw:HZ[:AMP]  square:HZ[:DUTY]  clock:HZ[:DUTY]  noise[:AMP]  impulse
//   step:T:V0:V1  ramp:V0:V1  sweep:F0:F1[:AMP]
// Null when the text names no generator (it may be a file for the caller);
// throws qv::Error when it names one with bad values.
std::unique_ptr<SignalSource> makeGenerator(const std::string& sourceText, double sampleRate);

} // namespace qv::engine
