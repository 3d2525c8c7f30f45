#include "host_node.h"

#include <algorithm>
#include <cstring>

namespace qv::engine
{

namespace
{
constexpr size_t kReservedEvents = 256;
}

PinDescription describePin(int32_t index, const char* name, bool input, PinType type,
                           const char* defaultValue, const char* note)
{
    PinDescription pin;
    pin.index = index;
    pin.name = name;
    pin.isInput = input;
    pin.type = type;
    pin.defaultValue = defaultValue;
    pin.note = note;
    return pin;
}

HostNode::HostNode(ModuleDescription description, int32_t blockSize)
    : description_(std::move(description)), blockSize_(blockSize),
      buffers_(description_.pins.size()), streaming_(description_.pins.size(), 0), sent_(64)
{
    events_.reserve(kReservedEvents);
}

int32_t HostNode::attachAudio(int32_t pin)
{
    if (pin < 0 || static_cast<size_t>(pin) >= buffers_.size() ||
        description_.pins[static_cast<size_t>(pin)].type != PinType::Audio)
        return -1;
    buffers_[static_cast<size_t>(pin)].assign(static_cast<size_t>(blockSize_), 0.0f);
    return 0;
}

float* HostNode::buffer(int32_t pin)
{
    if (pin < 0 || static_cast<size_t>(pin) >= buffers_.size())
        return nullptr;
    auto& storage = buffers_[static_cast<size_t>(pin)];
    return storage.empty() ? nullptr : storage.data();
}

void HostNode::queue(const Event& event)
{
    if (fixedRoom_ && events_.size() == events_.capacity())
    {
        ++dropped_;
        return;
    }
    // After every event at the same or an earlier time, as the host promises.
    const auto at =
        std::upper_bound(events_.begin(), events_.end(), event.time,
                         [](int32_t time, const Event& other) { return time < other.time; });
    events_.insert(at, event);
    mostEvents_ = std::max(mostEvents_, events_.size());
    asleep_ = false;
}

void HostNode::pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size)
{
    Event e{time, pin, EventType::Value, std::min(size, 8), {}};
    if (e.size > 0 && data)
        std::memcpy(e.data, data, static_cast<size_t>(e.size));
    queue(e);
}

void HostNode::streamStart(int32_t time, int32_t pin)
{
    queue(Event{time, pin, EventType::StreamStart, 0, {}});
}

void HostNode::streamStop(int32_t time, int32_t pin)
{
    queue(Event{time, pin, EventType::StreamStop, 0, {}});
}

void HostNode::start(int32_t time)
{
    queue(Event{time, -1, EventType::Start, 0, {}});
}

bool HostNode::anyStreamingIn() const
{
    for (size_t i = 0; i < streaming_.size(); ++i)
        if (description_.pins[i].isInput && streaming_[i])
            return true;
    return false;
}

void HostNode::apply(const Event& event)
{
    switch (event.type)
    {
    case EventType::Value:
        onValue(event.pin, event.data, event.size);
        break;
    case EventType::StreamStart:
    case EventType::StreamStop:
        if (event.pin >= 0 && static_cast<size_t>(event.pin) < streaming_.size())
            streaming_[static_cast<size_t>(event.pin)] = event.type == EventType::StreamStart;
        break;
    case EventType::Start:
        break;
    }
}

size_t HostNode::applyGroup(size_t next, int32_t at)
{
    const int32_t time = events_[next].time;
    while (next < events_.size() && events_[next].time == time)
        apply(events_[next++]);
    onPinsChanged(at);
    return next;
}

void HostNode::onPinsChanged(int32_t time)
{
    const bool streams = anyStreamingIn();
    for (const auto& pin : description_.pins)
        if (!pin.isInput && pin.type == PinType::Audio)
            declareStreaming(time, pin.index, streams);
}

// A still output is declared again whenever it is asked: what it reads has
// changed, so its value may have, and an input reads a still value only when
// told (as a module's output does at every change of its still value). A
// streaming output is read every sample: only the change to it is news.
void HostNode::declareStreaming(int32_t time, int32_t pin, bool streaming)
{
    auto& state = streaming_[static_cast<size_t>(pin)];
    if (streaming && state == 1)
        return; // 0: never declared, 1: streaming, 2: still
    state = streaming ? 1 : 2;
    sent_.add(SentItem::Kind::Streaming, clock_, time, pin).streaming = streaming;
}

void HostNode::send(int32_t time, int32_t pin, const std::vector<uint8_t>& bytes)
{
    sent_.addValue(clock_, time, pin, bytes.data(), bytes.size());
}

int32_t HostNode::process(int32_t frames)
{
    if (!begun_)
    {
        begun_ = true;
        onPinsChanged(0); // outputs declare their first states even without a start event
    }
    size_t next = 0;
    int32_t position = 0;
    while (position < frames)
    {
        if (next < events_.size() && events_[next].time <= position)
        {
            next = applyGroup(next, position);
            continue;
        }
        const int32_t end = next < events_.size() ? std::min(events_[next].time, frames) : frames;
        render(position, end - position);
        position = end;
    }
    while (next < events_.size()) // stamped past the block: they take effect at its end
        next = applyGroup(next, frames);
    // A change after the block's first sample leaves the outputs unsettled:
    // one whole block more before sleeping.
    if (!events_.empty() && events_.back().time > 0)
        quietBlock_ = false;
    events_.clear();
    restIfQuiet(frames);
    clock_ += frames;
    return 0;
}

