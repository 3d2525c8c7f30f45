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

// One sample of the network: read, damp, sum, store, output.
template <Routing R, Reading Rd, Damping D, Shape S> struct SampleStep
{
    LineReader<Rd, S != Shape::Linear> reader;
    CallCoefficients c;
    float* frames;
    uint32_t mask;
    const float* input;
    float* const* out;
    float state[kLines];

    explicit SampleStep(const NetworkState& net)
        : reader(net), c(net), frames(net.buffer.frames), mask(net.buffer.frameMask),
          input(net.pins.input), out(net.pins.out)
    {
        for (int j = 0; j < kLines; ++j)
            state[j] = net.dampState[j];
    }

    void run(int32_t m, uint32_t w)
    {
        float y[kLines];
        y[0] = damp<D, 0>(reader.read(frames, mask, w, 0, m), c.damping[0], state[0]);
        y[1] = damp<D, 1>(reader.read(frames, mask, w, 1, m), c.damping[1], state[1]);
        y[2] = damp<D, 2>(reader.read(frames, mask, w, 2, m), c.damping[2], state[2]);
        y[3] = damp<D, 3>(reader.read(frames, mask, w, 3, m), c.damping[3], state[3]);
        const double u = input[m];
        float* frame = frames + kLines * w;
        frame[0] = clean(shapeLine1<S>(lineSum(c.rows[0], u, y)));
        frame[1] = clean(lineSum(c.rows[1], u, y));
        frame[2] = clean(lineSum(c.rows[2], u, y));
        frame[3] = clean(lineSum(c.rows[3], u, y));
        writeOutputs<R>(out, m, y, c.send);
    }
};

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
    uint32_t w = net.buffer.write;
    for (int32_t m = first; m < first + count; ++m)
    {
        step.run(m, w);
        w = (w - 1) & step.mask;
    }
    net.buffer.write = w;
    // A linear network without damping units leaves no filter memory behind.
    const bool clearStates = S == Shape::Linear && D == Damping::Off;
    for (int j = 0; j < kLines; ++j)
        net.dampState[j] = clearStates ? 0.0f : step.state[j];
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
