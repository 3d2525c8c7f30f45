#include "legacy_module.h"

#include "alloc_counter.h"
#include "value_bytes.h"

#include <algorithm>
#include <cstdlib>

namespace qv
{

namespace
{
// A module that describes pins forever must not hang the host.
constexpr int32_t kMaxPins = 4096;
// Events and records a block can take without the host allocating.
constexpr size_t kReservedEvents = 256;
constexpr size_t kReservedSent = 1024;

std::optional<std::string> optionalText(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}
} // namespace

LegacyHostedModule::LegacyHostedModule(const LegacyPack& pack, int32_t index, HostOptions options)
    : recording_(options.recording), guardFrames_(std::max(options.guardFrames, 0)),
      blockSize_(options.blockSize), sampleRate_(options.sampleRate)
{
    pending_.reserve(kReservedEvents);
    calls_.reserve(kReservedEvents + 1);
    sent_.reserve(kReservedSent);
    auto* record = static_cast<se::HostModuleRecord*>(
        pack.make(index, se::kMakeDsp, &LegacyHostedModule::callback, this));
    if (!record)
        return;
    if (record->magic != se::kModuleRecordMagic)
        return; // not an object of this interface; nothing safe to call
    record_ = record;
    describePins();
    createBuffers();
}

LegacyHostedModule::~LegacyHostedModule()
{
    close();
}

se::SeInt LegacyHostedModule::close()
{
    return record_ ? dispatch(se::OpClose) : 0;
}

se::SeInt LegacyHostedModule::dispatch(int32_t opcode, int32_t index, se::SeInt value,
                                       void* pointer, float floatValue)
{
    if (!record_ || !record_->dispatcher)
        return 0;
    se::HostModuleRecord* record = record_;
    if (opcode == se::OpClose)
        record_ = nullptr; // the object, and with it the record, is gone after this call
    return record->dispatcher(record, opcode, index, value, pointer, floatValue);
}

se::SeInt LegacyHostedModule::describePin(int32_t index, se::SEPinProperties& out)
{
    out = se::SEPinProperties{};
    return dispatch(se::OpDescribePin, index, 0, &out);
}

void LegacyHostedModule::describePins()
{
    for (int32_t index = 0; index < kMaxPins; ++index)
    {
        se::SEPinProperties p{};
        if (describePin(index, p) == 0)
            break;
        LegacyPin pin;
        pin.index = index;
        pin.name = p.name ? p.name : "";
        pin.direction = p.direction;
        pin.datatype = p.datatype;
        pin.defaultValue = optionalText(p.defaultValue);
        pin.extra = optionalText(p.extra);
        pin.flags = p.flags;
        pin.variable = p.variableAddress;
        pins_.push_back(std::move(pin));
    }
    connected_.assign(pins_.size(), 0);
}

// Buffers never move after this, so the pointers the module keeps (in its
// variables or from CbGetPinBuffer at open) stay valid for its whole life.
void LegacyHostedModule::createBuffers()
{
    buffers_.resize(pins_.size());
    for (const auto& pin : pins_)
    {
        if (!pin.isAudio())
            continue;
        auto& storage = buffers_[static_cast<size_t>(pin.index)];
        storage.assign(static_cast<size_t>(std::max(blockSize_, 1) + 2 * guardFrames_), 0.0f);
        if (pin.variable)
            *static_cast<float**>(pin.variable) = storage.data() + guardFrames_;
    }
}

bool LegacyHostedModule::validPin(int32_t pin) const
{
    return pin >= 0 && pin < static_cast<int32_t>(pins_.size());
}

int32_t LegacyHostedModule::attachAudio(int32_t pin)
{
    return validPin(pin) && pins_[static_cast<size_t>(pin)].isAudio() ? 0 : -1;
}

float* LegacyHostedModule::buffer(int32_t pin)
{
    return validPin(pin) ? blockStart(pin) : nullptr;
}

// Where the pin's block begins, after its guard zone; null for a pin without
// a buffer.
float* LegacyHostedModule::blockStart(int32_t pin)
{
    auto& storage = buffers_[static_cast<size_t>(pin)];
    return storage.empty() ? nullptr : storage.data() + guardFrames_;
}

void LegacyHostedModule::setConnected(int32_t pin, bool connected)
{
    if (validPin(pin))
        connected_[static_cast<size_t>(pin)] = connected ? 1 : 0;
}

bool LegacyHostedModule::connected(int32_t pin) const
{
    return validPin(pin) && connected_[static_cast<size_t>(pin)] != 0;
}

int32_t LegacyHostedModule::open()
{
    dispatch(se::OpSetSampleRate, 0, 0, nullptr, sampleRate_);
    dispatch(se::OpSetBlockSize, 0, blockSize_);
    return static_cast<int32_t>(dispatch(se::OpOpen));
}

void LegacyHostedModule::reserveEvents(size_t events)
{
    pending_.reserve(pending_.capacity() + events);
    calls_.reserve(pending_.capacity() + 1);
    sent_.reserve(sent_.capacity() + events);
    fixedRoom_ = true;
}

bool LegacyHostedModule::keepHeadroom()
{
    if (fixedRoom_)
        return false;
    bool grew = false;
    if (pending_.capacity() < 2 * mostPending_)
    {
        pending_.reserve(2 * mostPending_);
        calls_.reserve(2 * mostPending_ + 1);
        grew = true;
    }
    if (sent_.capacity() < 2 * mostSent_)
    {
        sent_.reserve(2 * mostSent_);
        grew = true;
    }
    return grew;
}

void LegacyHostedModule::notify(int32_t index)
{
    dispatch(se::OpNotify, index);
}

// ---- events -----------------------------------------------------------------

void LegacyHostedModule::queue(const Pending& event)
{
    if (fixedRoom_ && pending_.size() == pending_.capacity())
    {
        ++dropped_;
        return;
    }
    // Insert after every event at the same or an earlier time: the list stays
    // in time order and simultaneous events keep the order they were given.
    const auto at =
        std::upper_bound(pending_.begin(), pending_.end(), event.time,
                         [](int32_t time, const Pending& other) { return time < other.time; });
    pending_.insert(at, event);
    if (calls_.capacity() < pending_.size() + 1)
        calls_.reserve(pending_.capacity() + 1);
    mostPending_ = std::max(mostPending_, pending_.size());
    asleep_ = false;
}

void LegacyHostedModule::rawEvent(int32_t time, int32_t type, int32_t intValue, int16_t shortValue,
                                  se::SeInt pointerOrPin)
{
    Pending p{};
    p.time = time;
    p.event.type = type;
    p.event.intValue = intValue;
    p.event.shortValue = shortValue;
    p.event.pointerOrPin = pointerOrPin;
    queue(p);
}

void LegacyHostedModule::setStatus(int32_t time, int32_t pin, int32_t status)
{
    rawEvent(time, se::EventPinStatus, status, 0, pin);
}

void LegacyHostedModule::setValue(int32_t time, int32_t pin, int32_t value)
{
    Pending p{};
    p.time = time;
    p.event.type = se::EventPinStatus;
    p.event.intValue = se::PinChanged;
    p.event.pointerOrPin = pin;
    p.writesValue = true;
    p.value = value;
    queue(p);
}

void LegacyHostedModule::pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size)
{
    if (!validPin(pin))
        return;
    if (pins_[static_cast<size_t>(pin)].isAudio())
    {
        setStatus(time, pin, se::PinChanged);
        return;
    }
    setValue(
        time, pin,
        intOfBytes(static_cast<const uint8_t*>(data), size > 0 ? static_cast<size_t>(size) : 0));
}

