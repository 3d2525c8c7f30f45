// The checks of qvhost validate, each run inside its child process.
#pragma once

#include "validate_stream.h"
#include "validate_subject.h"

#include <functional>
#include <string>

namespace qvhost::validate
{

// Inspects a stream after each block; returns a failure, or empty.
using BlockInspector = std::function<std::string(const Stream&)>;

// A distinct seed for each round, module and check, from the run's seed.
uint64_t roundSeed(uint64_t runSeed, const Subject& subject, Check check, uint64_t config);

// Rounds of every block size at every rate (those only admits) until
// seconds have passed (at least one), with instanceCount instances per
// stream and inspect after every block. A failure names the round's run
// seed, the stream and the block, and carries the block's events.
Finding streamRounds(const Subject& subject, Check check, uint64_t seed, double seconds,
                     const Narrowing& only, int instanceCount, const BlockInspector& inspect);

// Blocks on the heap from operator new: the same number before and after
// many create/destroy cycles, or something leaks.
long heapBlocks();

Finding lifecycleCheck(const Subject& subject, uint64_t seed);
Finding timingCheck(const Subject& subject, uint64_t seed);
Finding guiCheck(const Subject& subject, uint64_t seed);

} // namespace qvhost::validate
