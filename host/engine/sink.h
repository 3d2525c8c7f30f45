// Where a patch's results go: chosen audio outputs block by block, and MIDI
// messages with their times. Sound and MIDI files are sinks the caller
// provides; the engine itself writes no file.
#pragma once

#include "module_instance.h"

#include <cstdint>
#include <vector>

namespace qv::engine
{

class Sink
{
public:
    virtual ~Sink() = default;
    // After every block, on the thread running blocks: channels[i] holds the
    // block's frames samples of the i-th chosen output. Must not allocate if
    // the caller needs blocks free of allocation.
    virtual void audio(const float* const* channels, size_t channelCount, int64_t blockStart,
                       int32_t frames) = 0;
    // During a block, on the thread running blocks: the input-th chosen MIDI
    // output sent bytes at frame (counted from the start of the run).
    virtual void midi(size_t input, int64_t frame, const std::vector<uint8_t>& bytes) = 0;
    // After the last block (Engine::finish): complete and close what it writes.
    virtual void finish() {}
};

// Told what chosen nodes send, after each of their blocks, on the thread
// running blocks (an event log).
class SendObserver
{
public:
    virtual ~SendObserver() = default;
    virtual void sent(size_t node, const std::vector<SentItem>& items) = 0;
};

} // namespace qv::engine
