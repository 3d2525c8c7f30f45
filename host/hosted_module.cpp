/*
 * Hosts one DSP module. The constructor creates it with this object as its IMpDspHost, and
 * attachAudio gives its pins float buffers with guard zones. The event calls queue timed events,
 * which process links into one TimedEvent list per block. Callbacks during process are recorded in
 * a SentRecorder, and alloc::Pause keeps the host's own bookkeeping out of the module's allocation
 * count. Storage starts reserved; between blocks keepHeadroom grows it to twice the peak seen,
 * while reserveEvents freezes it so overflowing events and sends are dropped and counted.
 */
#include "hosted_module.h"

#include "alloc_counter.h"

#include <algorithm>
#include <cstring>

namespace qv
{

namespace
{
// Events and payload bytes a block can take without the host allocating.
constexpr size_t kReservedEvents = 256;
// extra_ takes only payloads longer than 8 bytes; shorter ones travel inline in the event.
constexpr size_t kReservedExtraBytes = 4096;
} // namespace

HostedModule::HostedModule(const Pack& pack, const std::u16string& id, SharedTables& tables,
                           HostOptions options)
    : tables_(tables), offerDspHost_(options.offerDspHost), recording_(options.recording),
      guardFrames_(std::max(options.guardFrames, 0)), blockSize_(options.blockSize),
      sampleRate_(options.sampleRate)
{
    pending_.reserve(kReservedEvents);
    eventList_.reserve(kReservedEvents);
    extra_.reserve(kReservedExtraBytes);
    void* object = nullptr;
    createResult_ = pack.createObject(id, 0, static_cast<mp::IMpDspHost*>(this), &object);
    if (createResult_ == mp::ResultOk && object)
    {
        void* plugin = nullptr;
        static_cast<mp::IMpUnknown*>(object)->queryInterface(mp::IID_IMpPlugin, &plugin);
        // The creation reference is dropped either way; plugin_ keeps the reference from
        // queryInterface, or stays null and createResult_ becomes ResultNoSupport.
        static_cast<mp::IMpUnknown*>(object)->release();
        plugin_ = static_cast<mp::IMpPlugin*>(plugin);
        if (!plugin_)
            createResult_ = mp::ResultNoSupport;
    }
}

HostedModule::~HostedModule()
{
    releaseModule();
}

void HostedModule::releaseModule()
{
    if (plugin_)
        plugin_->release();
    plugin_ = nullptr;
}

int32_t HostedModule::queryInterface(const mp::MpGuid& iid, void** outObject)
{
    if (iid == mp::IID_IMpUnknown || (offerDspHost_ && iid == mp::IID_IMpDspHost))
    {
        *outObject = static_cast<mp::IMpDspHost*>(this);
        // Each successful query adds to references_, so a module that releases everything it took
        // leaves hostReferences at 0.
        addRef();
        return mp::ResultOk;
    }
    *outObject = nullptr;
    return mp::ResultNoSupport;
}

int32_t HostedModule::attachAudio(int32_t pin)
{
    // Storage holds guardFrames_ zeros before and after the block, and the module gets a pointer
    // past the leading guard; blockSize 64 with guard 8 gives 80 floats, with the module's pointer
    // at index 8.
    std::vector<float> storage(static_cast<size_t>(blockSize_ + 2 * guardFrames_), 0.0f);
    const int32_t result = plugin_->attachBuffer(pin, storage.data() + guardFrames_);
    if (result == mp::ResultOk)
        buffers_[pin] = std::move(storage);
    return result;
}

float* HostedModule::buffer(int32_t pin)
{
    auto it = buffers_.find(pin);
    // Same offset as the pointer given to the module, so callers see exactly the samples it
    // writes.
    return it == buffers_.end() ? nullptr : it->second.data() + guardFrames_;
}

int32_t HostedModule::open()
{
    return plugin_->open();
}

void HostedModule::setBlockSize(int32_t frames)
{
    // Only growth reallocates; a smaller size keeps the larger buffers and just lowers blockSize_.
    if (frames > blockSize_)
    {
        for (auto& [pin, storage] : buffers_)
        {
            const size_t end = static_cast<size_t>(guardFrames_ + blockSize_);
            // The last sample of the current block carries into the new frames and trailing guard;
            // with guard 8 and block 64 the value at index 71 fills from index 72 on. Storage too
            // short for that uses 0.
            const float last = end > 0 && end <= storage.size() ? storage[end - 1] : 0.0f;
            storage.resize(static_cast<size_t>(frames + 2 * guardFrames_), last);
            // resize fills only elements it adds, so this also overwrites the old trailing guard,
            // which now lies inside the enlarged block.
            std::fill(storage.begin() + guardFrames_ + blockSize_, storage.end(), last);
            // Resizing can move the data, so every buffer is re-attached at its new address; the
            // result of attachBuffer is not checked.
            plugin_->attachBuffer(pin, storage.data() + guardFrames_);
        }
    }
    blockSize_ = frames;
}

void HostedModule::rawEvent(int32_t time, int32_t type, int32_t pin, const void* data, int32_t size)
{
    // Room is lacking when pending_ is at capacity, or when a payload over 8 bytes would push
    // extra_ past its capacity.
    const bool noRoom = pending_.size() == pending_.capacity() ||
                        (size > 8 && extra_.size() + static_cast<size_t>(size) > extra_.capacity());
    // Without fixedRoom_ the vectors simply grow and nothing is dropped.
    if (fixedRoom_ && noRoom)
    {
        ++dropped_;
        return;
    }
    Pending p{};
    p.event.time = time;
    p.event.type = type;
    p.event.pinIndex = pin;
    p.event.size = size;
    if (size > 8)
    {
        // An offset rather than a pointer, because extra_ may reallocate as later payloads arrive;
        // buildEventList turns it into a pointer.
        p.extraOffset = extra_.size();
        const auto* bytes = static_cast<const uint8_t*>(data);
        extra_.insert(extra_.end(), bytes, bytes + size);
    }
    else if (size > 0)
    {
        // Payloads of 1 to 8 bytes go inline; a size of 0 or below copies nothing.
        std::memcpy(p.event.inlineData, data, static_cast<size_t>(size));
    }
    // After every event at the same or an earlier time: the list stays in
    // time order without a sort (which would need scratch memory).
    const auto at =
        std::upper_bound(pending_.begin(), pending_.end(), time,
                         [](int32_t t, const Pending& other) { return t < other.event.time; });
    pending_.insert(at, p);
    // These peaks are what keepHeadroom doubles.
    mostPending_ = std::max(mostPending_, pending_.size());
    mostExtra_ = std::max(mostExtra_, extra_.size());
    // Any queued event clears the asleep state.
    asleep_ = false;
}

void HostedModule::pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size)
{
    rawEvent(time, mp::EventPinUpdate, pin, data, size);
}

