// One DSP module object driven by our host: it implements the host interface
// the module talks to, owns the audio buffers, builds each block's event list
// and records everything the module sends back in a SentRecorder, which the
// engine's own nodes use too.
#pragma once

#include "module_instance.h"
#include "pack.h"
#include "shared_tables.h"

#include <mp/interfaces.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv
{

// The list of what a module sent during a block, kept without touching the
// heap once it has settled: clearing keeps the item slots, and the byte
// buffers of cleared values are kept for the next values.
class SentRecorder
{
public:
    // Room for items sends, and as many payloads of up to payloadBytes.
    explicit SentRecorder(size_t items = 1024, size_t payloadBytes = 16);

    const std::vector<SentItem>& items() const { return items_; }
    // A new item; data is empty but keeps a reused buffer's capacity.
    SentItem& add(SentItem::Kind kind, int64_t blockStart, int32_t time, int32_t pin);
    // add() with a payload copied in.
    SentItem& addValue(int64_t blockStart, int32_t time, int32_t pin, const void* data,
                       size_t size);
    // Forgets the items; their buffers go back to the spares.
    void clear();
    // Between blocks: room for twice the most items one block has used, so a
    // block that sends up to that much allocates nothing. True when it grew.
    // Nothing grows once the room is fixed.
    bool keepHeadroom();
    // Before the first block: room for items sends in all, fixed from now
    // on: a send beyond it is dropped and counted.
    void fixRoom(size_t items);
    size_t dropped() const { return dropped_; }

private:
    void grow(size_t items);

    std::vector<SentItem> items_;
    std::vector<std::vector<uint8_t>> spares_;
    size_t payloadBytes_;
    size_t mostItems_ = 0;
    bool fixed_ = false;
    size_t dropped_ = 0;
    SentItem overflow_{}; // what a dropped send writes to
};

class HostedModule final : public ModuleInstance, private mp::IMpDspHost
{
public:
    // Creates the module id from pack. Check createResult() before use.
    HostedModule(const Pack& pack, const std::u16string& id, SharedTables& tables,
                 HostOptions options = {});
    ~HostedModule() override;
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    int32_t createResult() const { return createResult_; }
    bool ok() const override { return plugin_ != nullptr; }
    mp::IMpPlugin* plugin() const { return plugin_; }

    // Gives pin a host-owned buffer of blockSize samples (zeros) and attaches
    // it. Returns attachBuffer's result; the buffer is kept only on success.
    int32_t attachAudio(int32_t pin) override;
    float* buffer(int32_t pin) override;
    // The module never asks about connections.
    void setConnected(int32_t, bool) override {}
    int32_t open() override;

    // Between blocks. A larger block size re-attaches larger buffers.
    void setBlockSize(int32_t frames);
    int32_t blockSize() const override { return blockSize_; }
    void setSampleRate(float hz) { sampleRate_ = hz; }
    float sampleRate() const { return sampleRate_; }

    // Events for the next block; times are offsets within it. They are sent
    // in time order, simultaneous ones in the order given.
    void pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size) override;
    void setInt(int32_t time, int32_t pin, int32_t value);
    void setFloat(int32_t time, int32_t pin, float value);
    void setBool(int32_t time, int32_t pin, bool value);
    void setText(int32_t time, int32_t pin, const std::u16string& value);
    void streamStart(int32_t time, int32_t pin) override;
    void streamStop(int32_t time, int32_t pin) override;
    void midi(int32_t time, int32_t pin, const std::vector<uint8_t>& bytes) override;
    void start(int32_t time) override;
    void rawEvent(int32_t time, int32_t type, int32_t pin, const void* data, int32_t size);
    bool hasPendingEvents() const override { return !pending_.empty(); }
    bool keepHeadroom() override;
    void reserveEvents(size_t events) override;
    size_t droppedEvents() const override { return dropped_ + sent_.dropped(); }

    // Runs one block of frames (at most blockSize) with the queued events (a
    // null list when there are none) and clears the queue. Heap allocations
    // made by the module during the call are counted.
    int32_t process(int32_t frames) override;
    size_t allocationsInLastProcess() const override { return lastAllocations_; }
    // Lets frames pass without calling the module (the host leaves a sleeping
    // module alone); its buffers keep what they hold.
    void skip(int32_t frames) override { clock_ += frames; }
    // Frames processed so far.
    int64_t clock() const { return clock_; }

    // True after announceSleep until events are queued again.
    bool asleep() const override { return asleep_; }

    const std::vector<SentItem>& sent() const override { return sent_.items(); }
    void clearSent() override { sent_.clear(); }
    // This host as the module sees it, to create further objects with.
    mp::IMpUnknown* hostUnknown() { return static_cast<mp::IMpDspHost*>(this); }
    // References the module holds on this host interface.
    int32_t hostReferences() const { return references_; }
    // Releases the module now rather than at destruction; hostReferences()
    // then tells whether it let go of every reference it took on this host.
    void releaseModule();

private:
    // IMpUnknown
    int32_t MP_STDCALL queryInterface(const mp::MpGuid& iid, void** outObject) override;
    int32_t MP_STDCALL addRef() override { return ++references_; }
    int32_t MP_STDCALL release() override { return --references_; }
    // IMpDspHost
    int32_t MP_STDCALL transferPinValue(int32_t time, int32_t pinIndex, int32_t size,
                                        const void* data) override;
    int32_t MP_STDCALL transferPinStreaming(int32_t time, int32_t pinIndex,
                                            int32_t streaming) override;
    int32_t MP_STDCALL announceSleep() override;
    int32_t MP_STDCALL queryBlockSize(int32_t* outBlockSize) override;
    int32_t MP_STDCALL querySampleRate(float* outSampleRate) override;
    int32_t MP_STDCALL obtainSharedTable(const char16_t* name, void** outTable, float sampleRate,
                                         int32_t size, int32_t* outIsNew) override;
    int32_t MP_STDCALL reserved6() override { return mp::ResultNoSupport; }
    int32_t MP_STDCALL reserved9() override { return mp::ResultNoSupport; }
    int32_t MP_STDCALL reserved10() override { return mp::ResultNoSupport; }
    int32_t MP_STDCALL reserved11() override { return mp::ResultNoSupport; }
    int32_t MP_STDCALL reserved12() override { return mp::ResultNoSupport; }
    int32_t MP_STDCALL reserved13() override { return mp::ResultNoSupport; }
    int32_t MP_STDCALL reserved14() override { return mp::ResultNoSupport; }
    int32_t MP_STDCALL reserved15() override { return mp::ResultNoSupport; }

    // Whether this host keeps items of that kind (its Recording option).
    bool keeps(SentItem::Kind kind) const
    {
        const bool isQuery = kind == SentItem::Kind::BlockSizeQuery ||
                             kind == SentItem::Kind::SampleRateQuery ||
                             kind == SentItem::Kind::SharedTable;
        return recording_ == Recording::All || (recording_ == Recording::Sends && !isQuery);
    }
    // Null when the item is not kept.
    SentItem* record(SentItem::Kind kind, int32_t time, int32_t pin);
    const mp::TimedEvent* buildEventList();

    // Queued events stay plain records; payloads longer than 8 bytes wait in
    // one byte store, so queuing reuses storage instead of allocating.
    struct Pending
    {
        mp::TimedEvent event;
        size_t extraOffset; // into extra_, when event.size > 8
    };

    SharedTables& tables_;
    mp::IMpPlugin* plugin_ = nullptr;
    int32_t createResult_ = mp::ResultFail;
    bool offerDspHost_ = true;
    Recording recording_ = Recording::All;
    int32_t references_ = 0;
    int32_t guardFrames_;
    int32_t blockSize_;
    float sampleRate_;
    std::map<int32_t, std::vector<float>> buffers_; // guard zones included
    std::vector<Pending> pending_;                  // in time order, simultaneous ones as given
    std::vector<uint8_t> extra_;
    std::vector<mp::TimedEvent> eventList_;
    size_t mostPending_ = 0;
    size_t mostExtra_ = 0;
    bool fixedRoom_ = false; // reserveEvents was called: drop, never grow
    size_t dropped_ = 0;
    SentRecorder sent_;
    int64_t clock_ = 0;
    int32_t frames_ = 0; // of the block being processed
    bool asleep_ = false;
    size_t lastAllocations_ = 0;
};

} // namespace qv
