// The texts people type on qvhost's command line and in patches: numbers,
// hex MIDI messages, sample values with units, control values, the T:PIN=X
// option forms, signal generators, and the values modules send as the
// event log writes them. The first byte picks the parser (and
// a pin of the project's descriptions where one is needed), the rest is the
// text. Each parser either throws its error type or gives a usable result.
#include "control_values.h"
#include "error.h"
#include "fuzz_check.h"
#include "midi_files.h"
#include "option_texts.h"
#include "pin_values.h"
#include "signal_source.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

namespace
{
std::vector<qv::PinDescription> describedPins()
{
    std::vector<qv::PinDescription> pins;
    for (const auto& pack : qv::loadDescriptions(QV_DESCRIPTION_DIR))
        for (const auto& module : pack.modules)
            pins.insert(pins.end(), module.pins.begin(), module.pins.end());
    return pins;
}

void hexMessage(const std::string& text)
{
    const auto bytes = qv::parseHexBytes(text);
    qvfuzz::require(bytes.size() == size_t(std::count(text.begin(), text.end(), ',')) + 1,
                    "one byte per comma-separated part", text);
    qv::checkMidiMessage(bytes);
    qvfuzz::require(bytes[0] >= 0x80, "a message starts with its status", text);
    qvfuzz::require(!qvhost::describeMidi(bytes).empty(), "a message described", text);
}

void sampleValue(const qv::PinDescription& pin, const std::string& text)
{
    const double sample = qv::parseSampleValue(pin, text);
    qvfuzz::require(std::isfinite(sample) && std::isfinite(static_cast<float>(sample)),
                    "a finite sample value", text);
    qvfuzz::require(!qv::formatInUnit(pin, sample).empty(), "a sample value described", text);
}

void timedOption(const std::string& text)
{
    const auto [seconds, rest] = qvhost::splitTime(text, "--at", "T:PIN=VALUE");
    qvfuzz::require(std::isfinite(seconds) && seconds >= 0, "a time of 0 or later", text);
    const auto [pin, value] = qvhost::splitAssignment(rest, "--at");
    qvfuzz::require(!pin.empty() && pin.find('=') == std::string::npos, "a pin name", text);
}

void generator(const std::string& text, double rate)
{
    auto source = qv::engine::makeGenerator(text, rate);
    if (!source)
        return;
    source->setRenderLength(4096);
    float block[64];
    for (int64_t start : {0, 4032})
    {
        source->fill(block, start, 64);
        for (float sample : block)
            qvfuzz::require(std::isfinite(sample), "finite generator samples", text);
    }
}

void parse(uint8_t choice, const qv::PinDescription& pin, const std::string& text)
{
    switch (choice % 7)
    {
    case 0:
        if (const auto n = qv::parseNumber(text))
            qvfuzz::require(std::isfinite(*n), "a finite number", text);
        break;
    case 1:
        return hexMessage(text);
    case 2:
        return sampleValue(pin, text);
    case 3:
        if (pin.type != qv::PinType::Audio && pin.type != qv::PinType::Midi)
            qvfuzz::require(!qv::encodeControlValue(pin, text).empty() ||
                                pin.type == qv::PinType::Text,
                            "a control value has bytes", text);
        break;
    case 4:
        return timedOption(text);
    case 5:
        return generator(text, choice < 128 ? 48000.0 : 1000.0);
    case 6: // the bytes a module sent, read back for the event log
        qvfuzz::require(!qvhost::describeValue(&pin, {text.begin(), text.end()}).empty() ||
                            pin.type == qv::PinType::Text,
                        "a sent value described", text);
        break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const auto pins = describedPins();
    FuzzedDataProvider data(bytes, size);
    const auto choice = data.ConsumeIntegral<uint8_t>();
    const auto& pin = pins[data.ConsumeIntegralInRange<size_t>(0, pins.size() - 1)];
    const auto text = data.ConsumeRemainingBytesAsString();
    try
    {
        parse(choice, pin, text);
    }
    catch (const qv::Error&)
    {
    }
    return 0;
}
