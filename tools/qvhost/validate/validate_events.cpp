/*
 * Builds reproducible host input for the validator: one mt19937_64, seeded once, drives every
 * choice, so the same module, seed, value kind and density give the same blocks. The constructor
 * sorts the module's input pins into audio inputs, control pins and MIDI inputs; each audio input
 * keeps a range, a streaming flag and a held value. Each nextBlock call fills block_ with events:
 * every default plus the start event on the first call, random ones after it. It then sorts them
 * by time, queues them on every instance, and walks them again for each audio input, so a stream
 * start or stop takes effect at its own sample. summarize then records what the block carried for
 * failure messages, and lastBlockJson renders the same block_.
 */
#include "validate_events.h"

#include "control_values.h"
#include "pin_values.h"
#include "value_bytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qvhost::validate
{

namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();
// Extreme runs draw floats from this list: NaN, both infinities, ±1e30, float's largest and lowest
// values, the denormals ±1e-40, and zero.
constexpr float kExtremeFloats[] = {std::numeric_limits<float>::quiet_NaN(),
                                    kInf,
                                    -kInf,
                                    1e30f,
                                    -1e30f,
                                    std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::lowest(),
                                    1e-40f,
                                    -1e-40f,
                                    0.0f};
// Int control values draw from this list one time in three, whatever the run's value kind (see
// controlValue).
constexpr int32_t kExtremeInts[] = {std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max(),
                                    -1,
                                    0,
                                    1,
                                    127,
                                    128,
                                    65536};
// In UTF-16 code units, so textValue turns it into 40000 bytes.
constexpr size_t kLongText = 20000; // code units
// midiMessage never makes more bytes than this.
constexpr size_t kLongestMidi = 1000;

// The range a pin's samples stay in for finite values: the module's own
// limits where it has some (finiteWithin), else 100 V either way.
std::pair<double, double> finiteRange(const qv::ModuleDescription& module,
                                      const qv::PinDescription& pin)
{
    // The first prefix the pin's name starts with wins (rfind at position 0 is a prefix test), so
    // the iteration order of finiteWithin decides between overlapping prefixes.
    for (const auto& [prefix, range] : module.finiteWithin)
        if (pin.name.rfind(prefix, 0) == 0)
            return range;
    return {-10.0, 10.0};
}
} // namespace

EventMaker::EventMaker(const qv::ModuleDescription& module, uint64_t seed, Values values,
                       double density)
    : module_(module), rng_(seed), values_(values), density_(density)
{
    // For timing runs this decides whether only signal-marked inputs stream or all of them do.
    anySignal_ = std::any_of(module.pins.begin(), module.pins.end(),
                             [](const auto& pin) { return pin.isSignal; });
    for (const auto& pin : module.pins)
    {
        // Outputs get no events or samples.
        if (!pin.isInput)
            continue;
        if (pin.type == qv::PinType::Audio)
        {
            // Only Finite runs use the module's ranges; every other value kind gets -10..10, which
            // sample uses on its finite path.
            auto [low, high] = values == Values::Finite ? finiteRange(module, pin)
                                                        : std::pair<double, double>{-10, 10};
            AudioInput input{&pin, low, high};
            // The held value is the pin's default clamped into range: a default of 12 with range
            // -10..10 holds 10 until a stop gives it another.
            input.held = static_cast<float>(std::clamp(pin.defaultNumber(), low, high));
            // Timing runs stream only the signal inputs (every input when
            // the module has none marked) and hold the others at defaults.
            const bool timing = values == Values::Normal || values == Values::Denormal;
            // Finite and Extreme inputs begin stopped, holding their default, until a random
            // StreamStart reaches them.
            input.streaming = timing && (pin.isSignal || !anySignal_);
            audioInputs_.push_back(input);
        }
        else if (pin.type == qv::PinType::Midi)
            midiInputs_.push_back(&pin);
        else
            controls_.push_back(&pin);
    }
}