void HostedModule::setInt(int32_t time, int32_t pin, int32_t value)
{
    pinUpdate(time, pin, &value, sizeof value);
}

void HostedModule::setFloat(int32_t time, int32_t pin, float value)
{
    pinUpdate(time, pin, &value, sizeof value);
}

void HostedModule::setBool(int32_t time, int32_t pin, bool value)
{
    const uint8_t byte = value ? 1 : 0;
    pinUpdate(time, pin, &byte, 1);
}

void HostedModule::setText(int32_t time, int32_t pin, const std::u16string& value)
{
    // Size in bytes, two per UTF-16 unit, with no terminator.
    pinUpdate(time, pin, value.data(), static_cast<int32_t>(value.size() * 2));
}

void HostedModule::streamStart(int32_t time, int32_t pin)
{
    rawEvent(time, mp::EventStreamStart, pin, nullptr, 0);
}

void HostedModule::streamStop(int32_t time, int32_t pin)
{
    rawEvent(time, mp::EventStreamStop, pin, nullptr, 0);
}

void HostedModule::midi(int32_t time, int32_t pin, const std::vector<uint8_t>& bytes)
{
    rawEvent(time, mp::EventMidi, pin, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void HostedModule::start(int32_t time)
{
    // Pin -1 marks an event that belongs to no pin.
    rawEvent(time, mp::EventStart, -1, nullptr, 0);
}

const mp::TimedEvent* HostedModule::buildEventList()
{
    // Nothing queued gives the module a null list and leaves eventList_ untouched.
    if (pending_.empty())
        return nullptr;
    eventList_.clear();
    for (auto& p : pending_)
    {
        eventList_.push_back(p.event);
        // Pointers into extra_ are taken only here, after every payload is stored, and extra_ is
        // not changed again until process clears it.
        eventList_.back().extraData = p.event.size > 8 ? extra_.data() + p.extraOffset : nullptr;
    }
    // eventList_ is fully built before linking, so the next pointers stay valid for the whole
    // process call.
    for (size_t i = 0; i + 1 < eventList_.size(); ++i)
        eventList_[i].next = &eventList_[i + 1];
    eventList_.back().next = nullptr;
    return eventList_.data();
}

int32_t HostedModule::process(int32_t frames)
{
    const mp::TimedEvent* events = buildEventList();
    frames_ = frames;
    // Only the module's call is counted; host callbacks inside it pause the counter.
    alloc::beginCounting();
    const int32_t result = plugin_->process(frames, events);
    lastAllocations_ = alloc::endCounting();
    // The queue and its payloads are emptied whatever the module returned; their capacity stays
    // for the next block.
    pending_.clear();
    extra_.clear();
    // clock_ advances by the frames passed, which are not checked against blockSize_.
    clock_ += frames;
    return result;
}

void HostedModule::reserveEvents(size_t events)
{
    // Adds room on top of the current capacity, and eventList_ matches it so buildEventList never
    // reallocates.
    pending_.reserve(pending_.capacity() + events);
    eventList_.reserve(pending_.capacity());
    // Sends are capped as well, so both directions drop rather than grow from now on.
    sent_.fixRoom(sent_.items().capacity() + events);
    fixedRoom_ = true;
}

bool HostedModule::keepHeadroom()
{
    if (fixedRoom_)
        return false;
    bool grew = sent_.keepHeadroom();
    // Room grows to twice the busiest block; a peak of 300 queued events reserves 600.
    if (pending_.capacity() < 2 * mostPending_)
    {
        pending_.reserve(2 * mostPending_);
        eventList_.reserve(2 * mostPending_);
        grew = true;
    }
    if (extra_.capacity() < 2 * mostExtra_)
    {
        extra_.reserve(2 * mostExtra_);
        grew = true;
    }
    return grew;
}

// Only a kept item is host work that may allocate; a callback that keeps
// nothing returns without touching the allocation counter.
SentItem* HostedModule::record(SentItem::Kind kind, int32_t time, int32_t pin)
{
    // clock_ is the sample at which the current block starts, stored with each item.
    return keeps(kind) ? &sent_.add(kind, clock_, time, pin) : nullptr;
}

int32_t HostedModule::transferPinValue(int32_t time, int32_t pinIndex, int32_t size,
                                       const void* data)
{
    // This early return is what lets item below be used without a null check.
    if (!keeps(SentItem::Kind::Value))
        return mp::ResultOk;
    alloc::Pause hostWork;
    SentItem* item = record(SentItem::Kind::Value, time, pinIndex);
    // A null or empty payload leaves an empty value; assign replaces whatever bytes a reused
    // buffer held.
    if (size > 0 && data)
        item->data.assign(static_cast<const uint8_t*>(data),
                          static_cast<const uint8_t*>(data) + size);
    else
        item->data.clear();
    return mp::ResultOk;
}

int32_t HostedModule::transferPinStreaming(int32_t time, int32_t pinIndex, int32_t streaming)
{
    if (!keeps(SentItem::Kind::Streaming))
        return mp::ResultOk;
    alloc::Pause hostWork;
    // Dereferencing is valid only because of the keeps check above.
    record(SentItem::Kind::Streaming, time, pinIndex)->streaming = streaming != 0;
    return mp::ResultOk;
}

int32_t HostedModule::announceSleep()
{
    alloc::Pause hostWork;
    // It takes effect after the block: the module has handled all of it.
    record(SentItem::Kind::Sleep, frames_, -1);
    asleep_ = true;
    return mp::ResultOk;
}

int32_t HostedModule::queryBlockSize(int32_t* outBlockSize)
{
    *outBlockSize = blockSize_;
    if (!keeps(SentItem::Kind::BlockSizeQuery))
        return mp::ResultOk;
    alloc::Pause hostWork;
    record(SentItem::Kind::BlockSizeQuery, 0, -1);
    return mp::ResultOk;
}

int32_t HostedModule::querySampleRate(float* outSampleRate)
{
    alloc::Pause hostWork;
    // The item is not used, so a null result is harmless.
    record(SentItem::Kind::SampleRateQuery, 0, -1);
    *outSampleRate = sampleRate_;
    return mp::ResultOk;
}

int32_t HostedModule::obtainSharedTable(const char16_t* name, void** outTable, float sampleRate,
                                        int32_t size, int32_t* outIsNew)
{
    alloc::Pause hostWork;
    // A null name becomes the empty key.
    const std::u16string key = name ? name : u"";
    if (SentItem* item = record(SentItem::Kind::SharedTable, 0, -1))
    {
        // The name is kept as raw UTF-16 bytes, two per unit; memcpy is skipped for an empty key.
        item->data.resize(key.size() * 2);
        if (!key.empty())
            std::memcpy(item->data.data(), key.data(), item->data.size());
    }
    bool isNew = false;
    *outTable = tables_.obtain(key, sampleRate, size, isNew);
    if (outIsNew)
        *outIsNew = isNew ? 1 : 0;
    // A null table gives ResultFail, but outIsNew has already been written.
    return *outTable ? mp::ResultOk : mp::ResultFail;
}

SentRecorder::SentRecorder(size_t items, size_t payloadBytes) : payloadBytes_(payloadBytes)
{
    // The defaults give 1024 item slots and as many spare buffers of 16 bytes each, so early small
    // payloads need no allocation.
    items_.reserve(items);
    spares_.resize(items);
    for (auto& buffer : spares_)
        buffer.reserve(payloadBytes);
}

SentItem& SentRecorder::add(SentItem::Kind kind, int64_t blockStart, int32_t time, int32_t pin)
{
    // Once room is frozen, a full list sends the write to overflow_, whose data is cleared so an
    // earlier dropped value does not linger.
    if (fixed_ && items_.size() == items_.capacity())
    {
        ++dropped_;
        overflow_.kind = kind;
        overflow_.data.clear();
        return overflow_;
    }
    std::vector<uint8_t> data;
    // A spare buffer is reused when there is one; otherwise data starts empty and allocates when a
    // payload is written.
    if (!spares_.empty())
    {
        data = std::move(spares_.back());
        spares_.pop_back();
    }
    items_.push_back(SentItem{kind, blockStart, time, pin, false, std::move(data)});
    if (items_.size() > mostItems_)
        mostItems_ = items_.size();
    return items_.back();
}

SentItem& SentRecorder::addValue(int64_t blockStart, int32_t time, int32_t pin, const void* data,
                                 size_t size)
{
    SentItem& item = add(SentItem::Kind::Value, blockStart, time, pin);
    item.data.resize(size);
    if (size > 0 && data)
        std::memcpy(item.data.data(), data, size);
    return item;
}

void SentRecorder::clear()
{
    for (auto& item : items_)
    {
        // A buffer with no capacity is not worth keeping, and pushing into a full spares_ would
        // allocate.
        if (item.data.capacity() == 0 || spares_.size() == spares_.capacity())
            continue; // nothing to keep, or no room to keep it without allocating
        item.data.clear();
        spares_.push_back(std::move(item.data));
    }
    items_.clear();
}

bool SentRecorder::keepHeadroom()
{
    const size_t wanted = 2 * mostItems_;
    // Nothing grows once frozen, or when slots and buffers already reach twice the peak; a peak of
    // 40 wants 80 slots and 80 buffers, counting those still held by items.
    if (fixed_ || (items_.capacity() >= wanted && spares_.size() + items_.size() >= wanted))
        return false;
    grow(wanted);
    return true;
}

void SentRecorder::fixRoom(size_t items)
{
    grow(items);
    // A dropped value written into overflow_ needs no allocation if it fits in payloadBytes_.
    overflow_.data.reserve(payloadBytes_);
    fixed_ = true;
}

void SentRecorder::grow(size_t items)
{
    items_.reserve(items);
    spares_.reserve(items);
    // Buffers held by current items count toward the total, so only the shortfall is added as new
    // spares.
    while (spares_.size() + items_.size() < items)
    {
        spares_.emplace_back();
        spares_.back().reserve(payloadBytes_);
    }
}

} // namespace qv
