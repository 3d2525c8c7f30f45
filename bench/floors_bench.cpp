// The latency floor of the state-variable filter: its recursion alone, in a
// plain loop over the same noise with the same operations in the same order,
// with no frame, no routine table and no buffers of a host. Each sample waits
// for the one before (band -> f*band -> low -> high -> f*high -> band: two
// multiplies and three additions), so this is as fast as a filter with these
// roundings can run on the machine at hand; the module's figure beside it
// shows what the module adds.
#include "module_runner.h"

#include <vector>

namespace
{

void BM_StateVariableRecursionAlone(benchmark::State& state)
{
    const auto frames = static_cast<int32_t>(state.range(0));
    std::vector<float> in(static_cast<size_t>(frames)), out(static_cast<size_t>(frames));
    qvbench::fillSignal(in.data(), frames, -0.5f, 0.5f);
    const float f = 0.13f, q = 1.4f; // about 1 kHz at 48 kHz, resonance 0.3
    float low = 0.0f, band = 0.0f;
    for (auto _ : state)
    {
        for (int32_t i = 0; i < frames; ++i)
        {
            low += f * band;
            const float high = in[i] - q * band - low;
            band += f * high;
            out[i] = low;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    qvbench::reportPerSample(state, frames);
}
BENCHMARK(BM_StateVariableRecursionAlone)->Arg(64)->Arg(1024);

} // namespace
