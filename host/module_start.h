// Starting a module, the one way every host here does it: once
// ModuleLibrary::createModule has made it, attach a buffer to every audio
// pin, say which pins are connected, open it, then queue its first events in
// the order both frames expect. The engine, the
// LV2 wrapper, qvhost validate and the benchmarks all start modules through
// here, so a module meets the same start wherever it runs.
//
// The steps are separate because hosts take them on different threads: the
// LV2 wrapper opens on the host's main thread and queues the first events in
// its first run, on the audio thread. queueFirstEvents allocates nothing.
#pragma once

#include "descriptions.h"
#include "error.h"
#include "module_instance.h"
#include "module_library.h"
#include "shared_tables.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qv
{

// Whether open may fail without the start failing: a validator lets it, to
// watch what the module does next.
enum class OpenFailure
{
    Stops,
    Tolerated,
};

// [main-thread & !opened] Attaches a buffer to every audio pin of the
// description, tells the module which pins are connected (connected[pin]
// non-zero; pins past its end are not) and opens it. Throws Error when
// a buffer is refused or open fails (unless tolerated).
void openModule(ModuleInstance& module, const ModuleDescription& description,
                std::span<const uint8_t> connected, OpenFailure onFailure = OpenFailure::Stops);

// How an audio input begins.
enum class InputStart : uint8_t
{
    Fed,     // a connected output will say whether it streams; still until then
    Held,    // nothing feeds it: it holds a still sample, written into its buffer
    Streams, // it streams from the first sample (the host feeds it itself)
};

// One control input's first value, as the bytes its pin takes (the caller
// keeps them).
struct FirstValue
{
    int32_t pin;
    const void* data;
    int32_t size;
};

// A module's first events, all at time 0 of its first block.
struct FirstEvents
{
    std::span<const InputStart> inputs; // per pin index; pins past its end are Fed
    std::span<const float> held;        // per pin index: the sample a Held input holds
    bool start = true;                  // the start event: every output sends its state
    std::span<const FirstValue> values; // control values, in the order given
};

// [main-thread or audio-thread, after openModule, before the first block]
// Queues the first events in the order the frames expect: every audio
// input's still state (a held sample in its buffer first), the start event,
// the control values, then the inputs that stream from the first sample.
// Simultaneous events keep this order, so a module sees its outputs asked
// for before its settings arrive, as in every render so far. Allocates
// nothing.
void queueFirstEvents(ModuleInstance& module, const ModuleDescription& description,
                      const FirstEvents& events);

// [main-thread, after queueFirstEvents] An older-interface module acts on
// each event as it arrives and may allocate then (the delay network its
// lines when its first events switch it on): it takes its first events here,
// in a block of no frames, so that its first real block finds it started.
// What it sent stays in sent(). A current-interface module keeps its first
// events for its first block, since its routines count even an empty one.
// Returns whether the module took them.
bool settleFirstEvents(ModuleInstance& module);

// The first events of a module nothing is connected to: every audio input
// holding its description's default, every control input at its default.
// Owns what its events point at.
class DefaultFirstEvents
{
public:
    explicit DefaultFirstEvents(const ModuleDescription& description);
    FirstEvents events(bool start) const { return {inputs_, held_, start, values_}; }

private:
    std::vector<InputStart> inputs_;
    std::vector<float> held_;
    std::vector<std::vector<uint8_t>> bytes_;
    std::vector<FirstValue> values_;
};

// [main-thread] The three steps at once, for a host that starts its module
// where it runs it.
void startModule(ModuleInstance& module, const ModuleDescription& description,
                 std::span<const uint8_t> connected, const FirstEvents& events);

} // namespace qv
