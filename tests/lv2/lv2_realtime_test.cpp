// The plugins as a host's audio thread sees them, run in this process so the
// allocation counter sees the wrapper and the module: whatever the cycle
// length, run allocates nothing, and a control change takes effect from the
// cycle's first sample.
#include "alloc_counter.h"
#include "bundle_entry.h"
#include "lv2_test_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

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

} // namespace
