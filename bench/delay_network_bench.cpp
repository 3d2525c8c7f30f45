// The delay network beside two LADSPA reverbs of Debian's packages, gverb
// (swh-plugins) and Plate (caps), set to a similar decay of about two
// seconds, on the same noise at 48 kHz.
//
// The network is set up through the legacy host (defaults, then the
// settings) and then timed through its record's process entry, which is
// what the host calls for a block without events.
#include "delay_network_pins.h"
#include "delay_network_start.h"
#include "ladspa_peer.h"
#include "legacy_module.h"
#include "legacy_pack.h"

#include <cmath>
#include <numbers>

namespace
{

using namespace qvbench;

constexpr float kRate = 48000.0f;

qv::LegacyPack& delayNetwork()
{
    static std::unique_ptr<qv::LegacyPack> loaded = qv::LegacyPack::load(plugin("DelayNetwork"));
    return *loaded;
}

struct NetworkSetup
{
    bool separate = false;
    int16_t accuracy = 0; // Sample
    float damping = 0.0f;
    bool streamingDelay = false;
};

using dn::dampingPin;
using dn::delayPin;
using dn::feedbackPin;
using dn::kAccuracy;
using dn::kInput;
using dn::sendPin;

void hold(qv::LegacyHostedModule& m, int32_t pin, float value)
{
    std::fill_n(m.buffer(pin), m.blockSize(), value);
}

// Four mutually prime line lengths around 35 ms and a Householder feedback
// matrix scaled to a loop gain of 0.886: 60 dB of decay in about 2 s.
void configure(qv::LegacyHostedModule& m, const NetworkSetup& s)
{
    constexpr float kDelaysMs[] = {29.7f, 37.1f, 41.1f, 43.7f};
    constexpr float kLoopGain = 0.886f;
    for (int j = 0; j < 4; ++j)
    {
        hold(m, delayPin(j), kDelaysMs[j] / 10.0f); // "Time(ms)": 10 V per 10 ms
        hold(m, dampingPin(j), s.damping);
        hold(m, sendPin(j), 0.5f);
        for (int i = 0; i < 4; ++i)
            hold(m, feedbackPin(i, j), kLoopGain * (i == j ? 0.5f : -0.5f));
    }
    m.setValue(0, kAccuracy, s.accuracy);
    if (s.streamingDelay)
    {
        float* delay = m.buffer(delayPin(0));
        for (int32_t i = 0; i < m.blockSize(); ++i)
            delay[i] = kDelaysMs[0] / 10.0f +
                       0.05f * static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 997.0));
        m.streamStart(0, delayPin(0));
    }
}

void runNetwork(benchmark::State& state, const NetworkSetup& setup)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    qv::HostOptions options;
    options.blockSize = frames;
    options.sampleRate = kRate;
    options.recording = qv::Recording::None;
    qv::LegacyHostedModule module(delayNetwork(), 0, options);
    std::vector<int32_t> connected;
    if (setup.separate)
        connected = {dn::outPin(1), dn::outPin(2), dn::outPin(3)};
    dn::startWithDefaults(module, connected);
    configure(module, setup);
    fillSignal(module.buffer(kInput), frames, -0.5f, 0.5f);
    module.process(frames);

    se::HostModuleRecord* record = module.record();
    for (auto _ : state)
    {
        record->process(record->object, 0, frames);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}

void registerNetwork(const char* name, NetworkSetup setup)
{
    benchmark::RegisterBenchmark(name, [setup](benchmark::State& s) { runNetwork(s, setup); })
        ->Arg(64)
        ->Arg(1024);
}

// Both reverbs write two outputs; each must have a buffer.
void runStereoPeer(benchmark::State& state,
                   const std::function<std::unique_ptr<LadspaPeer>()>& make, const std::string& in,
                   const std::string& left, const std::string& right)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    auto peer = make();
    std::vector<float> input(frames), outL(frames), outR(frames);
    fillSignal(input.data(), frames, -0.5f, 0.5f);
    peer->connectAudio(in, input.data());
    peer->connectAudio(left, outL.data());
    peer->connectAudio(right, outR.data());
    peer->activate();
    for (auto _ : state)
    {
        peer->run(static_cast<unsigned long>(frames));
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}

void registerStereoPeer(const char* name, std::function<std::unique_ptr<LadspaPeer>()> make,
                        std::string in, std::string left, std::string right)
{
    benchmark::RegisterBenchmark(name, [=](benchmark::State& s)
                                 { runStereoPeer(s, make, in, left, right); })
        ->Arg(64)
        ->Arg(1024);
}

const int registered = []
{
    registerNetwork("DelayNetwork combined, Sample, undamped", {});
    registerNetwork("DelayNetwork combined, Sample, damped", {false, 0, 0.3f, false});
    registerNetwork("DelayNetwork separate, Sample, damped", {true, 0, 0.3f, false});
    registerNetwork("DelayNetwork combined, Fraction(full) streaming delay, damped",
                    {false, 2, 0.3f, true});
    registerStereoPeer(
        "peer gverb (swh 1216), 2 s",
        []
        {
            auto p = std::make_unique<LadspaPeer>("gverb_1216.so", 1216, 48000);
            p->control("Roomsize (m)") = 50.0f;
            p->control("Reverb time (s)") = 2.0f;
            p->control("Damping") = 0.3f;
            p->control("Input bandwidth") = 0.75f;
            p->control("Dry signal level (dB)") = -70.0f;
            p->control("Early reflection level (dB)") = 0.0f;
            p->control("Tail level (dB)") = -17.5f;
            return p;
        },
        "Input", "Left output", "Right output");
    registerStereoPeer(
        "peer Plate (caps 1779)",
        []
        {
            auto p = std::make_unique<LadspaPeer>("caps.so", 1779, 48000);
            p->control("bandwidth") = 0.75f;
            p->control("tail") = 0.6f;
            p->control("damping") = 0.3f;
            p->control("blend") = 1.0f;
            return p;
        },
        "in", "out.l", "out.r");
    return 0;
}();

} // namespace
