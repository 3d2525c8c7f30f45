/*
 * Turns fuzzer bytes into blocks of host events and plays them into one module, aborting when the
 * module breaks a host rule. decodeScript reads, for each block, a length, one input level and up
 * to 16 events. decodeEvent builds each event from a time, a choice byte and a payload that either
 * fits a declared input or goes to a stray pin. playScript fills the audio inputs and queues the
 * events, then either lets a sleeping module with nothing pending skip, or processes, checks what
 * was sent and clears it before the next block. attachAndOpen reports an open failure as false.
 */
#include "event_script.h"

#include "module_start.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qvfuzz
{

namespace
{
using qv::PinType;
using Kind = ScriptEvent::Kind;

// Mostly inside the block, sometimes just past it, sometimes anywhere.
int32_t decodeTime(FuzzedDataProvider& data, int32_t frames)
{
    // Choices 0..199 (200 of 256) land inside the block, 200..229 from frames up to 3*frames (for
    // 64 frames: 64..192), and the rest take any int32, negatives included.
    const auto choice = data.ConsumeIntegral<uint8_t>();
    if (choice < 200)
        return data.ConsumeIntegralInRange<int32_t>(0, frames - 1);
    if (choice < 230)
        return frames + data.ConsumeIntegralInRange<int32_t>(0, 2 * frames);
    return data.ConsumeIntegral<int32_t>();
}

// Mostly ordinary levels, sometimes any float at all (huge, infinite, NaN).
float decodeSample(FuzzedDataProvider& data)
{
    // 200 of 256 choices give a level in [-2, 2]; the rest are any float the provider makes.
    if (data.ConsumeIntegral<uint8_t>() < 200)
        return data.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
    return data.ConsumeFloatingPoint<float>();
}

Kind kindFor(const qv::PinDescription& pin, FuzzedDataProvider& data)
{
    switch (pin.type)
    {
    case PinType::Audio:
        return data.ConsumeBool() ? Kind::StreamStart : Kind::StreamStop;
    case PinType::Midi:
        return Kind::Midi;
    default:
        return Kind::Value;
    }
}

std::vector<uint8_t> valueFor(PinType type, FuzzedDataProvider& data)
{
    switch (type)
    {
    case PinType::Int:
    case PinType::Float:
        return data.ConsumeBytes<uint8_t>(4);
    case PinType::Bool:
        return {static_cast<uint8_t>(data.ConsumeBool())};
    case PinType::Text:
        // Text payloads are an even count of 0..80 bytes, and Int or Float payloads are 4 bytes;
        // ConsumeBytes gives fewer when the data runs short.
        return data.ConsumeBytes<uint8_t>(2 * data.ConsumeIntegralInRange<size_t>(0, 40));
    default:
        return data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 40));
    }
}

std::vector<uint8_t> midiMessage(FuzzedDataProvider& data)
{
    // A choice byte below 240 caps the message at 16 bytes, otherwise at 1024; empty messages are
    // possible.
    const size_t most = data.ConsumeIntegral<uint8_t>() < 240 ? 16 : 1024;
    return data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, most));
}

// An event for an index the module never declared: any kind, any payload.
ScriptEvent strayEvent(FuzzedDataProvider& data, int32_t pinCount, int32_t time)
{
    const auto offset = data.ConsumeIntegral<uint8_t>();
    // The index lies outside 0..pinCount-1: pinCount..pinCount+255 or -256..-1.
    const int32_t pin = data.ConsumeBool() ? pinCount + offset : -1 - offset;
    const auto kind = static_cast<Kind>(data.ConsumeIntegralInRange<int>(0, 3));
    // Only the Midi kind gets a MIDI message; every other kind gets 0..40 raw bytes, because
    // PinType::Midi falls to valueFor's default branch.
    return {kind, time, pin,
            kind == Kind::Midi ? midiMessage(data) : valueFor(PinType::Midi, data)};
}

