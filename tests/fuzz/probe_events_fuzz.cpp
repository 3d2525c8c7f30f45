// The frame's event handling, seen through the probe module: random event
// lists through the host layer. Besides the sanitizers and the host rules of
// playScript, every piece the frame hands the probe's routine lies inside
// the block being processed.
#include "event_script.h"
#include "module_library.h"
#include "probe_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
using qv::PinType;

// The probe's pins as a host knows them.
std::vector<qv::PinDescription> probePins()
{
    struct Row
    {
        probe::Pin index;
        bool isInput;
        PinType type;
    };
    const Row rows[] = {
        {probe::InA, true, PinType::Audio},     {probe::InB, true, PinType::Audio},
        {probe::Out, false, PinType::Audio},    {probe::IntIn, true, PinType::Int},
        {probe::FloatIn, true, PinType::Float}, {probe::BoolIn, true, PinType::Bool},
        {probe::TextIn, true, PinType::Text},   {probe::MidiIn, true, PinType::Midi},
        {probe::IntOut, false, PinType::Int},   {probe::FloatOut, false, PinType::Float},
        {probe::BoolOut, false, PinType::Bool}, {probe::TextOut, false, PinType::Text},
        {probe::Report, false, PinType::Midi},  {probe::Out2, false, PinType::Audio}};
    std::vector<qv::PinDescription> pins;
    for (const auto& row : rows)
    {
        qv::PinDescription pin;
        pin.index = row.index;
        pin.isInput = row.isInput;
        pin.type = row.type;
        pins.push_back(pin);
    }
    return pins;
}

const qv::ModuleLibrary& probeLibrary()
{
    // A probe that does not load ends the run, its reason printed.
    static const auto library = qv::ModuleLibrary::load(QV_PROBE_LIBRARY);
    return *library;
}

// Routine pieces ('R' reports: start, count) lie inside the block.
void checkPieces(const qv::ModuleInstance& module, int32_t frames)
{
    for (const auto& item : module.sent())
    {
        if (item.pin != probe::Report || item.data.size() < 9 || item.data[0] != 'R')
            continue;
        int32_t start, count;
        std::memcpy(&start, item.data.data() + 1, 4);
        std::memcpy(&count, item.data.data() + 5, 4);
        if (start < 0 || count <= 0 || start + count > frames)
        {
            std::fprintf(stderr, "routine piece %d+%d in a block of %d\n", start, count, frames);
            std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const auto pins = probePins();
    FuzzedDataProvider data(bytes, size);
    qv::HostOptions options;
    options.blockSize = data.ConsumeIntegralInRange<int32_t>(1, 96);
    qv::ModuleDescription description;
    description.id = "PROBE";
    description.pins = pins;
    qv::SharedTables tables;
    auto module = probeLibrary().createModule(description, tables, options);
    if (!qvfuzz::attachAndOpen(*module, description))
        std::abort();
    qvfuzz::playScript(*module, pins, qvfuzz::decodeScript(data, pins, options.blockSize),
                       checkPieces);
    return 0;
}
