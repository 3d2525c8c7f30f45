// MIDI controllers and settings as qvhost run and render take them from a
// user: a control change ramp in a MIDI file sweeping a filter's cutoff in
// the written file, an audio input set at a time, and values refused.
#include "qvhost_fixture.h"
#include "sound_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using qvtest::Outcome;

class ControllersTest : public qvtest::QvhostRun
{
};

// A variable-length quantity, as Standard MIDI Files write delta times.
std::string vlq(uint32_t value)
{
    std::string out(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// One track of (milliseconds, bytes), at 25 frames x 40 ticks: 1 ms a tick.
void writeMidiFile(const std::string& path,
                   const std::vector<std::pair<uint32_t, std::string>>& events)
{
    std::string track;
    uint32_t now = 0;
    for (const auto& [ms, bytes] : events)
    {
        track += vlq(ms - now) + bytes;
        now = ms;
    }
    track += std::string("\0\xFF\x2F\0", 4);
    const auto size = static_cast<uint32_t>(track.size());
    std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\xE7\x28", 14) + "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8)
        file += static_cast<char>((size >> shift) & 0xFF);
    std::ofstream(path, std::ios::binary) << file + track;
}

// The share of a stretch's energy at or above a frequency (a plain DFT).
double shareAbove(const std::vector<float>& x, size_t first, size_t count, double hz, double rate)
{
    double above = 0, all = 0;
    for (size_t k = 1; k < count / 2; ++k)
    {
        std::complex<double> sum = 0;
        for (size_t n = 0; n < count; ++n)
            sum += static_cast<double>(x[first + n]) *
                   std::polar(1.0, -2 * M_PI * static_cast<double>(k * n) / count);
        all += std::norm(sum);
        if (k * rate / count >= hz)
            above += std::norm(sum);
    }
    return above / all;
}

// CC 74 rises from 0 to 127 over two seconds and sweeps a low-pass from
// 200 Hz to 8 kHz, exponentially: its cutoff is 200 Hz x 40^(value / 127).
// White noise through it keeps little above 1 kHz while the cutoff lies
// far below, most once it lies far above, and a Butterworth low-pass's share
// where the definition puts the cutoff at 1 kHz (value / 127 = ln 5 / ln 40).
TEST_F(ControllersTest, AControlChangeRampSweepsTheFiltersCutoff)
{
    std::vector<std::pair<uint32_t, std::string>> ramp;
    for (int v = 0; v < 128; ++v)
        ramp.push_back({static_cast<uint32_t>(v * 2000 / 127),
                        std::string("\xB0\x4A", 2) + static_cast<char>(v)});
    writeMidiFile(path("ramp.mid"), ramp);
    std::ofstream(path("sweep.json")) << R"({ "rate": 48000, "seconds": 2.1,
      "nodes": { "knob":   { "midi": ")" + path("ramp.mid") +
                                             R"(" },
                 "noise":  { "signal": "noise:0.3" },
                 "filter": { "module": "QVFILTERBIQUAD" } },
      "connect": [ ["noise.Output", "filter.Input"] ],
      "controllers": [ { "from": "knob", "cc": 74, "to": "filter.Frequency",
                         "min": "200Hz", "max": "8kHz", "curve": "exp" } ],
      "outputs": [ { "file": ")" + path("sweep.wav") +
                                             R"(", "channels": ["filter.Output"] } ] })";
    const Outcome r = run("run '" + path("sweep.json") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sound = qvtest::readSound(path("sweep.wav"));
    ASSERT_EQ(sound.frames(), 100800u);
    const size_t window = 2048;
    const auto at = [&](double seconds) {
        return shareAbove(sound.samples, static_cast<size_t>(seconds * 48000), window, 1000, 48000);
    };
    const double early = at(0.1), middle = at(2.0 * std::log(5.0) / std::log(40.0)), late = at(1.9);
    EXPECT_LT(early, 0.05);
    EXPECT_GT(late, 0.6);
    // The biquad low-pass at Q 0.707 is a Butterworth one: |H(f)|^2 =
    // 1 / (1 + (f / fc)^4). With fc at 1 kHz, the share of white noise above
    // 1 kHz (up to half the rate) is that power summed above fc over all of it.
    double above = 0, all = 0;
    for (double u = 0.0005; u < 24; u += 0.001)
    {
        all += 1 / (1 + std::pow(u, 4));
        above += u >= 1 ? 1 / (1 + std::pow(u, 4)) : 0;
    }
    EXPECT_NEAR(middle, above / all, 0.06);
}

// check shows each controller as the patch gives it, in the pin's units.
TEST_F(ControllersTest, CheckListsTheControllers)
{
    std::ofstream(path("c.json")) << R"({ "nodes": { "knob": { "midi": [] },
        "f": { "module": "QVFILTERBIQUAD" } },
      "controllers": [ { "from": "knob", "bend": true, "channel": 16, "to": "f.Frequency",
                         "min": "2kHz", "max": "500Hz", "curve": "exp", "smoothing": 0.1 } ] })";
    const Outcome r = run("check '" + path("c.json") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"({ "from": "knob", "bend": true, "channel": 16, "to": "f.Frequency", )"
                         R"("min": "2kHz", "max": "500Hz", "curve": "exp", "smoothing": 0.1 })"),
              std::string::npos)
        << r.out;
}

// render --at on an audio input: the input holds its default until then,
// the new value from that sample on.
TEST_F(ControllersTest, RenderSetsAnAudioInputAtATime)
{
    const Outcome r = run("render QVMAXVAL --in A=const:0.1 --at 0.01:B=3V --seconds 0.02 -o '" +
                          path("max.wav") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sound = qvtest::readSound(path("max.wav"));
    ASSERT_EQ(sound.frames(), 960u);
    for (size_t i = 0; i < sound.frames(); ++i) // the larger of A and B; 10 ms is frame 480
        ASSERT_FLOAT_EQ(sound.at(i, 0), i < 480 ? 0.1f : 0.3f) << "at " << i;
    const Outcome both = run("render QVMAXVAL --in B=const:0.1 --at 0.01:B=3V --seconds 0.02 -o '" +
                             path("no.wav") + "'");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--at sets an audio input nothing feeds"), std::string::npos)
        << both.err;
}

// Out-of-range values stop a run with the pin's range, as typed values do.
TEST_F(ControllersTest, AValueOutsideThePinsRangeIsRefused)
{
    const struct
    {
        const char* nodes;
        const char* message;
    } cases[] = {
        {R"("mix": { "host": "mixer", "set": { "Gain2": 1e30 } })",
         "pin Gain2: \"1e+30\" is outside its range, -10 .. 10"},
        {R"("f": { "module": "QVFILTERBIQUAD", "at": [[0.1, "Frequency", "30kHz"]] })",
         "pin \"Frequency\": Frequency takes 20 Hz .. 20 kHz; got 30 kHz"},
    };
    for (const auto& c : cases)
    {
        std::ofstream(path("p.json")) << std::string(R"({ "nodes": { )") + c.nodes + " } }";
        const Outcome r = run("run '" + path("p.json") + "'");
        EXPECT_EQ(r.status, 2) << c.nodes;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
