// The envelopes while a segment runs and while sustaining, beside a plain
// reference envelope that calls exp for every sample.
#include "ContourGenerators_pins.h"
#include "module_runner.h"

#include <cmath>

namespace
{

using namespace qvbench;

using namespace pins::QVENVADSR;

enum class Phase
{
    Segment, // inside an attack that outlasts the run
    Sustain, // holding the sustain level
};

// Opens a QVENVADSR, raises its gate, and times process() in the given phase.
void runAdsr(benchmark::State& state, Phase phase, bool levelStreams)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    // A segment: an attack of 10^9 s. Sustain: stages of 1 ms into it.
    const float attack = phase == Phase::Segment ? 3.0f : 0.0f;
    const ModuleSetup setup{plugin("ContourGenerators"),
                            u"QVENVADSR",
                            {{Trigger, 0.0f, 0.0f},
                             {Gate, 0.0f, 0.0f},
                             {Attack, attack, attack},
                             {Decay, 0.0f, 0.0f},
                             {Sustain, 0.5f, 0.5f},
                             {Release, 0.0f, 0.0f},
                             {OutputLevel, 1.0f, 1.0f},
                             {AttackCurve, 0.3f, 0.3f},
                             {DecayCurve, 0.3f, 0.3f},
                             {ReleaseCurve, 0.3f, 0.3f}},
                            {Output},
                            {}};
    qv::SharedTables tables;
    qv::HostedModule module(pack(setup.library), setup.id, tables, benchOptions(frames));
    startSetup(module, setup);
    module.process(frames);
    auto still = [&](int32_t pin, float value)
    {
        std::fill(module.buffer(pin), module.buffer(pin) + frames, value);
        module.streamStop(0, pin);
    };
    still(Gate, 1.0f);
    if (levelStreams)
    {
        fillSignal(module.buffer(OutputLevel), frames, 0.5f, 1.0f);
        module.streamStart(0, OutputLevel);
    }
    else if (phase == Phase::Sustain)
    {
        // With everything still the output would stop and the module sleep;
        // a moving sustain level keeps the sustain routine running.
        fillSignal(module.buffer(Sustain), frames, 0.4f, 0.6f);
        module.streamStart(0, Sustain);
    }
    for (int i = 0; i < 4; ++i) // through attack and decay into the phase
        module.process(frames);

    timeProcess(state, module.plugin(), frames, nullptr);
    reportPerSample(state, frames);
}

// The straightforward way: the exponential evaluated for every sample.
void BM_ReferenceExpPerSample(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    std::vector<float> out(frames);
    const double tau = 0.2 * 48000;
    double t = 0;
    for (auto _ : state)
    {
        for (int32_t i = 0; i < frames; ++i, t += 1.0)
            out[i] = static_cast<float>(1.3 - 1.3 * std::exp(-t / tau));
        if (t > 1e7)
            t = 0;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}
BENCHMARK(BM_ReferenceExpPerSample)->Arg(64)->Arg(1024);

const int registered = []
{
    struct Case
    {
        const char* name;
        Phase phase;
        bool levelStreams;
    };
    static const Case cases[] = {
        {"QVENVADSR segment, still OutputLevel", Phase::Segment, false},
        {"QVENVADSR segment, streaming OutputLevel", Phase::Segment, true},
        {"QVENVADSR sustain, streaming Sustain", Phase::Sustain, false},
        {"QVENVADSR sustain, streaming OutputLevel", Phase::Sustain, true},
    };
    for (const auto& c : cases)
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s)
                                     { runAdsr(s, c.phase, c.levelStreams); })
            ->Arg(64)
            ->Arg(1024);
    return 0;
}();

} // namespace
