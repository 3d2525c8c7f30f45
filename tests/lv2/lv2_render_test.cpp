// The plugins against qvhost, which runs the same modules through the same
// host layer: lv2apply on a sound file, and a lilv host sending MIDI, must
// give what qvhost render gives for the same input and the description
// defaults.
#include "descriptions.h"
#include "lv2_test_host.h"
#include "port_map.h"
#include "qvhost_fixture.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <sstream>

namespace
{

using qv::lv2::PortKind;

std::vector<float> readSound(const std::string& path, int& channels)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    channels = info.channels;
    return samples;
}

// Noise on the first channel, a sine on the others, in 32-bit float.
void writeInput(const std::string& path, int channels, int frames)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples;
    uint32_t seed = 12345;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            samples.push_back(c == 0 ? noise : 0.3f * std::sin(0.01f * (c + 1) * i));
        }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

struct Layout
{
    std::vector<const qv::PinDescription*> signals;
    std::vector<const qv::PinDescription*> outputs;
    bool onlyAudioAndControls = true; // what lv2apply can drive
};

Layout layoutOf(const qv::ModuleDescription& module)
{
    Layout layout;
    for (const auto& port : qv::lv2::mapPorts(module))
    {
        const auto* pin = &module.pins[static_cast<size_t>(port.pin)];
        if (port.kind == PortKind::AudioIn)
            layout.signals.push_back(pin);
        else if (port.kind == PortKind::AudioOut)
            layout.outputs.push_back(pin);
        else if (port.kind != PortKind::SettingIn && port.kind != PortKind::ControlIn)
            layout.onlyAudioAndControls = false;
    }
    return layout;
}

class Lv2Render : public qvtest::QvhostRun
{
};

TEST_F(Lv2Render, Lv2applyMatchesQvhostRenderSampleForSample)
{
#ifdef QV_SANITIZED_BUILD
    GTEST_SKIP() << "lv2apply cannot load a sanitized plugin; the plain build runs this";
#endif
    size_t compared = 0;
    for (const auto& pack : qv::loadDescriptions(QV_DESCRIPTION_DIR))
        for (const auto& module : pack.modules)
        {
            const auto layout = layoutOf(module);
            if (layout.signals.empty() || layout.outputs.empty() || !layout.onlyAudioAndControls)
                continue;
            SCOPED_TRACE(module.id);
            const int frames = 12000; // past the delay network's default delay
            const auto channels = static_cast<int>(layout.signals.size());
            writeInput(path("in.wav"), channels, frames);
            const int status =
                std::system(("lv2apply -i '" + path("in.wav") + "' -o '" + path("lv2.wav") + "' '" +
                             qv::lv2::pluginUri(module) + "'")
                                .c_str());
            ASSERT_EQ(status, 0);
            std::string args =
                "render '" + module.id + "' -q -o '" + path("qv.wav") + "' --connect ";
            for (size_t i = 0; i < layout.outputs.size(); ++i)
                args += (i ? "," : "") + std::to_string(layout.outputs[i]->index);
            for (int c = 0; c < channels; ++c)
                args += " --in " + std::to_string(layout.signals[static_cast<size_t>(c)]->index) +
                        "='" + path("in.wav") + "#" + std::to_string(c + 1) + "'";
            const auto r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            int lv2Channels = 0, qvChannels = 0;
            const auto lv2 = readSound(path("lv2.wav"), lv2Channels);
            const auto qv = readSound(path("qv.wav"), qvChannels);
            EXPECT_EQ(lv2Channels, static_cast<int>(layout.outputs.size()));
            ASSERT_EQ(lv2.size(), qv.size());
            EXPECT_EQ(lv2.size(), layout.outputs.size() * frames);
            EXPECT_TRUE(lv2 == qv);
            EXPECT_TRUE(std::any_of(qv.begin(), qv.end(), [](float s) { return s != 0; }));
            ++compared;
        }
    EXPECT_GE(compared, 29u); // 24 cabinets, 2 filters, 2 selectors, the delay network
}

struct MidiCase
{
    const char* module;
    const char* input;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> messages; // frame, bytes
};

const MidiCase kMidiCases[] = {
    {"QVMIDINOTERETRIG01",
     "MidiIn",
     {{10, {0x90, 60, 100}}, {63, {0x90, 64, 90}}, {64, {0x80, 60, 0}}, {700, {0x80, 64, 0}}}},
    {"QVMIDIFILTERPLUS",
     "MidiIn",
     {{0, {0x90, 60, 100}}, {100, {0x91, 62, 80}}, {129, {0xB0, 7, 100}}, {5000, {0x80, 60, 0}}}},
    {"QVMIDIMUNGER", "MidiIn", {{5, {0x92, 10, 20}}, {6, {0x82, 10, 0}}, {200, {0xC0, 3}}}},
};

// What qvhost's event log says the module sent from its MIDI pins.
std::vector<qvtest::MidiEvent> qvhostMidi(const std::string& log)
{
    std::vector<qvtest::MidiEvent> events;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const auto j = nlohmann::json::parse(line);
        if (j.at("event") == "midi")
            events.push_back({j.at("index").get<int32_t>(), j.at("frame").get<int64_t>(),
                              j.at("bytes").get<std::vector<uint8_t>>()});
    }
    return events;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char part[4];
    for (uint8_t b : bytes)
        std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : ",", b), text += part;
    return text;
}

// The lilv host: the plugin loaded from the bundle, run in cycles of the
// given sizes until frames have passed.
std::vector<qvtest::MidiEvent> lilvMidi(const qv::ModuleDescription& module, const MidiCase& c,
                                        uint32_t cycle, int32_t announced, int64_t frames)
{
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, qv::lv2::pluginUri(module).c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    qvtest::TestFeatures features(announced);
    LilvInstance* instance =
        plugin ? lilv_plugin_instantiate(plugin, 48000, features.list()) : nullptr;
    std::vector<qvtest::MidiEvent> out;
    if (instance)
    {
        {
            qvtest::PluginRun run(lilv_instance_get_descriptor(instance),
                                  lilv_instance_get_handle(instance), module, features);
            for (const auto& [frame, bytes] : c.messages)
                run.sendMidi(c.input, frame, bytes);
            while (run.position < frames)
                run.run(static_cast<uint32_t>(std::min<int64_t>(cycle, frames - run.position)));
            out = run.midiOut;
        }
        lilv_instance_free(instance);
    }
    lilv_node_free(uri);
    lilv_world_free(world);
    return out;
}

TEST_F(Lv2Render, LilvHostGetsTheMidiQvhostRenderLogs)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const int64_t frames = 9600;
    for (const auto& c : kMidiCases)
    {
        SCOPED_TRACE(c.module);
        const auto* module = qv::findModule(packs, c.module)->module;
        std::string args =
            std::string("render ") + c.module + " --json --frames " + std::to_string(frames);
        for (const auto& [frame, bytes] : c.messages)
        {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.12g", frame / 48000.0);
            args += std::string(" --send ") + seconds + ":" + c.input + "=" + hex(bytes);
        }
        const auto r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto expected = qvhostMidi(r.out);
        EXPECT_FALSE(expected.empty());
        // Cycles that split the messages' blocks differently; the last host
        // announces no block length, so the plugin cuts its cycles itself.
        const std::pair<uint32_t, int32_t> hosts[] = {{64, 64}, {37, 64}, {1000, 0}};
        for (const auto& [cycle, announced] : hosts)
            EXPECT_EQ(lilvMidi(*module, c, cycle, announced, frames), expected)
                << "cycles of " << cycle << ", announced " << announced;
    }
}

} // namespace