// As the plug-in frame does: one more block once nothing streams in, so the
// outputs settle on their still values, then sleep until an event comes.
void HostNode::restIfQuiet(int32_t frames)
{
    if (!mayRest() || anyStreamingIn())
    {
        quietBlock_ = false;
        return;
    }
    if (quietBlock_)
    {
        sent_.add(SentItem::Kind::Sleep, clock_, frames, -1);
        asleep_ = true;
    }
    quietBlock_ = true;
}

void HostNode::reserveEvents(size_t events)
{
    events_.reserve(events_.capacity() + events);
    sent_.fixRoom(sent_.items().capacity() + events);
    fixedRoom_ = true;
}

bool HostNode::keepHeadroom()
{
    if (fixedRoom_)
        return false;
    bool grew = sent_.keepHeadroom();
    if (events_.capacity() < 2 * mostEvents_)
    {
        events_.reserve(2 * mostEvents_);
        grew = true;
    }
    return grew;
}

namespace
{

// ---- source nodes ------------------------------------------------------------

class SignalNode final : public HostNode
{
public:
    SignalNode(std::vector<std::unique_ptr<SignalSource>> sources, int32_t blockSize)
        : HostNode(signalNodeDescription(static_cast<int>(sources.size())), blockSize),
          sources_(std::move(sources))
    {
    }

private:
    // Constants rest after they have written their values; others never do.
    bool mayRest() const override
    {
        return std::none_of(sources_.begin(), sources_.end(),
                            [](const auto& source) { return source->streaming(); });
    }
    void onPinsChanged(int32_t time) override
    {
        for (size_t c = 0; c < sources_.size(); ++c)
            declareStreaming(time, static_cast<int32_t>(c), sources_[c]->streaming());
    }
    // Before frame 0 (the moment the patch starts in) a generator or a file
    // has not begun: silence, so that its first sample arrives as a change.
    // A still source holds its value from the start.
    void render(int32_t first, int32_t count) override
    {
        for (size_t c = 0; c < sources_.size(); ++c)
        {
            float* out = pinBuffer(static_cast<int32_t>(c)) + first;
            int64_t start = clock() + first;
            int32_t n = count;
            if (start < 0 && sources_[c]->streaming())
            {
                const auto before = static_cast<int32_t>(std::min<int64_t>(n, -start));
                std::fill(out, out + before, 0.0f);
                out += before;
                start += before;
                n -= before;
            }
            if (n > 0)
                sources_[c]->fill(out, start, n);
        }
    }
    std::vector<std::unique_ptr<SignalSource>> sources_;
};

class MidiNode final : public HostNode
{
public:
    MidiNode(std::vector<TimedMessage<int64_t>> messages, int32_t blockSize)
        : HostNode(midiNodeDescription(), blockSize), messages_(std::move(messages))
    {
    }

private:
    bool mayRest() const override { return false; } // it has nothing to wake it
    void render(int32_t first, int32_t count) override
    {
        const int64_t end = clock() + first + count;
        for (; next_ < messages_.size() && messages_[next_].time < end; ++next_)
            send(static_cast<int32_t>(messages_[next_].time - clock()), 0, messages_[next_].bytes);
    }
    std::vector<TimedMessage<int64_t>> messages_;
    size_t next_ = 0;
};

// Room for any channel message and short system exclusive messages without
// allocating in the block.
constexpr size_t kLiveMessageRoom = 256;

class LiveMidiNode final : public HostNode
{
public:
    LiveMidiNode(std::unique_ptr<MidiSource> source, int32_t blockSize)
        : HostNode(midiNodeDescription(), blockSize), source_(std::move(source))
    {
        bytes_.reserve(kLiveMessageRoom);
    }

private:
    bool mayRest() const override { return false; } // nothing would wake it
    // A message stamped before this piece (a late arrival) goes out at its start.
    void render(int32_t first, int32_t count) override
    {
        int64_t frame = 0;
        while (source_->next(clock() + first + count, frame, bytes_))
            send(static_cast<int32_t>(std::max<int64_t>(frame - clock(), first)), 0, bytes_);
    }
    std::unique_ptr<MidiSource> source_;
    std::vector<uint8_t> bytes_;
};

} // namespace

ModuleDescription signalNodeDescription(int channels)
{
    ModuleDescription d;
    d.id = "signal";
    if (channels <= 1)
        d.pins = {describePin(0, "Output", false, PinType::Audio, "0")};
    for (int c = 0; c < channels && channels > 1; ++c)
    {
        d.pins.push_back(describePin(c, "", false, PinType::Audio, "0"));
        d.pins.back().name = "Output" + std::to_string(c + 1);
    }
    return d;
}

std::string signalOutputName(const std::string& name, int channels)
{
    if (channels == 2 && name == "Left")
        return "Output1";
    if (channels == 2 && name == "Right")
        return "Output2";
    return name;
}

ModuleDescription midiNodeDescription()
{
    ModuleDescription d;
    d.id = "midi";
    d.pins = {describePin(0, "Output", false, PinType::Midi)};
    return d;
}

std::unique_ptr<HostNode> makeSignalNode(std::vector<std::unique_ptr<SignalSource>> sources,
                                         int32_t blockSize)
{
    return std::make_unique<SignalNode>(std::move(sources), blockSize);
}

std::unique_ptr<HostNode> makeMidiNode(std::vector<TimedMessage<int64_t>> messages,
                                       int32_t blockSize)
{
    return std::make_unique<MidiNode>(std::move(messages), blockSize);
}

std::unique_ptr<HostNode> makeLiveMidiNode(std::unique_ptr<MidiSource> source, int32_t blockSize)
{
    return std::make_unique<LiveMidiNode>(std::move(source), blockSize);
}

} // namespace qv::engine
