// The network's routines against the per-sample reference to the bit, where
// the lines sit next to the frame being written and the host's calls are
// ragged.
#include "network_comparison.h"

#include <array>

namespace
{

using namespace dn;

// Delays in samples that bring the lines next to the frame being written: 1
// reads the frame written one sample before, 0 the one a whole buffer back,
// and an interpolated 0.5 both. The streaming delays swing 1.5 samples around
// these, below zero too.
TEST_F(NetworkTest, RoutinesKeepThePerSampleArithmeticToTheBit)
{
    const std::array<std::array<float, 4>, 5> delaySets = {{{1.0f, 1.0f, 1.0f, 1.0f},
                                                            {0.0f, 2.0f, 3.0f, 5.0f},
                                                            {0.5f, 1.5f, 2.25f, 7.75f},
                                                            {2.0f, 3.5f, 17.25f, 300.0f},
                                                            {41.0f, 97.5f, 130.0f, 255.0f}}};
    const Feed ragged{{1, 7, 64, 33, 2, 64, 50, 64, 13}, 5, true};
    unsigned seed = 100;
    // Models 0 to 3 reach every damping kind, 0, 1, 4 and 7 every shape.
    for (const bool combined : {true, false})
        for (const int reading : {0, 1, 2})
            for (const bool damped : {false, true})
                for (const int model : {0, 1, 2, 3, 4, 7})
                    for (const auto& delays : delaySets)
                    {
                        const Combination k{combined, reading, damped, model};
                        SCOPED_TRACE(describe(k) + " delay " + std::to_string(delays[0]));
                        std::mt19937 rng(++seed);
                        Controls c = randomControls(rng, damped);
                        for (int j = 0; j < 4; ++j)
                            c.delay[j] = delays[j] / kSamplesFactor;
                        createFor(k, c);
                        EXPECT_EQ(compare(k, c, ragged), 0);
                    }
}

} // namespace
