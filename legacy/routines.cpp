// The 84 network routines, instantiated from one template and entered in a
// constant table of the 120 setting combinations. Without damping units the
// models that differ only in their damping kind share a routine.
#include "routines.h"

#include "delay_network.h"
#include "network_kernels.h"

#include <array>
#include <utility>

namespace delay_network
{

namespace
{

// One sample of the network in two parts: the line outputs read and damped,
// then the sums stored and the outputs written. The four lines go side by
// side in vector lanes.
template <Routing R, Reading Rd, Damping D, Shape S> struct SampleStep
{
    LineReader<Rd, S != Shape::Linear> reader;
    CallCoefficients c;
    DampingLanes<D> damping;
    float* frames;
    uint32_t mask;
    const float* input;
    float* const* out;

    explicit SampleStep(const NetworkState& net)
        : reader(net), c(net), damping(net), frames(net.buffer.frames), mask(net.buffer.frameMask),
          input(net.pins.input), out(net.pins.out)
    {
    }

    [[gnu::always_inline]] LinePairs damped(int32_t m, uint32_t w)
    {
        return damping.run(reader.read(frames, mask, w, m));
    }

    [[gnu::always_inline]] void finish(int32_t m, uint32_t w, const LinePairs& y)
    {
        const DoubleLanes sums = lineSums(c.columns, input[m], y);
        storeFrame(frames + kLines * w, clean(shapeLane1<S>(sums)));
        writeOutputs<R>(out, m, y, c.send);
    }
};

// Samples first to end - 1 in order; returns the next write frame.
template <class Step>
[[gnu::always_inline]] inline uint32_t runInOrder(Step& step, int32_t first, int32_t end,
                                                  uint32_t w)
{
    for (int32_t m = first; m < end; ++m)
    {
        step.finish(m, w, step.damped(m, w));
        w = (w - 1) & step.mask;
    }
    return w;
}

// The same, with each sample's lines read and damped before the previous
// sample's sums: the damping states' chain, the one dependency from sample
// to sample, then starts while the processor still works on the sums, so
// the loop runs at the speed of its instructions rather than of that chain.
// Only for lines that never read the frame written one sample before.
template <class Step>
[[gnu::always_inline]] inline uint32_t runAhead(Step& step, int32_t first, int32_t end, uint32_t w)
{
    LinePairs y = step.damped(first, w);
    for (int32_t m = first; m < end - 1; ++m)
    {
        const uint32_t next = (w - 1) & step.mask;
        const LinePairs ahead = step.damped(m + 1, next);
        step.finish(m, w, y);
        y = ahead;
        w = next;
    }
    step.finish(end - 1, w, y);
    return (w - 1) & step.mask;
}

template <Routing R, Reading Rd, Damping D, Shape S>
void SE_CDECL runNetwork(void* object, int32_t first, int32_t count)
{
    if (count <= 0) // nothing to process: not even a capture at the end of the buffers
        return;
    NetworkState& net = DelayNetwork::networkOf(object);
    if constexpr (Rd != Reading::SampleFraction)
        updateBlockDelays(net, first);
    captureControls(net, first);
    SampleStep<R, Rd, D, S> step(net);
    const int32_t end = first + count;
    const uint32_t w = net.buffer.write;
    net.buffer.write = step.reader.readsPreviousFrame(step.mask) ? runInOrder(step, first, end, w)
                                                                 : runAhead(step, first, end, w);
    // A linear network without damping units leaves no filter memory behind.
    const bool clearStates = S == Shape::Linear && D == Damping::Off;
    for (int j = 0; j < kLines; ++j)
        net.dampState[j] = clearStates ? 0.0f : step.damping.stateOf(j);
}

constexpr Shape shapeOf(int model)
{
    if (model == 0)
        return Shape::Linear;
    if (model <= 3)
        return Shape::SquareMinus;
    if (model <= 6)
        return Shape::NegativeCube;
    return Shape::CubeMinus;
}

constexpr Damping dampingOf(int model)
{
    if (model == 0)
        return Damping::Lowpass;
    switch ((model - 1) % 3)
    {
    case 1:
        return Damping::HighpassLine1;
    case 2:
        return Damping::HighpassLine2;
    default:
        return Damping::Lowpass;
    }
}

template <Routing R, Reading Rd, bool Damped, int Model> constexpr se::ProcessRoutine routine()
{
    constexpr Damping d = Damped ? dampingOf(Model) : Damping::Off;
    return {&runNetwork<R, Rd, d, shapeOf(Model)>, 0, 0};
}

template <Routing R, Reading Rd, bool Damped, int... Models>
constexpr std::array<se::ProcessRoutine, kModelCount>
modelRow(std::integer_sequence<int, Models...>)
{
    return {routine<R, Rd, Damped, Models>()...};
}

using Models = std::make_integer_sequence<int, kModelCount>;
using DampingRows = std::array<std::array<se::ProcessRoutine, kModelCount>, 2>;

template <Routing R, Reading Rd> constexpr DampingRows dampingRows()
{
    return {modelRow<R, Rd, false>(Models{}), modelRow<R, Rd, true>(Models{})};
}

template <Routing R> constexpr std::array<DampingRows, 3> readingRows()
{
    return {dampingRows<R, Reading::Whole>(), dampingRows<R, Reading::BlockFraction>(),
            dampingRows<R, Reading::SampleFraction>()};
}

// [combined][reading][damped][model]
constexpr std::array<std::array<DampingRows, 3>, 2> kRoutines = {readingRows<Routing::Separate>(),
                                                                 readingRows<Routing::Combined>()};

} // namespace

const se::ProcessRoutine& networkRoutine(bool combined, int reading, bool damped, int model)
{
    return kRoutines[combined ? 1 : 0][reading][damped ? 1 : 0][model];
}

} // namespace delay_network
