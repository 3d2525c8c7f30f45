// What the checks of qvhost validate work on, and what a check hands back
// from its child process.
#pragma once

#include "descriptions.h"
#include "module_instance.h"
#include "module_library.h"
#include "shared_tables.h"
#include "validate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvhost::validate
{

// One described module and the loaded library that creates it.
struct Subject
{
    const qv::PackDescription* pack;
    const qv::ModuleDescription* module;
    const qv::ModuleLibrary* library;

    bool legacy() const { return library->interfaceKind() == qv::ModuleInterface::Legacy; }
    bool hasGui() const;
    // A DSP instance created and opened the one way hosts here do
    // (module_start.h), with guard zones around its buffers and every pin
    // connected; its first events are the checks' own. Throws qv::Error when
    // that fails (an older module's failed open is left for the checks to
    // see). Runs on the calling thread; the subject's library must outlive it.
    std::unique_ptr<qv::ModuleInstance> createOpened(qv::SharedTables& tables, float sampleRate,
                                                     int32_t blockSize) const;
};

// Samples of guard zone before and after every audio buffer.
constexpr int32_t kGuardFrames = 16;

// What one check found, as its child process reports it.
struct Finding
{
    bool passed = true;
    std::string detail; // the failure, or an exemption that applied
    uint64_t seed = 0;  // the round that failed
    uint64_t blocks = 0;
    uint64_t events = 0;
    // The stream that failed: its rate and block size (kRandomBlocks for
    // random sizes); no rate when the check runs no streams.
    std::optional<float> sampleRate;
    int32_t blockSize = 0;
    std::string blockEvents; // the failing block's events, a JSON array
    int64_t block = -1;      // a traced stream's last block
};

// A failed finding with its message and the seed that repeats it.
inline Finding failure(std::string detail, uint64_t seed, uint64_t blocks = 0, uint64_t events = 0)
{
    Finding f;
    f.passed = false;
    f.detail = std::move(detail);
    f.seed = seed;
    f.blocks = blocks;
    f.events = events;
    return f;
}

// Runs one check in this process (the child). seed: the first round's seed;
// seconds: how long to keep starting further rounds; only: the streams run.
Finding runCheck(Check check, const Subject& subject, uint64_t seed, double seconds,
                 const Narrowing& only);

// Inside a check's child process: tells the parent which round's seed and
// which stream (rate, block size, as text) run now, so that a crash or a
// hang can name them. Does nothing outside a child.
void announce(uint64_t seed, float sampleRate, int32_t blockSize, const std::string& what);

// Inside a child that traces its stream (to find where it crashes): whether
// to announce each block, and the announcement, before the block runs.
bool tracingBlocks();
void announceBlock(int32_t block, const std::string& events);

// Runs one check in a child process with a time limit; a crash, an abort or
// a hang becomes a failed Finding naming the signal or the limit.
Finding runCheckInChild(Check check, const Subject& subject, uint64_t seed, double seconds,
                        const Narrowing& only, double timeLimitSeconds);

} // namespace qvhost::validate
