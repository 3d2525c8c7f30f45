// The plugins as a host's audio thread sees them, run in this process so the
// allocation counter sees the wrapper and the module: whatever the cycle
// length, run allocates nothing, a control change takes effect from the
// cycle's first sample, and a cycle split anywhere (as Ardour splits one at
// an export's start) on a buffer shared by input and output keeps timing.
#include "alloc_counter.h"
#include "bundle_entry.h"
#include "lv2_test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct Instance
{
    Instance(const std::string& uriOrId, qvtest::TestFeatures& features, double rate = 48000)
    {
        library = qv::lv2::openBundle(QV_LV2_BUNDLE);
        const auto& plugin = qvtest::bundlePlugin(uriOrId);
        for (uint32_t i = 0; (descriptor = library->get_plugin(library->handle, i)); ++i)
            if (plugin.uri == descriptor->URI)
                break;
        handle = descriptor->instantiate(descriptor, rate, QV_LV2_BUNDLE, features.list());
        if (handle)
            run = std::make_unique<qvtest::PluginRun>(
                descriptor, handle, plugin, *qv::lv2::moduleForRate(plugin, rate), features);
    }
    ~Instance()
    {
        run.reset();
        if (handle)
            descriptor->cleanup(handle);
        library->cleanup(library->handle);
    }
    const LV2_Lib_Descriptor* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::unique_ptr<qvtest::PluginRun> run;
};

TEST(Lv2Realtime, RunAllocatesNothingWhateverTheCycle)
{
    // The delay network allocates its lines when it is switched on, which
    // activation does: its first cycle allocates nothing either.
    const struct
    {
        const char* module;
        const char* midiIn; // empty: none
    } cases[] = {{"QVFILTERSTATEVAR", ""},
                 {"DelayNetwork", ""},
                 {"urn:qv-modules:DelayNetwork-4out", ""},
                 {"QVENVADSR", ""},
                 {"SE QVCMV48", ""},
                 {"urn:qv-modules:SE_QVCMV", ""},
                 {"QVMIDIFILTERPLUS", "MidiIn"},
                 {"QVVOLTTOHZ", ""}};
    const uint32_t cycles[] = {1, 17, 64, 300, 1024, 4096, 5};
    for (const int32_t announced : {0, 4096})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.module) + ", announced " + std::to_string(announced));
            qvtest::TestFeatures features(announced);
            Instance plugin(c.module, features);
            for (uint32_t cycle : cycles)
            {
                if (*c.midiIn)
                    for (uint32_t f = 0; f < cycle; f += 3)
                        plugin.run->sendMidi(c.midiIn, plugin.run->position + f,
                                             {0x90, static_cast<uint8_t>(f % 128), 100});
                plugin.run->run(cycle);
                EXPECT_EQ(plugin.run->allocationsInLastRun, 0u) << "cycle of " << cycle;
            }
            if (*c.midiIn)
            {
                EXPECT_FALSE(plugin.run->midiOut.empty());
            }
        }
}

// With the gate held and the sustain at full scale, the envelope's output
// is its output level: a change in dB holds from the cycle's first sample.
TEST(Lv2Realtime, AControlChangeHoldsFromTheCycleStart)
{
    qvtest::TestFeatures features(0);
    Instance plugin("QVENVADSR", features);
    auto& run = *plugin.run;
    run.control("Attack") = 0.001f;
    run.control("Decay") = 0.001f;
    run.control("Sustain") = 0.0f;
    run.run(64); // a gate high from the start is ignored: start low
    std::fill(run.audio("Gate").begin(), run.audio("Gate").end(), 1.0f);
    run.run(4096);
    const struct
    {
        float db;
        uint32_t cycle;
    } steps[] = {{0, 300}, {-6, 300}, {-6, 7}, {-20, 1}, {-40, 513}, {0, 64}};
    for (const auto& s : steps)
    {
        run.control("OutputLevel") = s.db;
        run.run(s.cycle);
        const auto& out = run.audio("Output");
        for (uint32_t i = 0; i < s.cycle; ++i)
            ASSERT_NEAR(out[i], std::pow(10.0, s.db / 20.0), 1e-6) << s.db << " dB, sample " << i;
    }
}

