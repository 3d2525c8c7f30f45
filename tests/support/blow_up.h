// Driving a filter into a blow-up through the host layer: blocks of finite
// inputs until its recursion overflows, after which the filter must give
// silence up to its restart from rest, never infinity or NaN.
#pragma once

#include "hosted_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace qvtest
{

// Writes the inputs of block b (the same ones each time it is asked).
using BlockFeed = std::function<void(int b)>;

struct BlowUp
{
    int block = -1;                 // the first block that ended in silence; -1: none
    int32_t silentFrom = 0;         // its first silent sample
    float peak = 0.0f;              // the largest magnitude before the silence
    std::vector<float> silentBlock; // that block's output
};

// Runs up to maxBlocks full blocks through module, fed by feed, until one
// ends in silence (exact zeros, which a filter fed noise does not give).
// Every sample of every block must be finite: false (a failure) at the
// first that is not.
inline bool runToSilence(qv::HostedModule& module, int32_t output, const BlockFeed& feed,
                         int maxBlocks, BlowUp& found)
{
    const int32_t n = module.blockSize();
    for (int b = 0; b < maxBlocks; ++b)
    {
        feed(b);
        module.process(n);
        const float* out = module.buffer(output);
        for (int32_t i = 0; i < n; ++i)
            if (!std::isfinite(out[i]))
            {
                ADD_FAILURE() << "block " << b << " sample " << i << " is " << out[i];
                return false;
            }
        int32_t from = n;
        while (from > 0 && out[from - 1] == 0.0f)
            --from;
        for (int32_t i = 0; i < from; ++i)
            found.peak = std::max(found.peak, std::fabs(out[i]));
        if (from < n)
        {
            found.block = b;
            found.silentFrom = from;
            found.silentBlock.assign(out, out + n);
            return true;
        }
    }
    return true;
}

// Runs blocks 0 .. last - 1 in full, then the first frames samples of block
// last; returns what that last call gave.
inline std::vector<float> replay(qv::HostedModule& module, int32_t output, const BlockFeed& feed,
                                 int last, int32_t frames)
{
    for (int b = 0; b < last; ++b)
    {
        feed(b);
        module.process(module.blockSize());
    }
    feed(last);
    if (frames > 0)
        module.process(frames);
    return std::vector<float>(module.buffer(output), module.buffer(output) + frames);
}

// Drives a filter into a blow-up with feed (begin makes a fresh filter,
// which feed then writes to) and checks what follows: every sample finite;
// the samples before the first that overflowed the filter's own, as one fed
// the same but stopped short of it gives them; and in the next block a
// restart from rest, what a fresh filter gives, which is a signal again.
inline void expectSilenceUntilRestart(const std::function<qv::HostedModule&()>& begin,
                                      int32_t output, const BlockFeed& feed, int maxBlocks)
{
    qv::HostedModule& running = begin();
    const int32_t n = running.blockSize();
    BlowUp found;
    if (!runToSilence(running, output, feed, maxBlocks, found))
        return;
    if (found.block < 0)
    {
        ADD_FAILURE() << "the filter never overflowed";
        return;
    }
    EXPECT_GT(found.peak, 1e30f); // it grew until it overflowed
    feed(found.block + 1);
    running.process(n);
    const std::vector<float> next(running.buffer(output), running.buffer(output) + n);
    EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](float y) { return std::isfinite(y); }));
    EXPECT_TRUE(std::any_of(next.begin(), next.end(), [](float y) { return y != 0.0f; }));

    const auto before = replay(begin(), output, feed, found.block, found.silentFrom);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), found.silentBlock.begin()));
    qv::HostedModule& fresh = begin();
    feed(found.block + 1);
    fresh.process(n);
    EXPECT_EQ(std::vector<float>(fresh.buffer(output), fresh.buffer(output) + n), next);
}

} // namespace qvtest
