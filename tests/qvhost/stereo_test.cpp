// Stereo and other multichannel files as a musician brings them: through a
// module one instance per channel, as a patch's signal node with one output
// per channel, and drawn by plot.
#include "qvhost_fixture.h"
#include "sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using qvtest::Outcome;
using qvtest::Sound;

constexpr int kRate = 48000;
constexpr size_t kFrames = 4800; // 0.1 s

// channels[c](t) for every frame, interleaved.
template <typename F> Sound makeSound(int channels, F&& at)
{
    Sound s{0, channels, kRate, {}};
    for (size_t i = 0; i < kFrames; ++i)
        for (int c = 0; c < channels; ++c)
            s.samples.push_back(static_cast<float>(at(c, static_cast<double>(i) / kRate)));
    return s;
}

double sine(double hz, double t)
{
    return std::sin(2 * std::numbers::pi * hz * t);
}

class QvhostStereoTest : public qvtest::QvhostRun
{
protected:
    void SetUp() override
    {
        QvhostRun::SetUp();
        // Different music on each channel: a low tone left, a high one right,
        // a third tone on a third channel.
        const double tones[] = {300, 3000, 90};
        for (int channels : {2, 3})
            qvtest::writeSound(path(std::to_string(channels) + "ch.wav"),
                               makeSound(channels, [&](int c, double t)
                                         { return (0.4 - 0.1 * c) * sine(tones[c], t); }));
        // Gates: the left one high from 10 to 50 ms, the right one from 30 to 80 ms.
        qvtest::writeSound(path("gates.wav"),
                           makeSound(2,
                                     [](int c, double t) {
                                         return c == 0 ? (t >= 0.01 && t < 0.05 ? 0.5 : 0.0)
                                                       : (t >= 0.03 && t < 0.08 ? 0.5 : 0.0);
                                     }));
    }

    std::string quoted(const std::string& name) const { return "'" + path(name) + "'"; }
    Sound read(const std::string& name) const { return qvtest::readSound(path(name)); }
};

// ---------------------------------------------------------------------------
// A multichannel file through a module

