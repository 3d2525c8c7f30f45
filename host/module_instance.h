// What a host does with one DSP module object, whichever binary interface the
// module's library speaks. qvhost drives every module through this, so the
// current-interface packs and the older-interface libraries run alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv
{

// Something a module told the host, in the order it happened.
struct SentItem
{
    enum class Kind
    {
        Value,           // transferPinValue: a control value or a MIDI message
        Streaming,       // transferPinStreaming, or an older module's pin status
        Sleep,           // announceSleep, stamped with the end of its block
        BlockSizeQuery,  // queryBlockSize
        SampleRateQuery, // querySampleRate
        SharedTable,     // obtainSharedTable
        RoutineChange,   // an older module switched its process routine
    };
    Kind kind;
    int64_t blockStart; // host frame at which the block began
    int32_t time;       // offset within the block, as the module stamped it
    int32_t pin;
    bool streaming;            // Streaming only
    std::vector<uint8_t> data; // Value: the bytes; SharedTable: the name (UTF-16)

    int64_t absoluteTime() const { return blockStart + time; }
    int32_t asInt() const;
    float asFloat() const;
    bool asBool() const;
    std::u16string asText() const;
};

// What the host keeps of the module's calls in sent().
enum class Recording
{
    All,   // sends, sleep requests and host queries
    Sends, // sends and sleep requests
    None,  // nothing (benchmarks)
};

struct HostOptions
{
    int32_t blockSize = 64;
    float sampleRate = 48000.0f;
    bool offerDspHost = true; // false: the host lacks IMpDspHost (creation must fail)
    Recording recording = Recording::All;
    // Spare samples before and after every audio buffer, outside what the
    // module is given: a validator fills them with marks and checks that the
    // module never writes there. buffer(pin)[-guardFrames] to
    // buffer(pin)[blockSize + guardFrames - 1] are the host's to touch.
    int32_t guardFrames = 0;
};

// One event a host queues for a module's next block, kept as data (for
// generated or recorded runs).
struct HostEvent
{
    enum class Kind
    {
        Value,
        StreamStart,
        StreamStop,
        Midi,
        Start,
    };
    Kind kind;
    int32_t time; // offset in the block
    int32_t pin;
    std::vector<uint8_t> bytes; // Value and Midi
};

class ModuleInstance;

// Queues the event on the instance through the matching call.
void queueEvent(ModuleInstance& instance, const HostEvent& event);

class ModuleInstance
{
public:
    virtual ~ModuleInstance() = default;

    virtual bool ok() const = 0;

    // Gives an audio pin a host-owned buffer of blockSize samples (with the
    // options' guard zones around it). Returns 0 on success.
    virtual int32_t attachAudio(int32_t pin) = 0;
    // The pin's buffer, or null when it has none.
    virtual float* buffer(int32_t pin) = 0;
    // Whether something is connected to pin, as the module may ask at open.
    // Modules of the current interface never ask, so they ignore it.
    virtual void setConnected(int32_t pin, bool connected) = 0;
    // Returns 0 on success.
    virtual int32_t open() = 0;
    virtual int32_t blockSize() const = 0;

    // Events for the next block; times are offsets within it.
    virtual void pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size) = 0;
    virtual void streamStart(int32_t time, int32_t pin) = 0;
    virtual void streamStop(int32_t time, int32_t pin) = 0;
    virtual void midi(int32_t time, int32_t pin, const std::vector<uint8_t>& bytes) = 0;
    virtual void start(int32_t time) = 0;
    virtual bool hasPendingEvents() const = 0;

    // Runs one block of frames (at most blockSize) with the queued events.
    virtual int32_t process(int32_t frames) = 0;
    // Lets frames pass without calling the module (it asked to sleep).
    virtual void skip(int32_t frames) = 0;
    // True after a sleep request until events are queued again.
    virtual bool asleep() const = 0;

    virtual const std::vector<SentItem>& sent() const = 0;
    virtual void clearSent() = 0;
    // Heap allocations the module made while processing the last block.
    virtual size_t allocationsInLastProcess() const = 0;

    // Between blocks, after clearSent: makes room for twice the most events
    // and sends one block has needed so far, so that the host's own records
    // never allocate inside a block of that size. True when it had to grow
    // (a burst beyond the room reserved at creation).
    virtual bool keepHeadroom() { return false; }
};

} // namespace qv
