// The audio thread's side of PluginInstance: one host cycle, cut into pieces
// the module's buffers hold, with control changes at the cycle's first sample
// and MIDI at its own.
#include "pin_values.h"
#include "plugin_instance.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::lv2
{

namespace
{

bool isControlIn(PortKind kind)
{
    return kind == PortKind::SettingIn || kind == PortKind::ControlIn;
}

} // namespace

// The first events the one way every host here starts a module: the
// settings held in their buffers, the control ports' values, and the signal
// inputs streaming from the first sample, which the host feeds itself.
void PluginInstance::queueFirstEvents()
{
    firstValues_.clear(); // its room was reserved for every port
    for (const auto& port : ports_)
    {
        if (!isControlIn(port.kind))
            continue;
        const float value = controlValue(port);
        last_[port.index] = value;
        uint8_t* bytes = valueBytes_[port.index].data();
        if (port.kind == PortKind::SettingIn)
            held_[static_cast<size_t>(port.pin)] = static_cast<float>(
                portToSample(port, module_.pins[static_cast<size_t>(port.pin)], value, context_));
        else
            firstValues_.push_back({port.pin, bytes, encodeControl(port, value, bytes)});
    }
    for (const auto& held : heldInputs_)
        firstValues_.push_back(
            {held.pin, held.bytes.data(), static_cast<int32_t>(held.bytes.size())});
    qv::queueFirstEvents(*instance_, module_, {inputStarts_, held_, true, firstValues_});
}

// A setting is a still value: the buffer holds it and the stream stops at
// sample 0, which tells the module to read it. A control pin gets its value.
void PluginInstance::deliverControl(const PortSpec& port, float value)
{
    last_[port.index] = value;
    if (port.kind == PortKind::SettingIn)
    {
        const auto& pin = module_.pins[static_cast<size_t>(port.pin)];
        float* buffer = instance_->buffer(port.pin);
        std::fill(buffer, buffer + options_.blockSize,
                  static_cast<float>(portToSample(port, pin, value, context_)));
        instance_->streamStop(0, port.pin);
        return;
    }
    uint8_t bytes[4];
    instance_->pinUpdate(0, port.pin, bytes, encodeControl(port, value, bytes));
}

// A control port's value as the bytes its pin takes; returns their count.
int32_t PluginInstance::encodeControl(const PortSpec& port, float value, uint8_t* bytes) const
{
    const PinType type = module_.pins[static_cast<size_t>(port.pin)].type;
    if (type == PinType::Int)
    {
        const auto whole = static_cast<int32_t>(std::lround(value));
        std::memcpy(bytes, &whole, sizeof whole);
        return sizeof whole;
    }
    if (type == PinType::Bool)
    {
        bytes[0] = value > 0.5f ? 1 : 0;
        return 1;
    }
    std::memcpy(bytes, &value, sizeof value);
    return sizeof value;
}

float PluginInstance::controlValue(const PortSpec& port) const
{
    const float* value = portData(port);
    return value && std::isfinite(*value) ? *value : static_cast<float>(port.defaultValue);
}

void PluginInstance::deliverControls()
{
    for (const auto& port : ports_)
    {
        const float* value = portData(port);
        if (!value || !std::isfinite(*value) || *value == last_[port.index])
            continue;
        if (isControlIn(port.kind))
            deliverControl(port, *value);
    }
}

void PluginInstance::queueMidi(const PortSpec& port, Piece piece, uint32_t cycle)
{
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(data_[port.index]);
    if (!sequence)
        return;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
    {
        const int64_t at = std::clamp<int64_t>(event->time.frames, 0, cycle - 1);
        if (event->body.type != midiEvent_ || at < piece.offset ||
            at >= piece.offset + piece.frames)
            continue;
        if (event->body.size == 0 || event->body.size > kMaxMidiBytes)
            continue;
        const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body));
        midi_.assign(bytes, bytes + event->body.size);
        instance_->midi(static_cast<int32_t>(at - piece.offset), port.pin, midi_);
    }
}

// The end of the piece from offset: at most end, and before the message
// that would overrun the module's room on any MIDI input.
uint32_t PluginInstance::pieceEnd(uint32_t offset, uint32_t end, uint32_t cycle) const
{
    const int32_t room = kMidiPerPiece / std::max<int32_t>(1, midiInputs_);
    for (const auto& port : ports_)
    {
        const auto* sequence = static_cast<const LV2_Atom_Sequence*>(data_[port.index]);
        if (port.kind != PortKind::MidiIn || !sequence)
            continue;
        int32_t count = 0;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            const auto at =
                static_cast<uint32_t>(std::clamp<int64_t>(event->time.frames, 0, cycle - 1));
            if (at < offset || at >= end)
                continue;
            if (++count > room && at > offset)
            {
                end = at;
                break;
            }
        }
    }
    return end;
}

void PluginInstance::copyInputs(Piece piece)
{
    for (const auto& port : ports_)
    {
        if (port.kind != PortKind::AudioIn)
            continue;
        float* buffer = instance_->buffer(port.pin);
        const float* source = portData(port);
        const double scale = samplePerValue_[port.index];
        if (!source)
            std::fill(buffer, buffer + piece.frames, 0.0f);
        else if (scale == 1.0)
            std::memcpy(buffer, source + piece.offset, sizeof(float) * piece.frames);
        else
            for (int32_t i = 0; i < piece.frames; ++i)
                buffer[i] = static_cast<float>(source[piece.offset + i] * scale);
    }
}

