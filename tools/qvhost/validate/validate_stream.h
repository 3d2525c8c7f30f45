// One or more instances of a module driven in step through a stream of
// random blocks, with guard marks around every audio buffer, for the checks
// of qvhost validate. Everything runs on the calling thread.
#pragma once

#include "validate_events.h"
#include "validate_subject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace qvhost::validate
{

struct StreamConfig
{
    float sampleRate = 48000;
    int32_t blockSize = 64;
    bool randomFrames = false; // every block a random number of frames
    bool shortBlocks = true;   // now and then a block shorter than the block size
    int32_t blocks = 8;
    double density = 0.5; // chance that a block has events
    Values values = Values::Finite;

    std::string describe() const; // "48000 Hz, blocks of 64"
};

// Every block size (and random sizes) at every sample rate.
std::vector<StreamConfig> everyBlockSizeAndRate();

class Stream
{
public:
    Stream(const Subject& subject, qv::SharedTables& tables, const StreamConfig& config,
           uint64_t seed, int instanceCount);

    // Empty when every instance was created and opened.
    const std::string& error() const { return error_; }

    // Runs the next block on every instance (a sleeping one without events
    // is skipped, as a host leaves it alone). False after the last block.
    bool runBlock();

    std::span<qv::ModuleInstance* const> instances() const { return views_; }
    qv::ModuleInstance& instance(size_t i) const { return *views_[i]; }
    int32_t frames() const { return frames_; } // of the last block
    int32_t blockNumber() const { return block_ - 1; }
    // Whether instance i was processed (not skipped) in the last block.
    bool processed(size_t i) const { return processed_[i] != 0; }
    // Seconds the last block's process calls took, over every instance.
    double processSeconds() const { return processSeconds_; }
    const StreamConfig& config() const { return config_; }
    const qv::ModuleDescription& module() const { return *subject_.module; }
    const EventMaker& events() const { return events_; }
    const std::vector<const qv::PinDescription*>& audioPins() const { return audioPins_; }
    const std::vector<const qv::PinDescription*>& audioOutputs() const { return audioOutputs_; }

    // The first guard mark the last block overwrote, as a failure message;
    // empty when every mark is intact.
    std::string overwrittenMark() const;
    // Destroys the instances now (in reverse order of creation).
    void destroy() { owned_.clear(), views_.clear(); }

private:
    void markGuards();
    void restoreTails();
    std::string overwrittenMark(size_t i, const qv::PinDescription& pin) const;

    const Subject& subject_;
    StreamConfig config_;
    std::mt19937_64 rng_;
    EventMaker events_;
    std::vector<std::unique_ptr<qv::ModuleInstance>> owned_;
    std::vector<qv::ModuleInstance*> views_;
    std::vector<const qv::PinDescription*> audioPins_;
    std::vector<const qv::PinDescription*> audioOutputs_;
    std::vector<uint8_t> processed_;
    std::vector<float> savedTails_; // per instance and audio pin, one block each
    int32_t tailFrames_ = 0;        // where the saved tails begin
    std::string error_;
    int32_t frames_ = 0;
    int32_t block_ = 0;
    double processSeconds_ = 0;
};

// The bit pattern the guard zones hold: a signalling NaN no arithmetic makes.
bool isGuardMark(float sample);

} // namespace qvhost::validate
