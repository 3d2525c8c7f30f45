// The stream checks: what each inspects after every block.
#include "validate_checks.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qvhost::validate
{

namespace
{
// Which values a stream check feeds for its n-th stream.
Values valuesFor(Check check, size_t n)
{
    // The Finite check always feeds finite values, since it claims finite output only for finite
    // input. The other stream checks alternate by stream index: stream 3 gets Extreme and stream 4
    // gets Finite.
    if (check == Check::Finite)
        return Values::Finite;
    return n % 2 ? Values::Extreme : Values::Finite;
}

// How busy the n-th stream is: mostly quiet (so that modules fall asleep),
// busy, or an event in almost every block.
double densityFor(uint64_t seed)
{
    // Chosen by the stream's seed, not its index: a seed of 7 gives 7 % 3 = 1, so a density of
    // 0.3.
    constexpr double densities[] = {0.05, 0.3, 0.9};
    return densities[seed % 3];
}

std::string inspectBounds(const Stream& s)
{
    return s.overwrittenMark();
}

std::string inspectAllocation(const Stream& s)
{
    if (s.events().lastBlockHadText())
        return ""; // the frame keeps texts as strings; a new text may need room
    // Reports the first instance that allocated during a block it actually processed. An instance
    // that did not process this block is not held to its count.
    for (size_t i = 0; i < s.instances().size(); ++i)
        if (size_t n = s.instance(i).allocationsInLastProcess(); n > 0 && s.processed(i))
            return "allocated " + std::to_string(n) + " times while processing " +
                   std::to_string(s.frames()) + " frames (" + s.events().lastBlockSummary() + ")";
    return "";
}

// Scans instance i's audio outputs over the block's frames, passing over outputs with no buffer,
// then scans what it sent. Only sent items of kind Value on an existing Float pin are tested. The
// first non-finite value found is the failure.
std::string nonFinite(const Stream& s, size_t i)
{
    for (const auto* pin : s.audioOutputs())
    {
        const float* out = s.instance(i).buffer(pin->index);
        for (int32_t t = 0; out && t < s.frames(); ++t)
            if (!std::isfinite(out[t]))
                return pin->name + " gave " + std::to_string(out[t]) + " at sample " +
                       std::to_string(t) + " for finite input (" + s.events().lastBlockSummary() +
                       ")";
    }
    const auto& pins = s.module().pins;
    for (const auto& item : s.instance(i).sent())
        if (item.kind == qv::SentItem::Kind::Value && item.pin >= 0 &&
            static_cast<size_t>(item.pin) < pins.size() &&
            pins[static_cast<size_t>(item.pin)].type == qv::PinType::Float &&
            !std::isfinite(item.asFloat()))
            return "sent " + std::to_string(item.asFloat()) + " on " +
                   pins[static_cast<size_t>(item.pin)].name + " for finite input";
    return "";
}

std::string inspectFinite(const Stream& s)
{
    // This check runs one instance, and a block it did not process has no output to judge.
    return s.processed(0) ? nonFinite(s, 0) : "";
}

// A module that announces sleep is left alone with what its outputs hold,
// so the last block must hold one value throughout.
std::string inspectSleep(const Stream& s)
{
    // Asleep after the block: a request that later events overtook is void.
    if (!s.processed(0) || !s.instance(0).asleep())
        return "";
    // NaN never equals itself, so an output that holds NaN throughout still counts as constant.
    auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (const auto* pin : s.audioOutputs())
    {
        const float* out = s.instance(0).buffer(pin->index);
        // Each sample is compared with the block's first, so a one-frame block always passes.
        for (int32_t t = 1; out && t < s.frames(); ++t)
            if (!same(out[t], out[0]))
                return "asked to sleep, but " + pin->name + " changed at sample " +
                       std::to_string(t) + " of its last block (" + std::to_string(out[0]) +
                       " to " + std::to_string(out[t]) + ")";
    }
    return "";
}

bool sameSent(const std::vector<qv::SentItem>& a, const std::vector<qv::SentItem>& b)
{
    // The four-iterator form also requires equal lengths, so one extra sent item is a difference.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const qv::SentItem& x, const qv::SentItem& y)
                      {
                          return x.kind == y.kind && x.time == y.time && x.pin == y.pin &&
                                 x.streaming == y.streaming && x.data == y.data;
                      });
}

std::string inspectDeterminism(const Stream& s)
{
    // A difference in which instance processed is reported before any outputs are compared.
    if (s.processed(0) != s.processed(1))
        return "one of two instances fed alike asked to sleep, the other did not";
    for (const auto* pin : s.audioOutputs())
    {
        const float* a = s.instance(0).buffer(pin->index);
        const float* b = s.instance(1).buffer(pin->index);
        // memcmp compares bits, so 0.0 against -0.0, or NaNs with different payloads, differ as
        // bit-identity demands. An output either instance lacks a buffer for is skipped.
        if (a && b && std::memcmp(a, b, sizeof(float) * static_cast<size_t>(s.frames())) != 0)
            return "two instances fed alike differ on " + pin->name + " (" +
                   s.events().lastBlockSummary() + ")";
    }
    if (!sameSent(s.instance(0).sent(), s.instance(1).sent()))
        return "two instances fed alike sent different values (" + s.events().lastBlockSummary() +
               ")";
    return "";
}

// Describes the ranges the description limits the Finite check to. For example, prefix in with
// (-1, 1) and gate with (0, 10) give "checked with in* in -1..1, gate* in 0..10: " plus the
// reason. Empty when no range is set.
std::string finiteExemption(const qv::ModuleDescription& module)
{
    if (module.finiteWithin.empty())
        return "";
    std::string held;
    for (const auto& [prefix, range] : module.finiteWithin)
    {
        char bounds[64];
        std::snprintf(bounds, sizeof bounds, "%g..%g", range.first, range.second);
        held += (held.empty() ? "" : ", ") + prefix + "* in " + bounds;
    }
    return "checked with " + held + ": " + module.finiteWithinReason;
}
} // namespace