void EventMaker::nextBlock(std::span<qv::ModuleInstance* const> instances, int32_t frames)
{
    // block_ keeps only this block's events; summarize and lastBlockJson read it afterwards.
    block_.clear();
    // Normal and Denormal runs get no events after the first block: only the streamed samples
    // change.
    if (first_)
        defaultsEvents();
    else if (values_ != Values::Normal && values_ != Values::Denormal)
        randomEvents(frames);
    // A stable sort keeps equal times in push order, so the start event, pushed last, still
    // follows every default at time 0; fillInput's single forward walk also needs the times
    // ascending.
    std::stable_sort(block_.begin(), block_.end(),
                     [](const Event& a, const Event& b) { return a.time < b.time; });
    // Every instance receives the same events in the same order.
    for (auto* instance : instances)
        for (const auto& event : block_)
            qv::queueEvent(*instance, event);
    // Samples are drawn once per input and copied into each instance, so the instances get
    // identical input; an instance with no buffer for the pin is skipped.
    std::vector<float> samples(static_cast<size_t>(frames));
    // Each input's streaming flag and held value persist between blocks, so a stream stopped in
    // one block stays held in the next.
    for (auto& input : audioInputs_)
    {
        fillInput(input, samples.data(), frames);
        for (auto* instance : instances)
            if (float* buffer = instance->buffer(input.pin->index))
                std::copy(samples.begin(), samples.end(), buffer);
    }
    // Counts events over every block of this maker, once per event rather than once per instance.
    events_ += block_.size();
    summarize();
    // Cleared only after fillInput, which reads first_ to keep default held values through the
    // first block's stops.
    first_ = false;
}

// Every input at its default and the start event, as a host begins.
void EventMaker::defaultsEvents()
{
    // Each control's default goes out as the bytes encodeControlValue makes, at time 0.
    for (const auto* pin : controls_)
        block_.push_back(
            {Event::Kind::Value, 0, pin->index, qv::encodeControlValue(*pin, pin->defaultValue)});
    // Each audio input gets a start or a stop that matches the streaming flag the constructor set.
    for (const auto& input : audioInputs_)
        block_.push_back({input.streaming ? Event::Kind::StreamStart : Event::Kind::StreamStop,
                          0,
                          input.pin->index,
                          {}});
    // Pin -1: the start event belongs to no pin, so lastBlockJson writes no pin name for it.
    block_.push_back({Event::Kind::Start, 0, -1, {}});
}

void EventMaker::randomEvents(int32_t frames)
{
    // With density 0.25 about one block in four gets events; 1.0 gives every block some.
    if (std::uniform_real_distribution<double>(0, 1)(rng_) >= density_)
        return;
    // A storm replaces the ordinary events in one of ten such blocks, and only when the module has
    // audio inputs.
    if (!audioInputs_.empty() && rng_() % 10 == 0)
    {
        streamStorm(frames);
        return;
    }
    // One to four events.
    const int count = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < count; ++i)
        block_.push_back(randomEvent(frames));
}

// Starts and stops in quick succession on random audio inputs.
void EventMaker::streamStorm(int32_t frames)
{
    // 20 to 99 events, each a start or stop on a random audio input; randomEvents has already made
    // sure audioInputs_ is not empty.
    const int count = 20 + static_cast<int>(rng_() % 80);
    for (int i = 0; i < count; ++i)
    {
        const auto& input = audioInputs_[rng_() % audioInputs_.size()];
        const auto kind = rng_() % 2 ? Event::Kind::StreamStart : Event::Kind::StreamStop;
        block_.push_back({kind, randomTime(frames), input.pin->index, {}});
    }
}

EventMaker::Event EventMaker::randomEvent(int32_t frames)
{
    const int32_t time = randomTime(frames);
    // pick chooses the kind: 0-34 a control value, 35-59 MIDI, 60-98 a stream start or stop, 99
    // the start event. A kind with no pins passes its share on, so with no controls but some MIDI
    // inputs, picks 0-59 all become MIDI.
    const uint64_t pick = rng_() % 100;
    if (pick < 35 && !controls_.empty())
    {
        const auto* pin = controls_[rng_() % controls_.size()];
        return {Event::Kind::Value, time, pin->index, controlValue(*pin)};
    }
    if (pick < 60 && !midiInputs_.empty())
        return {Event::Kind::Midi, time, midiInputs_[rng_() % midiInputs_.size()]->index,
                midiMessage()};
    if (pick < 99 && !audioInputs_.empty())
    {
        const auto& input = audioInputs_[rng_() % audioInputs_.size()];
        const auto kind = rng_() % 2 ? Event::Kind::StreamStart : Event::Kind::StreamStop;
        return {kind, time, input.pin->index, {}};
    }
    // Reached on pick 99, or when the chosen kind and every later kind have no pins.
    return {Event::Kind::Start, time, -1, {}};
}

