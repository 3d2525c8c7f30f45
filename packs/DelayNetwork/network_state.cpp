/*
 * Copies block-rate values from the host's pin buffers into NetworkState, reading only element
 * first of each buffer. Both functions pass their update state through takeUpdate, so
 * UpdateEveryCall copies on every call, while UpdateOnce copies once and then drops to UpdateNone.
 */
#include "network_state.h"

#include "delay_split.h"

namespace delay_network
{

namespace
{

// A state of UpdateOnce is consumed by the call that reads.
bool takeUpdate(int32_t& state)
{
    if (state == UpdateNone)
        return false;
    if (state == UpdateOnce)
        state = UpdateNone;
    return true;
}

} // namespace

void captureControls(NetworkState& net, int32_t first)
{
    if (!takeUpdate(net.coefficientUpdate))
        return;
    const PinBuffers& pins = net.pins;
    for (int j = 0; j < kLines; ++j)
    {
        // Column 0 holds feed_j, so the gain from line i + 1 lands in column 1 + i.
        net.rows[j][0] = pins.feed[j][first];
        for (int i = 0; i < kLines; ++i)
            net.rows[j][1 + i] = pins.feedback[kLines * j + i][first];
        net.send[j] = pins.send[j][first];
        net.damping[j] = pins.damping[j][first];
    }
}

void updateBlockDelays(NetworkState& net, int32_t first)
{
    if (!takeUpdate(net.delayUpdate))
        return;
    const PinBuffers& pins = net.pins;
    const FloatLanes values{pins.delay[0][first], pins.delay[1][first], pins.delay[2][first],
                            pins.delay[3][first]};
    // splitDelays takes the four delay-time values with timeFactor and returns each line's whole
    // frames and fraction.
    const SplitDelays d = splitDelays<false>(net.timeFactor, values);
    for (int j = 0; j < kLines; ++j)
    {
        net.delay[j] = d.frames[j];
        net.fraction[j] = static_cast<float>(d.fraction[j]); // held as float between calls
    }
}

} // namespace delay_network
