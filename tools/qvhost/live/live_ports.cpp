/*
 * Registers the patch's JACK ports on the main thread, in a deque so that each LivePort keeps its
 * address while the sources and sinks hold references to it. On the audio thread, beginCycle
 * fetches every buffer and clears the outputs, and Cycle says where the running engine block lies
 * in the JACK cycle. The sources and sinks turn engine frames into buffer offsets as frame −
 * blockStart + pieceOffset. MIDI that cannot be read or written is counted in droppedMessages.
 */
#include "live_ports.h"

#include "error.h"
#include "pin_values.h"

#include <jack/midiport.h>

#include <cstring>

namespace qvhost
{

namespace
{

const char* typeOf(bool audio)
{
    return audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE;
}

class AudioSource final : public qv::engine::SignalSource
{
public:
    AudioSource(const LivePort& port, const Cycle& cycle) : port_(port), cycle_(cycle) {}
    bool streaming() const override { return true; }
    void fill(float* out, int64_t start, int32_t n) override
    {
        // For example, with blockStart 1000, pieceOffset 32 and start 1010, the copy starts at
        // sample 42 of the port's buffer.
        const auto* in = static_cast<const float*>(port_.buffer) + cycle_.pieceOffset +
                         (start - cycle_.blockStart);
        std::memcpy(out, in, static_cast<size_t>(n) * sizeof(float));
    }

private:
    const LivePort& port_;
    const Cycle& cycle_;
};

// Hands out this cycle's messages of one port in order, each at the engine
// frame of its offset in the cycle; every voice keeps its own place.
class MidiInput final : public qv::engine::MidiSource
{
public:
    MidiInput(const LivePort& port, const Cycle& cycle, std::atomic<uint64_t>& dropped,
              size_t mostPerCycle)
        : port_(port), cycle_(cycle), dropped_(dropped), mostPerCycle_(mostPerCycle)
    {
    }
    size_t mostPerBlock() const override { return mostPerCycle_; }
    bool next(int64_t end, int64_t& frame, std::vector<uint8_t>& bytes) override
    {
        // A new serial means a new JACK cycle, so reading restarts at event 0. Each voice has its
        // own MidiInput and read_, so every voice sees every message.
        if (serial_ != cycle_.serial)
            serial_ = cycle_.serial, read_ = 0;
        // cycleStart is the engine frame of the cycle's first sample. For example, blockStart 1032
        // and pieceOffset 32 give 1000, and an event at time 40 lands at frame 1040.
        const int64_t cycleStart = cycle_.blockStart - cycle_.pieceOffset;
        jack_midi_event_t event;
        while (read_ < jack_midi_get_event_count(port_.buffer) &&
               jack_midi_event_get(&event, port_.buffer, read_) == 0)
        {
            // An event at or past end is left unread (read_ is not advanced), so a later block
            // picks it up.
            if (cycleStart + event.time >= end)
                return false;
            ++read_;
            // An empty event, or one longer than the capacity the caller reserved, is skipped and
            // counted; this keeps assign from allocating on the audio thread.
            if (event.size == 0 || event.size > bytes.capacity())
            {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            bytes.assign(event.buffer, event.buffer + event.size);
            frame = cycleStart + event.time;
            return true;
        }
        return false;
    }

private:
    const LivePort& port_;
    const Cycle& cycle_;
    std::atomic<uint64_t>& dropped_;
    size_t mostPerCycle_;
    uint64_t serial_ = 0;
    uint32_t read_ = 0;
};

// The most events a MIDI port's buffer holds in one cycle: each takes at
// least a small header (8 bytes), a short message's bytes within it.
size_t midiEventsPerCycle(jack_client_t* client)
{
    // For example, a 4096-byte MIDI buffer gives 512 events. A size of 0 falls back to the
    // engine's default.
    constexpr size_t kLeastEventBytes = 8;
    const size_t bytes = jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE);
    return bytes > 0 ? bytes / kLeastEventBytes : qv::engine::MidiSource::kDefaultMostPerBlock;
}

class PortSink final : public qv::engine::Sink
{
public:
    PortSink(std::vector<LivePort*> audio, std::vector<LivePort*> midi, bool firstVoice,
             const Cycle& cycle, std::atomic<uint64_t>& dropped)
        : audio_(std::move(audio)), midi_(std::move(midi)), firstVoice_(firstVoice), cycle_(cycle),
          dropped_(dropped)
    {
    }
    void audio(const float* const* channels, size_t channelCount, int64_t, int32_t frames) override
    {
        for (size_t c = 0; c < channelCount && c < audio_.size(); ++c)
        {
            // The start frame argument is unused; the block always lands at pieceOffset. Channels
            // beyond the sink's ports are ignored.
            float* out = static_cast<float*>(audio_[c]->buffer) + cycle_.pieceOffset;
            // beginCycle has silenced the outputs, and the first voice overwrites them while later
            // voices add, so the result is the sum of all voices.
            if (firstVoice_)
                std::memcpy(out, channels[c], static_cast<size_t>(frames) * sizeof(float));
            else
                for (int32_t i = 0; i < frames; ++i)
                    out[i] += channels[c][i];
        }
    }
    void midi(size_t input, int64_t frame, const std::vector<uint8_t>& bytes) override
    {
        if (!firstVoice_)
            return; // the MIDI outputs carry the first voice alone
        // A negative offset, an input without a port, or a write JACK refuses (such as one out of
        // order or without room) is counted as dropped.
        const int64_t offset = frame - cycle_.blockStart + cycle_.pieceOffset;
        // A JACK MIDI event holds one message: none of the padding behind it.
        if (input >= midi_.size() || offset < 0 ||
            jack_midi_event_write(midi_[input]->buffer, static_cast<jack_nframes_t>(offset),
                                  bytes.data(),
                                  qv::unpaddedMidiLength(bytes.data(), bytes.size())) != 0)
            dropped_.fetch_add(1, std::memory_order_relaxed);
    }

private:
    std::vector<LivePort*> audio_, midi_;
    bool firstVoice_;
    const Cycle& cycle_;
    std::atomic<uint64_t>& dropped_;
};

} // namespace

// A second request for a name returns the existing port only if its kind and direction match. Only
// audio outputs get a meter.
LivePort& LivePorts::port(const std::string& name, bool audio, bool input)
{
    for (auto& existing : ports_)
        if (existing.name == name)
        {
            if (existing.audio != audio || existing.input != input)
                throw qv::Error("\"" + name + "\" names two different live ports");
            return existing;
        }
    jack_port_t* port = jack_port_register(client_, name.c_str(), typeOf(audio),
                                           input ? JackPortIsInput : JackPortIsOutput, 0);
    if (!port)
        throw qv::Error("JACK refused a port named \"" + name + "\"");
    SharedMeter* meter = nullptr;
    if (audio && !input)
        meter = &meters_.emplace_back();
    // buffer stays null until beginCycle fills it on the audio thread.
    ports_.push_back(LivePort{name, port, nullptr, audio, input, meter});
    return ports_.back();
}

void LivePorts::beginCycle(jack_nframes_t frames)
{
    // Bumping the serial tells every MidiInput that a new cycle has begun.
    ++cycle.serial;
    for (auto& p : ports_)
    {
        p.buffer = jack_port_get_buffer(p.port, frames);
        if (p.input)
            continue;
        // Outputs are cleared each cycle because later voices add their audio and MIDI writes
        // append to the buffer.
        if (p.audio)
            std::memset(p.buffer, 0, frames * sizeof(float));
        else
            jack_midi_clear_buffer(p.buffer);
    }
}

void LivePorts::meterOutputs(jack_nframes_t frames)
{
    for (auto& p : ports_)
        if (p.meter)
        {
            Meter block;
            // Each audio output's meter takes one block per cycle, measured after every voice has
            // been summed into the buffer.
            block.take(static_cast<const float*>(p.buffer), frames);
            p.meter->add(block);
        }
}

std::unique_ptr<qv::engine::SignalSource> LivePorts::audioSource(LivePort& port)
{
    return std::make_unique<AudioSource>(port, cycle);
}

std::unique_ptr<qv::engine::MidiSource> LivePorts::midiSource(LivePort& port)
{
    // Each MIDI source's per-block limit comes from the server's MIDI buffer size, read on the
    // main thread while the source is made.
    return std::make_unique<MidiInput>(port, cycle, droppedMessages, midiEventsPerCycle(client_));
}

std::unique_ptr<qv::engine::Sink> LivePorts::sink(std::vector<LivePort*> audio,
                                                  std::vector<LivePort*> midi, bool firstVoice)
{
    return std::make_unique<PortSink>(std::move(audio), std::move(midi), firstVoice, cycle,
                                      droppedMessages);
}

} // namespace qvhost
