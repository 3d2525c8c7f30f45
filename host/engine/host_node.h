// Base of the engine's own nodes (oscillator, VCA, mixer, sources): a module
// instance implemented in the host, driven exactly like a pack's module. It
// splits each block at its events, as the plug-in frame does, and sleeps
// when nothing it reads streams. The source nodes, which play a signal or
// timed MIDI messages into a patch, are made here too.
#pragma once

#include "descriptions.h"
#include "hosted_module.h"
#include "module_instance.h"
#include "signal_source.h"
#include "timed_message.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::engine
{

class HostNode : public ModuleInstance
{
public:
    HostNode(ModuleDescription description, int32_t blockSize);

    const ModuleDescription& description() const { return description_; }

    bool ok() const override { return true; }
    int32_t attachAudio(int32_t pin) override;
    float* buffer(int32_t pin) override;
    void setConnected(int32_t, bool) override {}
    int32_t open() override { return 0; }
    int32_t blockSize() const override { return blockSize_; }

    void pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size) override;
    void streamStart(int32_t time, int32_t pin) override;
    void streamStop(int32_t time, int32_t pin) override;
    void midi(int32_t, int32_t, const std::vector<uint8_t>&) override {}
    void start(int32_t time) override;
    bool hasPendingEvents() const override { return !events_.empty(); }

    int32_t process(int32_t frames) override;
    void skip(int32_t frames) override { clock_ += frames; }
    bool asleep() const override { return asleep_; }
    const std::vector<SentItem>& sent() const override { return sent_.items(); }
    void clearSent() override { sent_.clear(); }
    size_t allocationsInLastProcess() const override { return 0; }
    bool keepHeadroom() override;
    void reserveEvents(size_t events) override;
    size_t droppedEvents() const override { return dropped_ + sent_.dropped(); }

protected:
    // Samples [first, first + count) of the block.
    virtual void render(int32_t first, int32_t count) = 0;
    // A control value arrived (at most 8 bytes: host nodes take no text).
    virtual void onValue(int32_t, const uint8_t*, int32_t) {}
    // After a group of simultaneous events: declare output states here.
    virtual void onPinsChanged(int32_t time);
    // Whether the node may sleep after a block in which nothing streamed in.
    virtual bool mayRest() const { return true; }

    bool anyStreamingIn() const;
    // Records a stream state change of an output pin (nothing when unchanged).
    void declareStreaming(int32_t time, int32_t pin, bool streaming);
    void send(int32_t time, int32_t pin, const std::vector<uint8_t>& bytes);
    int64_t clock() const { return clock_; }
    float* pinBuffer(int32_t pin) { return buffers_[static_cast<size_t>(pin)].data(); }

private:
    enum class EventType : uint8_t
    {
        Value,
        StreamStart,
        StreamStop,
        Start,
    };
    struct Event
    {
        int32_t time;
        int32_t pin;
        EventType type;
        int32_t size;
        uint8_t data[8];
    };
    void queue(const Event& event);
    void apply(const Event& event);
    size_t applyGroup(size_t next, int32_t at);
    void restIfQuiet(int32_t frames);

    ModuleDescription description_;
    int32_t blockSize_;
    std::vector<std::vector<float>> buffers_; // per pin; empty for control pins
    std::vector<uint8_t> streaming_;          // per pin: input streams / output declared
    std::vector<Event> events_;               // in time order
    size_t mostEvents_ = 0;
    SentRecorder sent_;
    int64_t clock_ = 0;
    bool asleep_ = false;
    bool begun_ = false;
    bool quietBlock_ = false; // the last block ran with nothing streaming in
    bool fixedRoom_ = false;  // reserveEvents was called: drop, never grow
    size_t dropped_ = 0;
};

// A description's pin list, written compactly for the host's own nodes.
PinDescription describePin(int32_t index, const char* name, bool input, PinType type,
                           const char* defaultValue = "", const char* note = "");

// ---- source nodes: a signal or MIDI messages played into a patch ----

// The descriptions of the source nodes. A signal node of one channel has
// one output, "Output"; one of several has "Output1", "Output2", ...
ModuleDescription signalNodeDescription(int channels = 1);
ModuleDescription midiNodeDescription();
// A stereo signal node's outputs may also be called "Left" and "Right":
// the name to look up for name on a node of that many channels.
std::string signalOutputName(const std::string& name, int channels);

// One source per channel, in channel order (at least one).
std::unique_ptr<HostNode> makeSignalNode(std::vector<std::unique_ptr<SignalSource>> sources,
                                         int32_t blockSize);
// messages in frame order.
std::unique_ptr<HostNode> makeMidiNode(std::vector<TimedMessage<int64_t>> messages,
                                       int32_t blockSize);
// A MIDI node that sends what the source hands it, at the frames it names.
std::unique_ptr<HostNode> makeLiveMidiNode(std::unique_ptr<MidiSource> source, int32_t blockSize);

} // namespace qv::engine
