/*
 * Drives one or more module instances in step through a sequence of blocks and surrounds every
 * audio buffer with guard marks, so that checks can see writes outside the frames a call was
 * given. everyBlockSizeAndRate builds the grid of stream settings. A Stream creates and opens its
 * instances up front and keeps any qv::Error as text instead of throwing. Each runBlock picks the
 * frame count, puts back the samples saved from the previous block, generates the block's events,
 * marks the guards and then processes or skips every instance. overwrittenMark, called after
 * runBlock, reports the first mark that no longer holds its pattern.
 */
#include "validate_stream.h"

#include "error.h"

#include <algorithm>
#include <bit>
#include <chrono>

namespace qvhost::validate
{

namespace
{
constexpr uint32_t kGuardBits = 0x7FBADBADu;
// Each fixed size runs max(3, 2048 / size) blocks: size 1 runs 2048 blocks, 64 runs 32, and 1024
// or 4096 run 3.
constexpr int32_t kBlockSizes[] = {1, 7, 64, 1024, 4096};
// The random stream's buffer size; it runs 2 * 2048 / 512 = 8 blocks of 1 to 512 frames.
constexpr int32_t kRandomBlockSize = 512;
constexpr float kRates[] = {22050, 44100, 48000, 88200, 96000, 192000, 384000};
// Frames a stream covers at least; large blocks run a few blocks instead.
constexpr int32_t kStreamFrames = 2048;
constexpr int32_t kLeastBlocks = 3;
} // namespace

bool isGuardMark(float sample)
{
    // Compares the bit pattern, so only that exact pattern counts, whatever float comparison would
    // say of it.
    return std::bit_cast<uint32_t>(sample) == kGuardBits;
}

std::string StreamConfig::describe() const
{
    // For example "44100 Hz, random blocks up to 512".
    return std::to_string(static_cast<int>(sampleRate)) + " Hz, " +
           (randomFrames ? "random blocks up to " : "blocks of ") + std::to_string(blockSize);
}

std::vector<StreamConfig> everyBlockSizeAndRate()
{
    std::vector<StreamConfig> configs;
    // Six configurations per rate, five fixed sizes and one random, so 42 over the seven rates.
    for (float rate : kRates)
    {
        for (int32_t size : kBlockSizes)
        {
            StreamConfig c;
            c.sampleRate = rate;
            c.blockSize = size;
            c.blocks = std::max(kLeastBlocks, kStreamFrames / size);
            configs.push_back(c);
        }
        StreamConfig random;
        random.sampleRate = rate;
        random.blockSize = kRandomBlockSize;
        random.randomFrames = true;
        random.blocks = 2 * kStreamFrames / kRandomBlockSize;
        configs.push_back(random);
    }
    return configs;
}

// The event maker's seed is the stream seed xored with a constant, so it differs from the seed of
// rng_, which picks the frame counts.
Stream::Stream(const Subject& subject, qv::SharedTables& tables, const StreamConfig& config,
               uint64_t seed, int instanceCount)
    : subject_(subject), config_(config), rng_(seed),
      events_(*subject.module, seed ^ 0x9E3779B97F4A7C15ull, config.values, config.density)
{
    // Keeps pointers into subject.module->pins, so the module description must outlive the stream.
    for (const auto& pin : subject.module->pins)
    {
        if (pin.type != qv::PinType::Audio)
            continue;
        audioPins_.push_back(&pin);
        if (!pin.isInput)
            audioOutputs_.push_back(&pin);
    }
    try
    {
        // If creation throws partway, views_ keeps the instances already made, and the non-empty
        // error_ stops runBlock from running any block.
        for (int i = 0; i < instanceCount; ++i)
        {
            owned_.push_back(subject.createOpened(tables, config.sampleRate, config.blockSize));
            views_.push_back(owned_.back().get());
        }
    }
    catch (const qv::Error& e)
    {
        error_ = e.what(); // the checks report it as their finding
    }
    // Sized from views_ after any failure, so these match the instances that exist; savedTails_
    // starts zeroed.
    processed_.assign(views_.size(), 0);
    savedTails_.assign(views_.size() * audioPins_.size() * static_cast<size_t>(config.blockSize),
                       0.0f);
}

bool Stream::runBlock()
{
    if (block_ >= config_.blocks || !error_.empty())
        return false;
    const auto size = static_cast<uint64_t>(config_.blockSize);
    // rng_() % size + 1 gives 1 to size frames: with size 64, a draw of 70 gives 7. A size of 1 is
    // never shortened.
    frames_ = config_.blockSize;
    // Random sizes every block, or now and then a short block, so that the
    // part of a buffer past the processed count is watched too.
    if (config_.randomFrames || (config_.shortBlocks && size > 1 && rng_() % 4 == 0))
        frames_ = 1 + static_cast<int32_t>(rng_() % size);
    // restoreTails must come before markGuards: it puts back the samples the last marks replaced.
    // On the first block tailFrames_ is 0, so each buffer gets the zeros savedTails_ starts with.
    restoreTails();
    events_.nextBlock(views_, frames_);
    // Announced before any process call, so a crash in this block can be traced to it.
    if (tracingBlocks())
        announceBlock(block_, events_.lastBlockJson());
    markGuards();
    processSeconds_ = 0;
    for (size_t i = 0; i < views_.size(); ++i)
    {
        auto& instance = *views_[i];
        instance.clearSent();
        instance.keepHeadroom();
        processed_[i] = !(instance.asleep() && !instance.hasPendingEvents());
        // The timing covers skip calls as well, summed over every instance.
        const auto start = std::chrono::steady_clock::now();
        if (processed_[i])
            instance.process(frames_);
        else
            instance.skip(frames_);
        processSeconds_ +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ++block_;
    return true;
}

// Both guard zones and the part of the block past the frames processed. What
// that part held is kept aside: a host's buffer keeps its older samples
// there, and a module that sleeps leaves them in place.
void Stream::markGuards()
{
    const float mark = std::bit_cast<float>(kGuardBits);
    float* saved = savedTails_.data();
    for (auto* instance : views_)
        for (const auto* pin : audioPins_)
        {
            if (float* buffer = instance->buffer(pin->index))
            {
                // Saved before the marks overwrite them; these are samples frames_ up to
                // blockSize.
                std::copy(buffer + frames_, buffer + config_.blockSize, saved);
                // The marks reach kGuardFrames samples before the buffer and past blockSize;
                // createOpened asks for guard zones of that size.
                std::fill(buffer - kGuardFrames, buffer, mark);
                // With blockSize 64 and frames_ 10, samples 10 through 79 hold marks.
                std::fill(buffer + frames_, buffer + config_.blockSize + kGuardFrames, mark);
            }
            // Advances even for a missing buffer, so every instance and pin keeps its fixed slot.
            saved += config_.blockSize;
        }
    tailFrames_ = frames_;
}

void Stream::restoreTails()
{
    const float* saved = savedTails_.data();
    for (auto* instance : views_)
        for (const auto* pin : audioPins_)
        {
            if (float* buffer = instance->buffer(pin->index))
                std::copy(saved, saved + config_.blockSize - tailFrames_, buffer + tailFrames_);
            saved += config_.blockSize;
        }
}

std::string Stream::overwrittenMark() const
{
    // Instances in order, then pins in order; the first finding wins.
    for (size_t i = 0; i < views_.size(); ++i)
        for (const auto* pin : audioPins_)
            if (auto found = overwrittenMark(i, *pin); !found.empty())
                return found;
    return "";
}

std::string Stream::overwrittenMark(size_t i, const qv::PinDescription& pin) const
{
    const float* buffer = views_[i]->buffer(pin.index);
    if (!buffer)
        return "";
    auto report = [&](int32_t at)
    {
        return "wrote " + pin.name + " (pin " + std::to_string(pin.index) + ") at sample " +
               std::to_string(at) + " of a " + std::to_string(frames_) + "-frame call";
    };
    for (int32_t at = -kGuardFrames; at < 0; ++at)
        if (!isGuardMark(buffer[at]))
            return report(at);
    // With blockSize 64 and frames_ 10 this checks samples 10 through 79.
    for (int32_t at = frames_; at < config_.blockSize + kGuardFrames; ++at)
        if (!isGuardMark(buffer[at]))
            return report(at);
    return "";
}

} // namespace qvhost::validate