// Each channel comes out as the module gives it for that channel alone, with
// every other input (constants, settings) reaching every instance.
TEST_F(QvhostStereoTest, EachChannelComesOutAsItsMonoRunGivesIt)
{
    const struct
    {
        const char* what;
        std::string module;
        std::string pin; // the signal input the file goes to
        std::string file;
        std::string rest;                  // the other inputs and settings
        std::string secondPin, secondFile; // another signal input's file, split alike
    } cases[] = {
        {"biquad high-pass", "QVFILTERBIQUAD", "Input", "2ch.wav",
         "--in Frequency=const:1kHz --in Q=const:2V --set FilterType=HighPass --set Slope=24dB", "",
         ""},
        {"biquad three channels", "QVFILTERBIQUAD", "Input", "3ch.wav",
         "--in Frequency=const:500Hz", "", ""},
        {"ADSR on the gate", "QVENVADSR", "Gate", "gates.wav",
         "--in Attack=const:3V --in Decay=const:4V --in Sustain=const:0.3 --in Release=const:4V",
         "", ""},
        {"ADSR with a shared trigger", "QVENVADSR", "Gate", "gates.wav",
         "--in Trigger=clock:40 --in Attack=const:2V --in Release=const:3V", "", ""},
        {"ADSR with a trigger per channel", "QVENVADSR", "Gate", "gates.wav",
         "--in Attack=const:2V --in Release=const:3V", "Trigger", "2ch.wav"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string common = "render " + c.module + " -q " + c.rest + " --in " + c.pin + "=";
        const auto second = [&](const std::string& channel) {
            return c.secondPin.empty()
                       ? ""
                       : " --in " + c.secondPin + "=" + path(c.secondFile) + channel;
        };
        const Outcome all = run(common + quoted(c.file) + second("") + " -o " + quoted("all.wav"));
        ASSERT_EQ(all.status, 0) << all.err;
        const Sound out = read("all.wav");
        const int channels = c.file == "3ch.wav" ? 3 : 2;
        ASSERT_EQ(out.channels, channels);
        ASSERT_EQ(out.frames(), kFrames);
        std::vector<double> energy(static_cast<size_t>(channels), 0.0);
        for (int ch = 0; ch < channels; ++ch)
        {
            const std::string channel = "#" + std::to_string(ch + 1);
            const Outcome alone = run(common + quoted(c.file) + channel + second(channel) + " -o " +
                                      quoted("alone.wav"));
            ASSERT_EQ(alone.status, 0) << alone.err;
            const Sound mono = read("alone.wav");
            ASSERT_EQ(mono.channels, 1);
            ASSERT_EQ(mono.frames(), kFrames);
            for (size_t i = 0; i < kFrames; ++i)
            {
                ASSERT_EQ(out.at(i, ch), mono.samples[i])
                    << "channel " << ch + 1 << ", frame " << i;
                energy[static_cast<size_t>(ch)] += mono.samples[i] * mono.samples[i];
            }
        }
        // Each channel carries something, and the channels differ.
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_GT(energy[static_cast<size_t>(ch)], 1e-3) << "channel " << ch + 1;
        EXPECT_NE(energy[0], energy[1]);
    }
}

TEST_F(QvhostStereoTest, AMultichannelFileWhereNoChannelIsClearIsRefused)
{
    const struct
    {
        const char* what;
        std::string args;
        std::string says;
    } cases[] = {
        {"on a cutoff", "QVFILTERBIQUAD --in Input=sine:100 --in Frequency=" + quoted("2ch.wav"),
         "Frequency is not a signal input of QVFILTERBIQUAD"},
        {"on an envelope time", "QVENVADSR --in Gate=sine:2 --in Attack=" + quoted("2ch.wav"),
         "Attack is not a signal input of QVENVADSR"},
        {"two files of different channels",
         "QVMAXVAL --in A=" + quoted("2ch.wav") + " --in B=" + quoted("3ch.wav"),
         "files split per channel must have as many channels"},
        {"several outputs written",
         "DelayNetwork --in Audio_In=" + quoted("2ch.wav") + " --connect 33,34",
         "writes one audio output"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Outcome r = run("render " + c.args + " -q -o " + quoted("never.wav"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("pick a channel with FILE#N"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("never.wav")));
    }
}

// ---------------------------------------------------------------------------
// A multichannel file as a patch's signal node

// The node offers one output per channel (Left and Right for two); a mixer
// that passes its first input through writes each back unchanged.
TEST_F(QvhostStereoTest, ASignalNodeOffersEachChannelOfItsFile)
{
    const struct
    {
        const char* what;
        std::string file;
        std::string first, second; // the node's outputs taken
        int firstChannel, secondChannel;
    } cases[] = {
        {"Left and Right", "2ch.wav", "Left", "Right", 0, 1},
        {"by number", "2ch.wav", "Output2", "Output1", 1, 0},
        {"a third channel", "3ch.wav", "Output3", "Output1", 2, 0},
    };
    const Sound three = read("3ch.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::ofstream(path("p.json")) << R"({ "tail": 0,
          "nodes": { "in": { "signal": ")" + c.file +
                                             R"(" },
                     "a": { "host": "mixer" }, "b": { "host": "mixer" } },
          "connect": [ ["in.)" + c.first + R"(", "a.Input1"], ["in.)" +
                                             c.second +
                                             R"(", "b.Input1"] ],
          "outputs": [ { "file": ")" + path("out.wav") +
                                             R"(", "channels": ["a.Output", "b.Output"] } ] })";
        const Outcome r = run("run -q " + quoted("p.json"));
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound in = read(c.file);
        const Sound out = read("out.wav");
        ASSERT_EQ(out.channels, 2);
        ASSERT_EQ(out.frames(), kFrames);
        for (size_t i = 0; i < kFrames; ++i)
        {
            ASSERT_EQ(out.at(i, 0), in.at(i, c.firstChannel)) << i;
            ASSERT_EQ(out.at(i, 1), in.at(i, c.secondChannel)) << i;
        }
    }

    // A stereo node has no single Output; its message names what it has.
    std::ofstream(path("old.json")) << R"({
      "nodes": { "in": { "signal": "2ch.wav" }, "a": { "host": "mixer" } },
      "connect": [ ["in.Output", "a.Input1"] ] })";
    const Outcome old = run("run -q " + quoted("old.json"));
    EXPECT_EQ(old.status, 2);
    EXPECT_NE(old.err.find("no pin \"Output\" (its pins: Output1, Output2)"), std::string::npos)
        << old.err;
}

// ---------------------------------------------------------------------------
// plot of a sound file

// The picture's size, from the PNG header, or 0 x 0 when it is no PNG.
std::pair<uint32_t, uint32_t> pngSize(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || std::string(reinterpret_cast<char*>(head) + 1, 3) != "PNG")
        return {0, 0};
    const auto word = [&](int at)
    {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | head[at + 2] << 8 |
               head[at + 3];
    };
    return {word(16), word(20)};
}