uint64_t roundSeed(uint64_t runSeed, const Subject& subject, Check check, uint64_t config)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a over the identifier
    for (char c : subject.module->id)
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    // The seed halves, the identifier hash, the check and the stream index each feed the sequence,
    // so changing any of them gives another stream. The result is the first draw of a Mersenne
    // Twister seeded from it. Only the low 32 bits of config count.
    std::seed_seq seq{static_cast<uint32_t>(runSeed), static_cast<uint32_t>(runSeed >> 32),
                      static_cast<uint32_t>(h),       static_cast<uint32_t>(h >> 32),
                      static_cast<uint32_t>(check),   static_cast<uint32_t>(config)};
    uint64_t out[1];
    std::mt19937_64 mix(seq);
    out[0] = mix();
    return out[0];
}

Finding streamRounds(const Subject& subject, Check check, uint64_t seed, double seconds,
                     const Narrowing& only, int instanceCount, const BlockInspector& inspect)
{
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&]
    { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    Finding finding;
    // Round 0 runs whatever seconds is. Later rounds start only while time remains, and a started
    // round runs to its end, so a check can overshoot seconds.
    for (uint64_t round = 0; round == 0 || elapsed() < seconds; ++round)
    {
        const auto configs = everyBlockSizeAndRate();
        for (size_t n = 0; n < configs.size(); ++n)
        {
            StreamConfig config = configs[n];
            // Uses the index n in the full list, taken before narrowing skips any stream, and seed
            // + round. A failure in round 3 of seed 100 reports seed 103, and a replay with --seed
            // 103 runs round 0 with the same stream seed.
            const uint64_t streamSeed = roundSeed(seed + round, subject, check, n);
            config.values = valuesFor(check, n);
            // Sleep never runs random-sized streams, matching its need for whole blocks below.
            if ((check == Check::Sleep && config.randomFrames) ||
                !only.admits(config.sampleRate, config.blockSize, config.randomFrames))
                continue;
            // The frame counts one more block of samples before it sleeps, so
            // only whole blocks leave a sleeping module's buffers constant.
            config.shortBlocks = check != Check::Sleep;
            config.density = densityFor(streamSeed);
            const int32_t size = config.randomFrames ? kRandomBlocks : config.blockSize;
            announce(seed + round, config.sampleRate, size, config.describe());
            qv::SharedTables tables;
            Stream stream(subject, tables, config, streamSeed, instanceCount);
            // A stream that could not be set up fails before any block runs.
            std::string failure = stream.error();
            while (failure.empty() && stream.runBlock())
                failure = inspect(stream);
            finding.blocks += static_cast<uint64_t>(stream.blockNumber() + 1);
            finding.events += stream.events().events();
            if (!failure.empty())
            {
                // The first failure ends the check; no later stream or round runs.
                finding.passed = false;
                finding.seed = seed + round;
                finding.detail = failure + " [" + config.describe() + ", block " +
                                 std::to_string(stream.blockNumber()) + "]";
                finding.sampleRate = config.sampleRate;
                finding.blockSize = size;
                finding.blockEvents = stream.events().lastBlockJson();
                return finding;
            }
        }
    }
    // Reached only when every stream passed. The detail then names limits that applied, which a
    // pass shows.
    if (check == Check::Finite)
        finding.detail = finiteExemption(*subject.module);
    const auto& pins = subject.module->pins;
    if (check == Check::Allocation &&
        std::any_of(pins.begin(), pins.end(),
                    [](const auto& pin) { return pin.type == qv::PinType::Text; }))
        finding.detail = "blocks that deliver a text value are not counted";
    return finding;
}

Finding runCheck(Check check, const Subject& subject, uint64_t seed, double seconds,
                 const Narrowing& only)
{
    // Lifecycle, Timing and Gui take neither seconds nor narrowing. Among the stream checks, only
    // Determinism runs two instances, which its inspector compares.
    switch (check)
    {
    case Check::Lifecycle:
        return lifecycleCheck(subject, seed);
    case Check::Bounds:
        return streamRounds(subject, check, seed, seconds, only, 1, inspectBounds);
    case Check::Allocation:
        return streamRounds(subject, check, seed, seconds, only, 1, inspectAllocation);
    case Check::Finite:
        return streamRounds(subject, check, seed, seconds, only, 1, inspectFinite);
    case Check::Sleep:
        return streamRounds(subject, check, seed, seconds, only, 1, inspectSleep);
    case Check::Determinism:
        return streamRounds(subject, check, seed, seconds, only, 2, inspectDeterminism);
    case Check::Timing:
        return timingCheck(subject, seed);
    case Check::Gui:
        return guiCheck(subject, seed);
    }
    // Reached only for a value outside the enum, and returns a default-constructed Finding.
    return {};
}

} // namespace qvhost::validate