// Often the first or last sample, so that pieces of one sample occur.
int32_t EventMaker::randomTime(int32_t frames)
{
    // One time in eight 0, one in eight frames-1, otherwise uniform over 0..frames-1; frames must
    // be above zero, since it is the modulus.
    const uint64_t pick = rng_() % 8;
    if (pick == 0)
        return 0;
    if (pick == 1)
        return frames - 1;
    return static_cast<int32_t>(rng_() % static_cast<uint64_t>(frames));
}

std::vector<uint8_t> EventMaker::controlValue(const qv::PinDescription& pin)
{
    // Drawn once per call, true half the time in Extreme runs; only the float and bool cases use
    // it.
    const bool extreme = values_ == Values::Extreme && rng_() % 2 == 0;
    switch (pin.type)
    {
    case qv::PinType::Int:
        // Half the time a labeled int takes the key of one of its labels, chosen by position.
        if (!pin.labels.empty() && rng_() % 2 == 0)
        {
            auto it = pin.labels.begin();
            std::advance(it, static_cast<long>(rng_() % pin.labels.size()));
            return qv::bytesOf(it->first);
        }
        // Otherwise one time in three an extreme int, else a value from -50 to 149.
        return qv::bytesOf(rng_() % 3 == 0 ? kExtremeInts[rng_() % std::size(kExtremeInts)]
                                           : static_cast<int32_t>(rng_() % 200) - 50);
    case qv::PinType::Float:
        if (extreme)
            return qv::bytesOf(kExtremeFloats[rng_() % std::size(kExtremeFloats)]);
        // Uniform in -2..2 times 10 to a power from 0 to 7: 1.5 with power 3 gives 1500.
        return qv::bytesOf(static_cast<float>(std::uniform_real_distribution<double>(-2, 2)(rng_) *
                                              std::pow(10.0, rng_() % 8)));
    case qv::PinType::Bool:
        // 0xFF is a bool byte that is neither 0 nor 1; otherwise 0 or 1.
        return {static_cast<uint8_t>(extreme ? 0xFF : rng_() % 2)};
    case qv::PinType::Text:
        return textValue();
    default:
        // Other pin types get an empty value.
        return {};
    }
}

// UTF-16 text: empty, short, or (with extreme values) very long, with code
// units of every kind, lone surrogates included.
std::vector<uint8_t> EventMaker::textValue()
{
    // The length is 0..23, forced to 0 one time in six; of the rest, in Extreme runs one in four
    // becomes kLongText.
    size_t length = rng_() % 24;
    if (rng_() % 6 == 0)
        length = 0;
    else if (values_ == Values::Extreme && rng_() % 4 == 0)
        length = kLongText;
    std::u16string text(length, u'a');
    for (auto& unit : text)
        unit = static_cast<char16_t>(rng_() % 3 ? 32 + rng_() % 95 : rng_() % 0x10000);
    std::vector<uint8_t> bytes(text.size() * 2);
    if (!bytes.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// Whole messages, running-status data bytes, system exclusive and random
// bytes, 0 to 1000 of them.
std::vector<uint8_t> EventMaker::midiMessage()
{
    // pick 0-4 makes a message from a status byte, 5 running status, 6 system exclusive, 7-8
    // random bytes, 9 nothing.
    const uint64_t pick = rng_() % 10;
    std::vector<uint8_t> bytes;
    if (pick < 5)
    {
        // A status from 0x80 to 0xFF with two data bytes, then cut to 1 to 3 bytes, so some
        // messages lack data bytes they need.
        const uint8_t status = static_cast<uint8_t>(0x80 + rng_() % 0x80);
        bytes = {status, static_cast<uint8_t>(rng_() % 128), static_cast<uint8_t>(rng_() % 128)};
        bytes.resize(1 + rng_() % 3);
    }
    else if (pick == 5) // running status: data bytes without a status byte
        bytes = {static_cast<uint8_t>(rng_() % 128), static_cast<uint8_t>(rng_() % 128)};
    else if (pick == 6)
    {
        // 2 to 1000 bytes, framed by F0 and F7, with bytes below 0x80 between them.
        bytes.assign(2 + rng_() % (kLongestMidi - 1), 0);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng_() % 128);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
    }
    else if (pick < 9)
    {
        // 0 to 1000 bytes of any value.
        bytes.resize(rng_() % (kLongestMidi + 1));
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng_());
    }
    return bytes; // pick 9: no bytes at all
}