// held: the module slept through the piece, and its outputs keep the value
// they settled on.
void PluginInstance::copyOutputs(Piece piece, bool held)
{
    for (const auto& port : ports_)
    {
        float* target = portData(port);
        if (port.kind != PortKind::AudioOut || !target)
            continue;
        const float* buffer = instance_->buffer(port.pin);
        const double scale = trimGain_ / samplePerValue_[port.index];
        float* to = target + piece.offset;
        if (held)
            std::fill(to, to + piece.frames,
                      lastFrames_ > 0 ? static_cast<float>(buffer[lastFrames_ - 1] * scale) : 0.0f);
        else if (scale == 1.0)
            std::memcpy(to, buffer, sizeof(float) * piece.frames);
        else
            for (int32_t i = 0; i < piece.frames; ++i)
                to[i] = static_cast<float>(buffer[i] * scale);
    }
}

void PluginInstance::writeMidi(const PortSpec& port, int64_t frame,
                               const std::vector<uint8_t>& bytes)
{
    const int32_t k = forgeOfPort_[port.index];
    if (k < 0 || !forgeReady_[static_cast<size_t>(k)])
        return;
    LV2_Atom_Forge& forge = forges_[static_cast<size_t>(k)];
    // An LV2 MIDI event holds one message: none of the padding behind it.
    const auto size = static_cast<uint32_t>(unpaddedMidiLength(bytes.data(), bytes.size()));
    // A full buffer drops the message whole: frame_time writes nothing then.
    if (forge.offset + sizeof(LV2_Atom_Event) + size + 8 > forge.size)
        return;
    lv2_atom_forge_frame_time(&forge, frame);
    lv2_atom_forge_atom(&forge, size, midiEvent_);
    lv2_atom_forge_write(&forge, bytes.data(), size);
}

void PluginInstance::routeSends(Piece piece)
{
    for (const SentItem& item : instance_->sent())
    {
        if (item.kind != SentItem::Kind::Value || item.pin < 0 ||
            static_cast<size_t>(item.pin) >= portOfPin_.size() ||
            portOfPin_[static_cast<size_t>(item.pin)] < 0)
            continue;
        const PortSpec& port =
            ports_[static_cast<size_t>(portOfPin_[static_cast<size_t>(item.pin)])];
        const int32_t time = std::clamp(item.time, 0, piece.frames - 1);
        float* value = portData(port);
        const PinType type = module_.pins[static_cast<size_t>(item.pin)].type;
        if (port.kind == PortKind::MidiOut)
            writeMidi(port, piece.offset + time, item.data);
        else if (port.kind == PortKind::ControlOut && value && type == PinType::Int)
            *value = static_cast<float>(item.asInt());
        else if (port.kind == PortKind::ControlOut && value && type == PinType::Bool)
            *value = item.asBool() ? 1.0f : 0.0f;
        else if (port.kind == PortKind::ControlOut && value)
            *value = item.asFloat();
    }
}

void PluginInstance::beginMidiOutputs()
{
    for (const auto& port : ports_)
    {
        const int32_t k = forgeOfPort_[port.index];
        if (k < 0)
            continue;
        auto* sequence = static_cast<LV2_Atom_Sequence*>(data_[port.index]);
        const auto index = static_cast<size_t>(k);
        // The host says how much room the buffer has in its atom's size.
        const uint32_t room = sequence ? sequence->atom.size : 0;
        forgeReady_[index] = room >= sizeof(LV2_Atom_Sequence) ? 1 : 0;
        if (!forgeReady_[index])
            continue;
        lv2_atom_forge_set_buffer(&forges_[index], reinterpret_cast<uint8_t*>(sequence), room);
        lv2_atom_forge_sequence_head(&forges_[index], &sequences_[index], 0);
    }
}

void PluginInstance::endMidiOutputs()
{
    for (size_t k = 0; k < forges_.size(); ++k)
        if (forgeReady_[k])
            lv2_atom_forge_pop(&forges_[k], &sequences_[k]);
}

void PluginInstance::runPiece(Piece piece, uint32_t cycle)
{
    for (const auto& port : ports_)
        if (port.kind == PortKind::MidiIn)
            queueMidi(port, piece, cycle);
    copyInputs(piece);
    // A sleeping module is left alone until it has events again.
    const bool held = instance_->asleep() && !instance_->hasPendingEvents();
    if (held)
        instance_->skip(piece.frames);
    else
    {
        instance_->process(piece.frames);
        lastFrames_ = piece.frames;
    }
    copyOutputs(piece, held);
    routeSends(piece);
    instance_->clearSent();
    instance_->keepHeadroom();
}

// The trim is the wrapper's own: it changes no module input, so it is read
// in every cycle, the first included.
void PluginInstance::readTrim()
{
    if (trimPort_ < 0)
        return;
    const PortSpec& port = ports_[static_cast<size_t>(trimPort_)];
    const float* value = portData(port);
    if (!value || !std::isfinite(*value) || *value == last_[port.index])
        return;
    setTrim(std::clamp(*value, static_cast<float>(port.minimum), static_cast<float>(port.maximum)));
    last_[port.index] = *value;
}

void PluginInstance::run(uint32_t frames)
{
    readTrim();
    if (fresh_)
        queueFirstEvents();
    else
        deliverControls();
    fresh_ = false;
    used_ = true;
    beginMidiOutputs();
    const auto block = static_cast<uint32_t>(options_.blockSize);
    for (uint32_t offset = 0; offset < frames;)
    {
        const uint32_t end = pieceEnd(offset, std::min(frames, offset + block), frames);
        runPiece({offset, static_cast<int32_t>(end - offset)}, frames);
        offset = end;
    }
    endMidiOutputs();
}

} // namespace qv::lv2
