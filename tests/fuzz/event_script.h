// Fuzzer bytes read as a host's run of one module: blocks of some length,
// each with a list of events (new control values, stream starts and stops,
// MIDI messages of any length, start requests) at any times, in any order,
// some for pins the module never declared.
#pragma once

#include "descriptions.h"
#include "module_instance.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace qvfuzz
{

// Times may lie outside the block.
using ScriptEvent = qv::HostEvent;

struct ScriptBlock
{
    int32_t frames;    // 1 .. block size
    float inputSample; // what every audio input holds in this block
    std::vector<ScriptEvent> events;
};

// Decodes blocks until the bytes run out. Events for declared pins fit the
// pin (a value of its type for a control input, streams for audio inputs,
// MIDI for MIDI inputs); undeclared pins get any kind of event.
std::vector<ScriptBlock> decodeScript(FuzzedDataProvider& data,
                                      const std::vector<qv::PinDescription>& pins,
                                      int32_t blockSize);

// Looks at what the module sent in one processed block of frames.
using BlockCheck = std::function<void(const qv::ModuleInstance&, int32_t frames)>;

// Plays the blocks as a host does: fills the audio inputs, queues the
// events, processes or lets a sleeping module skip. Aborts when the module
// breaks the host's rules: a value or stream state sent outside the block,
// or an allocation while processing. check, if given, sees every processed
// block too.
void playScript(qv::ModuleInstance& module, const std::vector<qv::PinDescription>& pins,
                const std::vector<ScriptBlock>& blocks, const BlockCheck& check = {});

// Attaches a buffer to every audio pin and opens the module, the way every
// host here does; false (with the reason on stderr) when that fails.
bool attachAndOpen(qv::ModuleInstance& module, const qv::ModuleDescription& description);

} // namespace qvfuzz