float EventMaker::sample(const AudioInput& input)
{
    std::uniform_real_distribution<double> unit(0, 1);
    switch (values_)
    {
    case Values::Normal: // the same pattern as Denormal, 1e33 times larger
    case Values::Denormal:
    {
        const double sign = rng_() % 2 ? 1.0 : -1.0;
        // Normal samples have magnitude 1e-6..2e-6 and Denormal ones 1e-39..2e-39, below float's
        // smallest normal number; both take a random sign.
        const double scale = values_ == Values::Normal ? 1e-6 : 1e-39;
        return static_cast<float>(sign * scale * (1.0 + unit(rng_)));
    }
    case Values::Extreme:
        // Extreme runs take half their samples from the extreme list and the other half as Finite
        // runs do.
        if (rng_() % 2 == 0)
            return kExtremeFloats[rng_() % std::size(kExtremeFloats)];
        [[fallthrough]];
    case Values::Finite:
        break;
    }
    // pick 0 gives zero, 1 a denormal, 2-5 a value within ±1, 6-9 a value within ±10; the last two
    // are clamped into low..high, so with range 0..5 a draw of -7 gives 0.
    const uint64_t pick = rng_() % 10;
    if (pick == 0)
        return 0.0f;
    if (pick == 1) // denormal
        return static_cast<float>((rng_() % 2 ? 1e-39 : -1e-39) * unit(rng_));
    const double scale = pick < 6 ? 1.0 : 10.0;
    const double value = std::clamp((2 * unit(rng_) - 1) * scale, input.low, input.high);
    return static_cast<float>(value);
}

void EventMaker::fillInput(AudioInput& input, float* samples, int32_t frames)
{
    // next walks the sorted block once; events at time t apply before sample t is written.
    size_t next = 0;
    for (int32_t t = 0; t < frames; ++t)
    {
        for (; next < block_.size() && block_[next].time <= t; ++next)
        {
            const Event& e = block_[next];
            // Each input walks block_ from its start, so events for other pins are only passed
            // over.
            if (e.pin != input.pin->index)
                continue;
            if (e.kind == Event::Kind::StreamStart)
                input.streaming = true;
            else if (e.kind == Event::Kind::StreamStop)
            {
                input.streaming = false;
                // In the first block a stop keeps the default the constructor set; later stops
                // draw a new held value from sample.
                if (!first_) // a stop in this run carries a new still value
                    input.held = sample(input);
            }
        }
        samples[t] = input.streaming ? sample(input) : input.held;
    }
}

std::string EventMaker::lastBlockJson() const
{
    // Indexed by Event::Kind's value, so this list must keep that enum's member order.
    constexpr const char* kinds[] = {"value", "stream start", "stream stop", "midi", "start"};
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : block_)
    {
        nlohmann::json item = {{"time", e.time}, {"event", kinds[static_cast<int>(e.kind)]}};
        // onPin rules out the start event's -1 and any index past module_.pins.
        const bool onPin = e.pin >= 0 && static_cast<size_t>(e.pin) < module_.pins.size();
        if (onPin)
            item["pin"] = module_.pins[static_cast<size_t>(e.pin)].name;
        if (e.kind == Event::Kind::Value || e.kind == Event::Kind::Midi)
        {
            const auto* pin = onPin ? &module_.pins[static_cast<size_t>(e.pin)] : nullptr;
            // MIDI bytes are described without a pin; value events are described with their pin.
            item["value"] = describeValue(e.kind == Event::Kind::Midi ? nullptr : pin, e.bytes);
        }
        if (e.kind == Event::Kind::Midi)
            item["bytes"] = e.bytes;
        list.push_back(std::move(item));
    }
    // A random text may hold lone surrogates: replaced, not refused.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void EventMaker::summarize()
{
    // summary_ and hadText_ describe only the last block: both are rebuilt on every call.
    summary_ = std::to_string(block_.size()) + " events";
    size_t longestMidi = 0;
    hadText_ = false;
    for (const auto& e : block_)
    {
        hadText_ = hadText_ || (e.kind == Event::Kind::Value && e.pin >= 0 &&
                                module_.pins[static_cast<size_t>(e.pin)].type == qv::PinType::Text);
        if (e.kind == Event::Kind::Midi)
            longestMidi = std::max(longestMidi, e.bytes.size() + 1);
    }
    if (longestMidi > 0)
        summary_ += ", MIDI up to " + std::to_string(longestMidi - 1) + " bytes";
}

} // namespace qvhost::validate
