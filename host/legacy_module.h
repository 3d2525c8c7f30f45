// One DSP object of the older module interface driven by our host. The
// object talks to the host through numbered callback opcodes and takes events
// one at a time at their exact sample, so the host splits every block at the
// events and calls whatever process entry the object's record holds at that
// moment.
#pragma once

#include "legacy_pack.h"
#include "module_instance.h"

#include <se/boundary.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv
{

// One pin as the module described it (dispatcher opcode 6).
struct LegacyPin
{
    int32_t index = 0;
    std::string name;
    int32_t direction = se::DR_IN;
    int32_t datatype = se::DT_FSAMPLE;
    std::optional<std::string> defaultValue; // nullopt: the module gave none
    std::optional<std::string> extra;        // item list or four bounds
    int32_t flags = 0;
    void* variable = nullptr; // the module's variable for the value, or null

    bool isAudio() const { return datatype == se::DT_FSAMPLE; }
    bool isOutput() const { return direction == se::DR_OUT; }
    // Enumerations: value -> item name, from the item list.
    std::map<int32_t, std::string> items() const;
};

// An enumeration's item list: "A=2, B,C" gives 2=A, 3=B, 4=C (names trimmed).
std::map<int32_t, std::string> parseEnumerationItems(const std::string& list);

// One call of the process entry.
struct LegacyProcessCall
{
    int32_t first;
    int32_t count;
    se::ProcessEntry entry; // the entry the record held when it was called
};

class LegacyHostedModule final : public ModuleInstance
{
public:
    // Creates DSP object index of pack and learns its pins. Check ok().
    explicit LegacyHostedModule(const LegacyPack& pack, int32_t index = 0,
                                HostOptions options = {});
    // Sends OpClose unless the object is already closed.
    ~LegacyHostedModule() override;
    LegacyHostedModule(const LegacyHostedModule&) = delete;
    LegacyHostedModule& operator=(const LegacyHostedModule&) = delete;

    bool ok() const override { return record_ != nullptr; }
    // The object's record; null once closed.
    se::HostModuleRecord* record() const { return record_; }
    const std::vector<LegacyPin>& pins() const { return pins_; }

    // Every audio pin has its buffer from creation on; this only checks that
    // pin is one. Returns 0 for an audio pin, -1 otherwise.
    int32_t attachAudio(int32_t pin) override;
    float* buffer(int32_t pin) override;
    // Connection state the module asks for (nothing is connected by default).
    // The module reads it at open.
    void setConnected(int32_t pin, bool connected) override;
    bool connected(int32_t pin) const;

    // Sample rate, block size, then open. Returns the open result.
    int32_t open() override;
    int32_t blockSize() const override { return blockSize_; }
    float sampleRate() const { return sampleRate_; }

    // A dispatcher call as it is (OpClose also forgets the record).
    se::SeInt dispatch(int32_t opcode, int32_t index = 0, se::SeInt value = 0,
                       void* pointer = nullptr, float floatValue = 0.0f);
    // Dispatcher opcode 6 on a zeroed descriptor; returns its result.
    se::SeInt describePin(int32_t index, se::SEPinProperties& out);
    // OpNotify, between blocks.
    void notify(int32_t index = 0);
    // OpNotify: the older interface's way to arm a mono reset.
    void armMonoReset() override { notify(); }
    // OpClose: the object destroys itself. Returns the dispatcher's result.
    se::SeInt close();

    // Events for the next block; times are offsets within it. Each is
    // delivered when the sample clock reaches it, simultaneous ones in the
    // order given. Times past the block wait for the next one.
    void setStatus(int32_t time, int32_t pin, int32_t status);
    // An enumeration (or boolean) pin: the value goes into the module's
    // variable just before the pin's PinChanged status is delivered.
    void setValue(int32_t time, int32_t pin, int32_t value);
    // Any event as it is; its time_stamp is set when it is delivered.
    void rawEvent(int32_t time, int32_t type, int32_t intValue, int16_t shortValue,
                  se::SeInt pointerOrPin);

    // The common face: an int (enumeration, boolean) value or, for an audio
    // pin, a new still value already in its buffer.
    void pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size) override;
    void streamStart(int32_t time, int32_t pin) override;
    void streamStop(int32_t time, int32_t pin) override;
    // This interface has no MIDI pins and no start event.
    void midi(int32_t, int32_t, const std::vector<uint8_t>&) override {}
    void start(int32_t) override {}
    bool hasPendingEvents() const override { return !pending_.empty(); }
    bool keepHeadroom() override;
    void reserveEvents(size_t events) override;
    size_t droppedEvents() const override { return dropped_; }
    // It handles each event as it arrives, and may allocate then.
    bool settlesAtStart() const override { return true; }

    // Runs frames samples: the process entry for each stretch between
    // events, the events at their samples. Returns 0.
    int32_t process(int32_t frames) override;
    void skip(int32_t frames) override;
    bool asleep() const override { return asleep_; }
    // The 32-bit sample clock of the next block's first sample (it wraps).
    uint32_t sampleClock() const { return blockStart_; }
    // Between blocks, e.g. to test a wrapping clock.
    void setSampleClock(uint32_t clock) { blockStart_ = clock; }
    // Frames processed or skipped so far.
    int64_t clock() const { return frames_; }

    const std::vector<SentItem>& sent() const override { return sent_; }
    void clearSent() override { sent_.clear(); }
    // Allocations inside the process entry calls of the last block.
    size_t allocationsInLastProcess() const override { return processAllocations_; }
    // Allocations while the last block's events were handled (a setting may
    // legitimately allocate, e.g. a delay buffer when the module switches on).
    size_t allocationsInLastEvents() const { return eventAllocations_; }
    // The process entry calls of the last block, in order.
    const std::vector<LegacyProcessCall>& lastCalls() const { return calls_; }

private:
    struct Pending
    {
        int32_t time;
        se::HostEvent event;
        bool writesValue; // into the pin's variable before delivery
        int32_t value;
    };

    static se::SeInt SE_CDECL callback(se::HostModuleRecord* record, int32_t opcode, int32_t index,
                                       se::SeInt value, void* pointer, float floatValue);
    se::SeInt answer(int32_t opcode, int32_t index, se::SeInt value, void* pointer);
    se::SeInt pinStatusFromModule(int32_t pin, se::SeInt status, void* clock);
    se::SeInt sleepRequest();
    se::SeInt routineChanged();
    se::SeInt pinBuffer(int32_t pin) const;
    float* blockStart(int32_t pin);
    uint32_t splitClock() const { return blockStart_ + static_cast<uint32_t>(offset_); }

    void describePins();
    void createBuffers();
    bool validPin(int32_t pin) const;
    void queue(const Pending& event);
    size_t deliverDue(size_t next);
    void deliver(Pending& event);
    void runStretch(int32_t first, int32_t count);
    void keepLaterEvents(size_t delivered, int32_t frames);
    void record(SentItem::Kind kind, int32_t time, int32_t pin, bool streaming = false);

    se::HostModuleRecord* record_ = nullptr;
    Recording recording_;
    int32_t guardFrames_;
    int32_t blockSize_;
    float sampleRate_;
    std::vector<LegacyPin> pins_;
    std::vector<std::vector<float>>
        buffers_; // per pin, guard zones included; empty for non-audio pins
    std::vector<uint8_t> connected_;
    std::vector<Pending> pending_; // kept in time order
    std::vector<LegacyProcessCall> calls_;
    std::vector<SentItem> sent_;
    uint32_t blockStart_ = 0; // sample clock of the current block's element 0
    int32_t offset_ = 0;      // the split point within the block
    int32_t blockFrames_ = 0;
    bool processing_ = false;
    int64_t frames_ = 0;
    bool asleep_ = false;
    size_t processAllocations_ = 0;
    size_t mostPending_ = 0;
    bool fixedRoom_ = false; // reserveEvents was called: drop, never grow
    size_t dropped_ = 0;
    size_t mostSent_ = 0;
    size_t eventAllocations_ = 0;
};

} // namespace qv
