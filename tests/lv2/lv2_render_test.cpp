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

// A float WAV at 48 kHz of channels x frames, sample (channel, frame).
void writeSound(const std::string& path, int channels, int frames, const auto& sample)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(sample(c, i));
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

// Noise on the first channel, a sine on the others.
float testSignal(int channel, int frame)
{
    static std::vector<float> noise;
    if (noise.empty())
    {
        uint32_t seed = 12345;
        for (int i = 0; i < 1 << 16; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            noise.push_back(static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        }
    }
    return channel == 0 ? noise[static_cast<size_t>(frame) % noise.size()]
                        : 0.3f * std::sin(0.01f * (channel + 1) * frame);
}

// The plug-in's audio ports and the samples per port value of each (1 but
// where the port carries the pin's unit, such as a converter's hertz).
struct Layout
{
    std::vector<std::pair<const qv::PinDescription*, double>> signals;
    std::vector<std::pair<const qv::PinDescription*, double>> outputs;
    bool onlyAudioAndControls = true; // what lv2apply can drive
    bool trim = false;
};

// A unit on a port is the pin's unit: its volts per unit, over 10 V per sample.
double samplesPerValue(const qv::lv2::PortSpec& port, const qv::PinDescription& pin)
{
    return port.unit.empty() ? 1.0 : pin.voltsPerUnit / 10.0;
}

Layout layoutOf(const qv::lv2::PluginEntry& plugin, const qv::ModuleDescription& module)
{
    Layout layout;
    for (const auto& port : plugin.ports)
    {
        if (port.kind == PortKind::TrimIn)
        {
            layout.trim = true;
            continue;
        }
        const auto* pin = &module.pins[static_cast<size_t>(port.pin)];
        if (port.kind == PortKind::AudioIn)
            layout.signals.emplace_back(pin, samplesPerValue(port, *pin));
        else if (port.kind == PortKind::AudioOut)
            layout.outputs.emplace_back(pin, samplesPerValue(port, *pin));
        else if (port.kind != PortKind::SettingIn && port.kind != PortKind::ControlIn)
            layout.onlyAudioAndControls = false;
    }
    return layout;
}

class Lv2Render : public qvtest::QvhostRun
{
protected:
    // lv2apply on the plug-in (with -c SYMBOL VALUE pairs) and qvhost render
    // on its module (with further arguments); both outputs, interleaved.
    std::pair<std::vector<float>, std::vector<float>>
    bothRenders(const qv::lv2::PluginEntry& plugin, const qv::ModuleDescription& module,
                const std::string& controls, const std::string& qvhostArgs, int frames);
};

std::pair<std::vector<float>, std::vector<float>>
Lv2Render::bothRenders(const qv::lv2::PluginEntry& plugin, const qv::ModuleDescription& module,
                       const std::string& controls, const std::string& qvhostArgs, int frames)
{
    const auto layout = layoutOf(plugin, module);
    const auto channels = static_cast<int>(layout.signals.size());
    // qvhost reads sample values; the plug-in's ports may carry a unit.
    writeSound(path("in.wav"), channels, frames, testSignal);
    writeSound(path("qv-in.wav"), channels, frames,
               [&](int c, int i) {
                   return static_cast<float>(testSignal(c, i) *
                                             layout.signals[static_cast<size_t>(c)].second);
               });
    const int status = std::system(("lv2apply -i '" + path("in.wav") + "' -o '" + path("lv2.wav") +
                                    "' " + controls + (layout.trim ? " -c trim 0 '" : " '") +
                                    plugin.uri + "' > /dev/null")
                                       .c_str());
    EXPECT_EQ(status, 0);
    std::string args = "render '" + module.id + "' -q -o '" + path("qv.wav") + "' --connect ";
    for (size_t i = 0; i < layout.outputs.size(); ++i)
        args += (i ? "," : "") + std::to_string(layout.outputs[i].first->index);
    for (int c = 0; c < channels; ++c)
        args += " --in " + std::to_string(layout.signals[static_cast<size_t>(c)].first->index) +
                "='" + path("qv-in.wav") + "#" + std::to_string(c + 1) + "'";
    // lv2apply runs its plug-in one frame per cycle; an envelope's stages
    // depend a little on the block length, so qvhost runs blocks of 1 too.
    const auto r = run(args + " --block 1 --frames " + std::to_string(frames) + " " + qvhostArgs);
    EXPECT_EQ(r.status, 0) << r.err;
    int lv2Channels = 0, qvChannels = 0;
    auto lv2 = readSound(path("lv2.wav"), lv2Channels);
    const auto qv = readSound(path("qv.wav"), qvChannels);
    EXPECT_EQ(lv2Channels, static_cast<int>(layout.outputs.size()));
    for (size_t i = 0; i < lv2.size(); ++i) // back to sample values
        lv2[i] = static_cast<float>(lv2[i] * layout.outputs[i % layout.outputs.size()].second);
    return {lv2, qv};
}

// Exact where the ports carry sample values; within float rounding where a
// port converts to its unit.
TEST_F(Lv2Render, Lv2applyMatchesQvhostRenderSampleForSample)
{
#ifdef QV_SANITIZED_BUILD
    GTEST_SKIP() << "lv2apply cannot load a sanitized plugin; the plain build runs this";
#endif
    size_t compared = 0;
    for (const auto& plugin : qvtest::bundlePlugins())
    {
        const auto& module = *qv::lv2::moduleForRate(plugin, 48000);
        const auto layout = layoutOf(plugin, module);
        if (layout.signals.empty() || layout.outputs.empty() || !layout.onlyAudioAndControls)
            continue;
        SCOPED_TRACE(plugin.uri);
        const int frames = 12000; // past the delay network's default delay
        const auto [lv2, qv] = bothRenders(plugin, module, "", "", frames);
        ASSERT_EQ(lv2.size(), qv.size());
        EXPECT_EQ(lv2.size(), layout.outputs.size() * frames);
        const bool scaled = std::any_of(layout.signals.begin(), layout.signals.end(),
                                        [](const auto& s) { return s.second != 1.0; }) ||
                            std::any_of(layout.outputs.begin(), layout.outputs.end(),
                                        [](const auto& s) { return s.second != 1.0; });
        for (size_t i = 0; i < lv2.size(); ++i)
            if (scaled)
                ASSERT_NEAR(lv2[i], qv[i], 1e-6 * std::max(1.0f, std::fabs(qv[i]))) << i;
            else
                ASSERT_EQ(lv2[i], qv[i]) << i;
        EXPECT_TRUE(std::any_of(qv.begin(), qv.end(), [](float s) { return s != 0; }));
        ++compared;
    }
    // 24 cabinets and their 6 models, 2 filters, 2 selectors, 2 delay
    // networks, 2 envelopes, 8 converters, the sample-rate reporter
    EXPECT_GE(compared, 47u);
}

// A setting typed into a port in its unit reaches the module as the same
// value typed into qvhost in that unit.
TEST_F(Lv2Render, SettingsInThePortsUnitsMatchQvhostsTypedUnits)
{
#ifdef QV_SANITIZED_BUILD
    GTEST_SKIP() << "lv2apply cannot load a sanitized plugin; the plain build runs this";
#endif
    const struct
    {
        const char* uri;
        const char* controls;
        const char* qvhost;
    } cases[] = {
        {"urn:qv-modules:QVENVADSR", "-c Attack 0.25 -c Decay 0.1 -c Sustain -6 -c Release 0.5",
         "--in Attack=const:250ms --in Decay=const:100ms --in Sustain=const:-6dB "
         "--in Release=const:500ms"},
        {"urn:qv-modules:QVENVADSR", "-c Sustain -60 -c OutputLevel -12",
         "--in Sustain=const:0 --in OutputLevel=const:-12dB"},
        {"urn:qv-modules:QVENV4", "-c Time1 0.05 -c Level1 -3 -c Level2 -60",
         "--in Time1=const:50ms --in Level1=const:-3dB --in Level2=const:0"},
        {"urn:qv-modules:QVFILTERBIQUAD", "-c frequency 1000 -c q 2 -c type 4 -c gain 6",
         "--in Frequency=const:1kHz --in Q=const:2V --set FilterType=Peaking --in Gain=const:6dB"},
        {"urn:qv-modules:QVFILTERSTATEVAR", "-c cutoff 1000 -c resonance 0.5",
         "--in Pitch=const:1kHz --in Resonance=const:5V"},
        {"urn:qv-modules:DelayNetwork",
         "-c delay1 50 -c delay2 75 -c feed3 0 -c feed4 -0.5 -c fb1to1 0.25 -c max_delay 4",
         "--in '1: Delay Time=const:50ms' --in '2: Delay Time=const:75ms' "
         "--in '3: Feed Level=const:0' --in '4: Feed Level=const:-0.5' "
         "--in 'Fbk:1>1 +/-10=const:0.25' --set 'Max Delay(s)=4'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.uri) + " " + c.controls);
        const auto& plugin = qvtest::bundlePlugin(c.uri);
        const auto [lv2, qv] =
            bothRenders(plugin, *plugin.modules.front(), c.controls, c.qvhost, 9600);
        ASSERT_EQ(lv2.size(), qv.size());
        EXPECT_TRUE(lv2 == qv);
        EXPECT_TRUE(std::any_of(qv.begin(), qv.end(), [](float s) { return s != 0; }));
    }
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
std::vector<qvtest::MidiEvent> lilvMidi(const qv::lv2::PluginEntry& entry, const MidiCase& c,
                                        uint32_t cycle, int32_t announced, int64_t frames)
{
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, entry.uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    qvtest::TestFeatures features(announced);
    LilvInstance* instance =
        plugin ? lilv_plugin_instantiate(plugin, 48000, features.list()) : nullptr;
    std::vector<qvtest::MidiEvent> out;
    if (instance)
    {
        {
            qvtest::PluginRun run(lilv_instance_get_descriptor(instance),
                                  lilv_instance_get_handle(instance), entry, *entry.modules.front(),
                                  features);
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
    const int64_t frames = 9600;
    for (const auto& c : kMidiCases)
    {
        SCOPED_TRACE(c.module);
        const auto& plugin = qvtest::bundlePlugin(c.module);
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
            EXPECT_EQ(lilvMidi(plugin, c, cycle, announced, frames), expected)
                << "cycles of " << cycle << ", announced " << announced;
    }
}

} // namespace
