// What a host does with one DSP module object, whichever binary interface the
// module's library speaks. qvhost drives every module through this, so the
// current-interface packs and the older-interface libraries run alike.
//
// Threads and life cycle, as the tags on each operation say:
// - [main-thread]: the thread that creates the instance and destroys it (the
//   engine's creator, an LV2 host's instantiate and activate).
// - [audio-thread]: the thread that runs its blocks (the same thread for a
//   render; the audio device's for live; an LV2 host's run).
// - [!opened] before open, [opened] after it. module_start.h holds the one
//   order in which a host takes an instance from creation to its first block.
// An instance is never called from two threads at once: a host hands it from
// its main thread to its audio thread, and back, between calls.
#pragma once

#include <cstddef>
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

// [audio-thread & opened] Queues the event on the instance through the
// matching call.
void queueEvent(ModuleInstance& instance, const HostEvent& event);

class ModuleInstance
{
public:
    // [main-thread]
    virtual ~ModuleInstance() = default;

    // [any thread] Whether the module object exists.
    virtual bool ok() const = 0;

    // [main-thread & !opened] Gives an audio pin a host-owned buffer of
    // blockSize samples (with the options' guard zones around it). Returns 0
    // on success.
    virtual int32_t attachAudio(int32_t pin) = 0;
    // [any thread] The pin's buffer, or null when it has none. It stays put
    // from attachAudio to destruction: the audio thread writes inputs and
    // reads outputs there between blocks.
    virtual float* buffer(int32_t pin) = 0;
    // [main-thread & !opened] Whether something is connected to pin, as the
    // module may ask at open. Modules of the current interface never ask, so
    // they ignore it.
    virtual void setConnected(int32_t pin, bool connected) = 0;
    // [main-thread & !opened] Once, after the buffers. Returns 0 on success.
    virtual int32_t open() = 0;
    // [any thread]
    virtual int32_t blockSize() const = 0;

    // [audio-thread & opened] Events for the next block; times are offsets
    // within it. Between blocks, and on the main thread for the first events
    // before the first block. Queuing allocates nothing within the room
    // keepHeadroom keeps.
    virtual void pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size) = 0;
    virtual void streamStart(int32_t time, int32_t pin) = 0;
    virtual void streamStop(int32_t time, int32_t pin) = 0;
    virtual void midi(int32_t time, int32_t pin, const std::vector<uint8_t>& bytes) = 0;
    virtual void start(int32_t time) = 0;
    // [audio-thread & opened]
    virtual bool hasPendingEvents() const = 0;

    // [audio-thread & opened] Runs one block of frames (at most blockSize)
    // with the queued events. Allocates nothing on the host's side. (A block
    // of no frames on the main thread settles an older module's first
    // events; see settlesAtStart.)
    virtual int32_t process(int32_t frames) = 0;
    // [audio-thread & opened] Lets frames pass without calling the module (it
    // asked to sleep).
    virtual void skip(int32_t frames) = 0;
    // [main-thread or audio-thread & opened] Before the first block: sets
    // the clock frames back, so that the first block runs before frame 0 (a
    // host runs a patch a moment before anything is played) and the frames
    // after it keep their numbers.
    void startEarly(int32_t frames) { skip(-frames); }
    // [audio-thread & opened] True after a sleep request until events are
    // queued again.
    virtual bool asleep() const = 0;

    // [audio-thread] What the module sent in the blocks since clearSent,
    // read between blocks.
    virtual const std::vector<SentItem>& sent() const = 0;
    virtual void clearSent() = 0;
    // [audio-thread] Heap allocations the module made while processing the
    // last block.
    virtual size_t allocationsInLastProcess() const = 0;

    // [audio-thread] Between blocks, after clearSent: makes room for twice
    // the most events and sends one block has needed so far, so that the
    // host's own records never allocate inside a block of that size. True
    // when it had to grow (a burst beyond the room reserved at creation; the
    // only allocation on the audio thread).
    virtual bool keepHeadroom() { return false; }

    // [main-thread & opened] Before the first block: room for events queued
    // for one block, and for as many sends, on top of what the instance
    // keeps from its creation. From then on its storage is fixed: what a
    // block brings beyond that room is dropped and counted (droppedEvents),
    // never allocated, and keepHeadroom grows nothing.
    virtual void reserveEvents(size_t events) { (void)events; }
    // [audio-thread] Events and sends dropped so far for want of room.
    virtual size_t droppedEvents() const { return 0; }

    // [audio-thread & opened] Between blocks: the first note of a new phrase
    // reaches this voice of a mono chain, so a module that clears its state
    // on a gate (the delay network with its mono mode on) does so at its next
    // positive gate only, not at the legato notes after it. Modules of the
    // current interface have no such call; for them it does nothing.
    virtual void armMonoReset() {}

    // [any thread] Whether the module acts on each event as it arrives (the
    // older interface) and so takes its first events on the main thread, in
    // a block of no frames (settleFirstEvents in module_start.h).
    virtual bool settlesAtStart() const { return false; }
};

} // namespace qv