ScriptEvent decodeEvent(FuzzedDataProvider& data,
                        const std::vector<const qv::PinDescription*>& inputs, int32_t pinCount,
                        int32_t frames)
{
    const int32_t time = decodeTime(data, frames);
    const auto choice = data.ConsumeIntegral<uint8_t>();
    // Choices 0..7 give a Start request with pin -1, and 8..23 give a stray event. The
    // inputs.empty() test must stay ahead of the index pick below, whose range would be invalid
    // for an empty list.
    if (choice < 8)
        return {Kind::Start, time, -1, {}};
    if (choice < 24 || inputs.empty())
        return strayEvent(data, pinCount, time);
    const auto& pin = *inputs[data.ConsumeIntegralInRange<size_t>(0, inputs.size() - 1)];
    const Kind kind = kindFor(pin, data);
    std::vector<uint8_t> bytes;
    // StreamStart and StreamStop events carry no bytes.
    if (kind == Kind::Value)
        bytes = valueFor(pin.type, data);
    else if (kind == Kind::Midi)
        bytes = midiMessage(data);
    return {kind, time, pin.index, std::move(bytes)};
}

[[noreturn]] void brokenRule(const char* what, int32_t time, int32_t pin, int32_t frames)
{
    std::fprintf(stderr, "module broke a host rule: %s (time %d, pin %d, block of %d)\n", what,
                 time, pin, frames);
    std::abort();
}

// What the module sent belongs to the block it was processing.
void checkSent(const qv::ModuleInstance& module, int32_t frames)
{
    for (const auto& item : module.sent())
    {
        // Only Value and Streaming items are held to the block's time range; other kinds pass
        // unchecked.
        const bool timed =
            item.kind == qv::SentItem::Kind::Value || item.kind == qv::SentItem::Kind::Streaming;
        if (timed && (item.time < 0 || item.time >= frames))
            brokenRule("sent outside its block", item.time, item.pin, frames);
    }
    if (module.allocationsInLastProcess() != 0)
        brokenRule("allocated while processing", 0, -1, frames);
}
} // namespace

std::vector<ScriptBlock> decodeScript(FuzzedDataProvider& data,
                                      const std::vector<qv::PinDescription>& pins,
                                      int32_t blockSize)
{
    std::vector<const qv::PinDescription*> inputs;
    for (const auto& pin : pins)
        if (pin.isInput)
            inputs.push_back(&pin);
    std::vector<ScriptBlock> blocks;
    // The 64-block cap bounds each run whatever the input length.
    while (data.remaining_bytes() > 0 && blocks.size() < 64)
    {
        ScriptBlock block{
            data.ConsumeIntegralInRange<int32_t>(1, blockSize), decodeSample(data), {}};
        const auto count = data.ConsumeIntegralInRange<size_t>(0, 16);
        // A block may end with fewer than count events when the bytes run out.
        for (size_t i = 0; i < count && data.remaining_bytes() > 0; ++i)
            block.events.push_back(
                decodeEvent(data, inputs, static_cast<int32_t>(pins.size()), block.frames));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

void playScript(qv::ModuleInstance& module, const std::vector<qv::PinDescription>& pins,
                const std::vector<ScriptBlock>& blocks, const BlockCheck& check)
{
    for (const auto& block : blocks)
    {
        // The level fills the whole blockSize, not just block.frames.
        for (const auto& pin : pins)
            if (pin.isInput && pin.type == PinType::Audio && module.buffer(pin.index))
                std::fill_n(module.buffer(pin.index), module.blockSize(), block.inputSample);
        for (const auto& e : block.events)
            qv::queueEvent(module, e);
        // A pending event forces a process call, so a sleeping module only skips when nothing is
        // queued, and skipped blocks go unchecked.
        if (module.asleep() && !module.hasPendingEvents())
        {
            module.skip(block.frames);
            continue;
        }
        module.process(block.frames);
        checkSent(module, block.frames);
        if (check)
            check(module, block.frames);
        // Clearing here means the next block's checks see only that block's items.
        module.clearSent();
        module.keepHeadroom();
    }
}

bool attachAndOpen(qv::ModuleInstance& module, const qv::ModuleDescription& description)
{
    try
    {
        qv::openModule(module, description, {});
        return true;
    }
    catch (const qv::Error& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

} // namespace qvfuzz
