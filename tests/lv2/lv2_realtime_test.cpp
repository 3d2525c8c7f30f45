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
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct Instance
{
    Instance(const std::string& id, qvtest::TestFeatures& features)
    {
        library = qv::lv2::openBundle(QV_LV2_BUNDLE);
        packs = qv::loadDescriptions(QV_LV2_BUNDLE "/descriptions");
        module = qv::findModule(packs, id)->module;
        for (uint32_t i = 0; (descriptor = library->get_plugin(library->handle, i)); ++i)
            if (qv::lv2::pluginUri(*module) == descriptor->URI)
                break;
        handle = descriptor->instantiate(descriptor, 48000, QV_LV2_BUNDLE, features.list());
        run = std::make_unique<qvtest::PluginRun>(descriptor, handle, *module, features);
    }
    ~Instance()
    {
        run.reset();
        descriptor->cleanup(handle);
        library->cleanup(library->handle);
    }
    const LV2_Lib_Descriptor* library = nullptr;
    std::vector<qv::PackDescription> packs;
    const qv::ModuleDescription* module = nullptr;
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
                 {"QVENVADSR", ""},
                 {"SE QVCMV48", ""},
                 {"QVMIDIFILTERPLUS", "MidiIn"}};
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

// The converter writes 1.375 * 2^V for V volts on its input (5 V = 44).
TEST(Lv2Realtime, AControlChangeHoldsFromTheCycleStart)
{
    qvtest::TestFeatures features(0);
    Instance plugin("QVVOLTTOHZ", features);
    const struct
    {
        float volts;
        uint32_t cycle;
        float expected;
    } steps[] = {{5, 300, 44}, {6, 300, 88}, {6, 7, 88}, {4, 1, 22}, {3, 513, 11}};
    for (const auto& s : steps)
    {
        plugin.run->control("Input") = s.volts;
        plugin.run->run(s.cycle);
        const auto& out = plugin.run->audio("Output");
        for (uint32_t i = 0; i < s.cycle; ++i)
            ASSERT_FLOAT_EQ(out[i], s.expected) << s.volts << " V, sample " << i;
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
            Instance plugin("DelayNetwork", features);
            plugin.run->control("1: Delay Time") = 30.0f;
            std::vector<float>& buffer = plugin.run->audio("Audio_In");
            for (const auto& port : qv::lv2::mapPorts(*plugin.module))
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