// Over time a panel per channel shown, as plot draws a module's outputs
// (1200 wide, 220 plus 260 per panel high); a spectrum on one set of axes.
TEST_F(QvhostStereoTest, PlotDrawsASoundFilesChannels)
{
    Sound flac = read("2ch.wav");
    flac.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    qvtest::writeSound(path("take.flac"), flac);
    const struct
    {
        const char* what;
        std::string args;
        uint32_t height;
    } cases[] = {
        {"every channel", "2ch.wav", 220 + 2 * 260},
        {"three channels", "3ch.wav", 220 + 3 * 260},
        {"the right one", "2ch.wav --show Right", 220 + 260},
        {"by number, in any order", "3ch.wav --show 3,1", 220 + 2 * 260},
        {"a FLAC file", "take.flac --show left", 220 + 260},
        {"spectrum", "2ch.wav --spectrum", 700},
        {"spectrum of one channel", "take.flac --spectrum --show 2", 700},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(path("p.png"));
        const Outcome r = run("plot " + path(c.args) + " -o " + quoted("p.png"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pngSize(path("p.png")), std::make_pair(1200u, c.height));
    }
}

// A module's plot of a split input: an output and a shown input per
// channel; its spectrum: the outputs' on one set of axes.
TEST_F(QvhostStereoTest, PlotOfAModuleDrawsEachChannel)
{
    const Outcome r = run("plot QVENVADSR -q --in Gate=" + quoted("gates.wav") +
                          " --show Gate -o " + quoted("env.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pngSize(path("env.png")), std::make_pair(1200u, 220u + 4 * 260u));
    const Outcome spectrum = run("plot QVFILTERBIQUAD -q --in Input=" + quoted("2ch.wav") +
                                 " --spectrum -o " + quoted("lp.png"));
    ASSERT_EQ(spectrum.status, 0) << spectrum.err;
    EXPECT_EQ(pngSize(path("lp.png")), std::make_pair(1200u, 700u));
}

TEST_F(QvhostStereoTest, PlotRefusesWhatItCannotDraw)
{
    std::ofstream(path("damaged.wav")) << "RIFF, but no sound in it";
    const struct
    {
        const char* what;
        std::string args;
        std::string says;
    } cases[] = {
        {"missing", "nosuch.wav", "no sound file \"" + path("nosuch.wav") + "\""},
        {"damaged", "damaged.wav", "cannot read sound file \"" + path("damaged.wav") + "\""},
        {"no such channel", "2ch.wav --show 3", "has 2 channel(s): 1 to 2, or Left, Right"},
        {"no such name", "3ch.wav --show Left", "has 3 channel(s): 1 to 3"},
        {"a module's option", "2ch.wav --in Input=sine:1", "takes --show, --spectrum and -o"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Outcome r = run("plot " + path(c.args) + " -o " + quoted("never.png"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("never.png")));
    }
}

} // namespace