// A model's plug-in runs the table made for the host's rate, as loud as that
// rate's own plug-in with the same trim, and refuses a rate it has no table
// for rather than colour the sound wrongly.
TEST(Lv2Realtime, ACabinetModelRunsTheTableForTheRate)
{
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        qvtest::TestFeatures features(0);
        Instance model("urn:qv-modules:SE_QVCMV", features, rate);
        Instance fixed("SE QVCMV" + std::to_string(static_cast<int>(rate / 1000)), features, rate);
        ASSERT_TRUE(model.run && fixed.run);
        for (auto* run : {model.run.get(), fixed.run.get()})
        {
            run->control("trim") = -6.0f;
            for (size_t i = 0; i < 512; ++i)
                run->audio("Input")[i] = i % 50 == 0 ? 0.5f : 0.0f;
            run->run(512);
        }
        EXPECT_EQ(model.run->audio("Output"), fixed.run->audio("Output"));
        EXPECT_TRUE(std::any_of(model.run->audio("Output").begin(),
                                model.run->audio("Output").begin() + 512,
                                [](float s) { return s != 0; }));
    }
    qvtest::TestFeatures features(0);
    for (const double rate : {32000.0, 192000.0})
        EXPECT_EQ(Instance("urn:qv-modules:SE_QVCMV", features, rate).handle, nullptr) << rate;
}

// At its default trim a cabinet gives a sine at the top of its passband back
// about as loud as it came in, so a DAW's export of it does not clip.
TEST(Lv2Realtime, ACabinetAtItsDefaultTrimIsAboutAsLoudAsItsInput)
{
    for (const auto& plugin : qvtest::bundlePlugins())
    {
        const auto* module = qv::lv2::moduleForRate(plugin, 48000);
        if (!module || module->madeForRate != 48000)
            continue;
        SCOPED_TRACE(plugin.uri);
        qvtest::TestFeatures features(0);
        Instance cabinet(plugin.uri, features);
        auto& run = *cabinet.run;
        float peak = 0;
        for (int cycle = 0; cycle < 12; ++cycle)
        {
            for (uint32_t i = 0; i < 1024; ++i)
                run.audio("Input")[i] =
                    static_cast<float>(0.25 * std::sin(2 * M_PI * module->passbandPeakHz *
                                                       (run.position + i) / 48000));
            run.run(1024);
            if (cycle >= 6)
                for (uint32_t i = 0; i < 1024; ++i)
                    peak = std::max(peak, std::fabs(run.audio("Output")[i]));
        }
        EXPECT_NEAR(20 * std::log10(peak / 0.25), 0.0, 0.5);
    }
}

// Ardour runs the plugin in place (input and first output on one buffer) in
// cycles of 1024 frames, and splits the cycle in which an export starts at
// its output latency. Line 1's echo of an impulse there comes after exactly
// its delay (30 ms), wherever the split falls, and also when the wrapper cuts
// the cycles into pieces of its own (256 frames, for a host that announces
// no block length).
TEST(Lv2Realtime, ASplitCycleInPlaceKeepsTheDelay)
{
    constexpr uint32_t kCycle = 1024;
    constexpr int64_t kDelay = 1440; // 30 ms at 48 kHz
    for (const int32_t announced : {8192, 0})
        for (const uint32_t split : {1u, 15u, 16u, 17u, 256u, 272u, 752u, 768u, 1023u})
        {
            SCOPED_TRACE("split at " + std::to_string(split) + ", announced " +
                         std::to_string(announced));
            qvtest::TestFeatures features(announced);
            Instance plugin("urn:qv-modules:DelayNetwork-4out", features);
            plugin.run->control("1: Delay Time") = 30.0f;
            std::vector<float>& buffer = plugin.run->audio("Audio_In");
            for (const auto& port : qvtest::bundlePlugin("urn:qv-modules:DelayNetwork-4out").ports)
                if (port.kind == qv::lv2::PortKind::AudioOut)
                {
                    plugin.descriptor->connect_port(plugin.handle, port.index, buffer.data());
                    break;
                }
            const int64_t impulse = 20 * kCycle + split;
            int64_t echo = -1;
            for (int64_t at = 0; at < impulse + kDelay + 2 * kCycle;)
            {
                uint32_t frames = kCycle;
                if (at == 20 * kCycle)
                    frames = split;
                else if (at == impulse)
                    frames = kCycle - split;
                std::fill(buffer.begin(), buffer.begin() + frames, 0.0f);
                if (at == impulse)
                    buffer[0] = 1.0f;
                plugin.run->run(frames);
                for (uint32_t i = 0; i < frames && echo < 0; ++i)
                    if (buffer[i] != 0.0f && at + i > impulse)
                        echo = at + i;
                at += frames;
            }
            EXPECT_EQ(echo - impulse, kDelay);
        }
}

} // namespace