void LegacyHostedModule::streamStart(int32_t time, int32_t pin)
{
    setStatus(time, pin, se::PinStreaming);
}

void LegacyHostedModule::streamStop(int32_t time, int32_t pin)
{
    setStatus(time, pin, se::PinChanged);
}

// ---- processing -------------------------------------------------------------

int32_t LegacyHostedModule::process(int32_t frames)
{
    frames = std::clamp(frames, 0, blockSize_); // the buffers hold one block
    calls_.clear();
    processAllocations_ = 0;
    eventAllocations_ = 0;
    blockFrames_ = frames;
    offset_ = 0;
    processing_ = true;
    size_t next = 0;
    while (true)
    {
        next = deliverDue(next);
        const int32_t end = next < pending_.size() ? std::min(pending_[next].time, frames) : frames;
        runStretch(offset_, end - offset_);
        offset_ = end;
        if (offset_ >= frames)
            break;
    }
    processing_ = false;
    keepLaterEvents(next, frames);
    offset_ = 0;
    blockStart_ += static_cast<uint32_t>(frames);
    frames_ += frames;
    return 0;
}

size_t LegacyHostedModule::deliverDue(size_t next)
{
    while (next < pending_.size() && pending_[next].time <= offset_)
        deliver(pending_[next++]);
    return next;
}

void LegacyHostedModule::deliver(Pending& p)
{
    if (!record_ || !record_->event)
        return;
    // A sleep request earlier in this block is overtaken by this event: the
    // module runs on, and asks again when it has settled.
    asleep_ = false;
    const auto pin = static_cast<int32_t>(p.event.pointerOrPin);
    if (p.writesValue && validPin(pin) && pins_[static_cast<size_t>(pin)].variable)
    {
        void* variable = pins_[static_cast<size_t>(pin)].variable;
        if (pins_[static_cast<size_t>(pin)].datatype == se::DT_ENUM)
            *static_cast<int16_t*>(variable) = static_cast<int16_t>(p.value);
        else if (pins_[static_cast<size_t>(pin)].datatype == se::DT_BOOL)
            *static_cast<uint8_t*>(variable) = p.value != 0 ? 1 : 0;
    }
    p.event.time_stamp = static_cast<int32_t>(splitClock());
    alloc::beginCounting();
    record_->event(record_->object, &p.event);
    eventAllocations_ += alloc::endCounting();
}

// Always the entry the record holds now: the module rewrites it when an
// event (or the previous stretch) makes it switch routine.
void LegacyHostedModule::runStretch(int32_t first, int32_t count)
{
    if (count <= 0 || !record_ || !record_->process)
        return;
    const se::ProcessEntry entry = record_->process;
    calls_.push_back({first, count, entry});
    alloc::beginCounting();
    entry(record_->object, first, count);
    processAllocations_ += alloc::endCounting();
}

// Events past this block wait for the next one, at the same absolute sample.
void LegacyHostedModule::keepLaterEvents(size_t delivered, int32_t frames)
{
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(delivered));
    for (auto& p : pending_)
        p.time -= frames;
}

void LegacyHostedModule::skip(int32_t frames)
{
    blockStart_ += static_cast<uint32_t>(frames);
    frames_ += frames;
}

} // namespace qv
