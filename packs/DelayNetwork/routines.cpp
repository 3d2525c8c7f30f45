// The 84 network routines, instantiated from one template and entered in a
// constant table of the 120 setting combinations; on processors with AVX2 a
// second table of the same routines compiled for it. Without damping units the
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
[[gnu::always_inline]] inline void processCall(void* object, int32_t first, int32_t count)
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

template <Routing R, Reading Rd, Damping D, Shape S>
void SE_CDECL runNetwork(void* object, int32_t first, int32_t count)
{
    processCall<R, Rd, D, S>(object, first, count);
}

// The same compiled for AVX2 on 64-bit Unix-like targets, where the wider
// registers hold all four lines' doubles in one. (GCC on 64-bit Windows does
// not align the stack for them.)
#if defined(__x86_64__) && !defined(_WIN32)
#define QV_NETWORK_AVX2 1
template <Routing R, Reading Rd, Damping D, Shape S>
[[gnu::target("avx2")]] void SE_CDECL runNetworkAvx2(void* object, int32_t first, int32_t count)
{
    processCall<R, Rd, D, S>(object, first, count);
}
#endif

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

template <bool Avx2, Routing R, Reading Rd, Damping D, Shape S> constexpr se::ProcessEntry entry()
{
#if defined(QV_NETWORK_AVX2)
    if constexpr (Avx2)
        return &runNetworkAvx2<R, Rd, D, S>;
#endif
    return &runNetwork<R, Rd, D, S>;
}

template <bool Avx2, Routing R, Reading Rd, bool Damped, int Model>
constexpr se::ProcessRoutine routine()
{
    constexpr Damping d = Damped ? dampingOf(Model) : Damping::Off;
    return {entry<Avx2, R, Rd, d, shapeOf(Model)>(), 0, 0};
}

template <bool Avx2, Routing R, Reading Rd, bool Damped, int... Models>
constexpr std::array<se::ProcessRoutine, kModelCount>
modelRow(std::integer_sequence<int, Models...>)
{
    return {routine<Avx2, R, Rd, Damped, Models>()...};
}

using Models = std::make_integer_sequence<int, kModelCount>;
using DampingRows = std::array<std::array<se::ProcessRoutine, kModelCount>, 2>;

template <bool Avx2, Routing R, Reading Rd> constexpr DampingRows dampingRows()
{
    return {modelRow<Avx2, R, Rd, false>(Models{}), modelRow<Avx2, R, Rd, true>(Models{})};
}

template <bool Avx2, Routing R> constexpr std::array<DampingRows, 3> readingRows()
{
    return {dampingRows<Avx2, R, Reading::Whole>(), dampingRows<Avx2, R, Reading::BlockFraction>(),
            dampingRows<Avx2, R, Reading::SampleFraction>()};
}

// [combined][reading][damped][model]
using RoutineTable = std::array<std::array<DampingRows, 3>, 2>;

template <bool Avx2> constexpr RoutineTable routineTable()
{
    return {readingRows<Avx2, Routing::Separate>(), readingRows<Avx2, Routing::Combined>()};
}

constexpr RoutineTable kRoutines = routineTable<false>();
constexpr RoutineTable kAvx2Routines = routineTable<true>();

// Chosen once, when the library loads.
bool processorHasAvx2()
{
#if defined(QV_NETWORK_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const RoutineTable& kChosenRoutines = processorHasAvx2() ? kAvx2Routines : kRoutines;

} // namespace

const se::ProcessRoutine& networkRoutine(bool combined, int reading, bool damped, int model)
{
    return kChosenRoutines[combined ? 1 : 0][reading][damped ? 1 : 0][model];
}

} // namespace delay_network
