// The host's pan, offset, follower and sampler nodes, run in patches on the
// engine and checked against what each is defined to do.
#include "engine_fixture.h"

#include "alloc_counter.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using qvtest::engineOf;

namespace
{

constexpr double kRate = 48000;

// The patch's outputs, channel by channel, after a whole run.
std::vector<std::vector<float>>
render(const std::string& json, const std::function<void(qv::engine::Services&)>& adjust = nullptr)
{
    auto run = engineOf(json, adjust);
    run->engine->run();
    return run->sinks.at(0)->samples;
}

// ---- pan ---------------------------------------------------------------------

struct PanCase
{
    const char* position; // sample value: -1 left, 0 centre, 1 right
    double left;          // gain of each side
    double right;
};

class PanAt : public testing::TestWithParam<PanCase>
{
};

TEST_P(PanAt, SplitsTheInputByTheGainsOfItsPosition)
{
    const auto out = render(std::string(R"({ "rate": 48000, "seconds": 0.01,
        "nodes": { "in": { "signal": "sine:300:0.8" },
                   "pan": { "host": "pan", "set": { "Position": )") +
                            GetParam().position + R"( } } },
        "connect": [ ["in.Output", "pan.Input"] ],
        "outputs": [ { "channels": ["pan.Left", "pan.Right"] } ] })");
    std::vector<float> in(out.at(0).size());
    qv::engine::makeGenerator("sine:300:0.8", kRate)
        ->fill(in.data(), 0, static_cast<int32_t>(in.size()));
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_NEAR(out[0][i], GetParam().left * in[i], 1e-6) << "at " << i;
        ASSERT_NEAR(out[1][i], GetParam().right * in[i], 1e-6) << "at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pan, PanAt,
                         testing::Values(PanCase{"-1", 1, 0}, PanCase{"1", 0, 1},
                                         PanCase{"0", std::sqrt(0.5), std::sqrt(0.5)},
                                         // a third of the way from the centre: 30 degrees
                                         PanCase{"0.3333333333", std::cos(std::numbers::pi / 3),
                                                 std::sin(std::numbers::pi / 3)}));

// Swept from left to right within the run, the sound keeps its power at
// every sample (L^2 + R^2 = in^2), and each side follows the position of
// that very sample: a quarter turn from -1 to 1, the gains its cos and sin.
TEST(Pan, AModulatedPositionIsFollowedEverySampleAtEqualPower)
{
    const auto out = render(R"({ "rate": 48000, "seconds": 0.2,
        "nodes": { "in": { "signal": "sine:440:0.5" }, "where": { "signal": "ramp:-1:1" },
                   "pan": { "host": "pan" } },
        "connect": [ ["in.Output", "pan.Input"], ["where.Output", "pan.Position"] ],
        "outputs": [ { "channels": ["pan.Left", "pan.Right", "in.Output", "where.Output"] } ] })");
    const auto& in = out.at(2);
    const auto& where = out.at(3);
    ASSERT_EQ(in.size(), 9600u);
    EXPECT_NEAR(where.front(), -1.0, 1e-3); // the sweep spans the run
    EXPECT_NEAR(where.back(), 1.0, 1e-3);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_NEAR(out[0][i] * out[0][i] + out[1][i] * out[1][i], in[i] * in[i], 1e-6)
            << "at " << i;
        const double turn = (where[i] + 1.0) * std::numbers::pi / 4.0;
        ASSERT_NEAR(out[0][i], in[i] * std::cos(turn), 1e-6) << "at " << i;
        ASSERT_NEAR(out[1][i], in[i] * std::sin(turn), 1e-6) << "at " << i;
    }
}

// ---- offset / attenuverter -----------------------------------------------------

struct OffsetCase
{
    const char* kind;
    const char* scale;
    const char* offset;
    double expectScale;
    double expectOffset;
};

class OffsetOf : public testing::TestWithParam<OffsetCase>
{
};

TEST_P(OffsetOf, GivesInputTimesScalePlusOffset)
{
    const auto& c = GetParam();
    const auto out = render(std::string(R"({ "rate": 48000, "seconds": 0.01,
        "nodes": { "in": { "signal": "saw:200:0.9" },
                   "o": { "host": ")") +
                            c.kind + R"(", "set": { "Scale": )" + c.scale + R"(, "Offset": )" +
                            c.offset + R"( } } },
        "connect": [ ["in.Output", "o.Input"] ],
        "outputs": [ { "channels": ["o.Output", "in.Output"] } ] })");
    for (size_t i = 0; i < out.at(0).size(); ++i)
        ASSERT_NEAR(out[0][i], out[1][i] * c.expectScale + c.expectOffset, 1e-6) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(Offset, OffsetOf,
                         testing::Values(OffsetCase{"offset", "1", "0", 1, 0},
                                         OffsetCase{"offset", "0.5", "0.25", 0.5, 0.25},
                                         OffsetCase{"attenuverter", "-1", "0", -1, 0},
                                         OffsetCase{"attenuverter", "2", "-0.1", 2, -0.1}));

// Scale is a signal too: a ring modulator when both come from oscillators.
TEST(Offset, ScaleIsFollowedEverySample)
{
    const auto out = render(R"({ "rate": 48000, "seconds": 0.01,
        "nodes": { "a": { "signal": "sine:300" }, "b": { "signal": "sine:1234" },
                   "o": { "host": "offset", "set": { "Offset": 0.1 } } },
        "connect": [ ["a.Output", "o.Input"], ["b.Output", "o.Scale"] ],
        "outputs": [ { "channels": ["o.Output", "a.Output", "b.Output"] } ] })");
    for (size_t i = 0; i < out.at(0).size(); ++i)
        ASSERT_NEAR(out[0][i], out[1][i] * out[2][i] + 0.1f, 1e-6) << "at " << i;
}

// ---- follower ------------------------------------------------------------------

// A 1 kHz tone at full scale from 0.1 s to 0.3 s; attack 5 ms, release
// 100 ms, threshold 0.1 (the gate closes below 0.05).
const char* const kBurst = R"({ "rate": 48000, "seconds": 0.8,
    "nodes": { "tone": { "signal": "sine:1000" },
               "on": { "signal": "step:0.1:0:1" }, "off": { "signal": "step:0.3:0:-1" },
               "burst": { "host": "vca" },
               "f": { "host": "follower",
                      "set": { "Attack": 0.005, "Release": 0.1, "Threshold": 0.1 } } },
    "connect": [ ["tone.Output", "burst.Input"], ["on.Output", "burst.Gain"],
                 ["off.Output", "burst.Gain"], ["burst.Output", "f.Input"] ],
    "outputs": [ { "channels": ["f.Level", "f.Gate"] } ] })";

// Frames at which the gate rose and fell.
std::pair<std::vector<size_t>, std::vector<size_t>> edges(const std::vector<float>& gate)
{
    std::pair<std::vector<size_t>, std::vector<size_t>> e;
    for (size_t i = 1; i < gate.size(); ++i)
        if ((gate[i] > 0.5f) != (gate[i - 1] > 0.5f))
            (gate[i] > 0.5f ? e.first : e.second).push_back(i);
    return e;
}

TEST(Follower, GateOpensOnceDuringABurstAndClosesAfterTheRelease)
{
    const auto out = render(kBurst);
    const auto& level = out.at(0);
    const auto& gate = out.at(1);
    const auto [rises, falls] = edges(gate);
    ASSERT_EQ(rises.size(), 1u);
    ASSERT_EQ(falls.size(), 1u);
    EXPECT_EQ(gate[rises[0]], 1.0f); // 10 V
    // Opens within an attack time of the burst's start.
    EXPECT_GT(rises[0], static_cast<size_t>(0.1 * kRate));
    EXPECT_LT(rises[0], static_cast<size_t>(0.105 * kRate));
    // After the burst the level falls as exp(-t / release), from what it
    // held at the end, so the gate closes where that reaches 0.05.
    const auto end = static_cast<size_t>(0.3 * kRate);
    const double held = level[end];
    ASSERT_GT(held, 0.1);
    const double closes = 0.3 + 0.1 * std::log(held / 0.05);
    EXPECT_NEAR(static_cast<double>(falls[0]) / kRate, closes, 2.0 / kRate);
    const auto later = end + static_cast<size_t>(0.1 * kRate);
    EXPECT_NEAR(level[later] / held, std::exp(-1.0), 1e-3);
}

// With no attack and no release time the level is the input's magnitude,
// sample by sample.
TEST(Follower, ZeroTimesFollowEverySampleAtOnce)
{
    const auto out = render(R"({ "rate": 48000, "seconds": 0.01,
        "nodes": { "in": { "signal": "sine:700:0.8" },
                   "f": { "host": "follower", "set": { "Attack": 0, "Release": 0 } } },
        "connect": [ ["in.Output", "f.Input"] ],
        "outputs": [ { "channels": ["f.Level", "in.Output"] } ] })");
    for (size_t i = 0; i < out.at(0).size(); ++i)
        ASSERT_NEAR(out[0][i], std::fabs(out[1][i]), 1e-7) << "at " << i;
}

// ---- sampler -------------------------------------------------------------------

// A test sound: a rising ramp, so each sample tells where in it the play is.
qv::engine::Sound rampSound(size_t frames, double rate)
{
    qv::engine::Sound s;
    s.rate = rate;
    for (size_t i = 0; i < frames; ++i)
        s.samples.push_back(static_cast<float>(i + 1) / static_cast<float>(frames));
    return s;
}

std::function<void(qv::engine::Services&)> serving(qv::engine::Sound sound,
                                                   std::vector<std::string>* asked = nullptr)
{
    return [sound, asked](qv::engine::Services& s)
    {
        s.loadSound = [sound, asked](const std::string& path)
        {
            if (asked)
                asked->push_back(path);
            return sound;
        };
    };
}

std::string samplerPatch(const std::string& gate, const std::string& settings, double seconds)
{
    return R"({ "rate": 48000, "seconds": )" + std::to_string(seconds) + R"(,
        "nodes": { "g": { "signal": ")" +
           gate + R"(" },
                   "s": { "host": "sampler", "set": { "File": "hit.wav" )" +
           settings + R"( } } },
        "connect": [ ["g.Output", "s.Gate"] ],
        "outputs": [ { "channels": ["s.Output"] } ] })";
}

// The frames after the start of each hit: from the start of the sound,
// nothing after its end, until the next rise.
TEST(Sampler, ReplaysFromTheStartOnEachRisingGate)
{
    std::vector<std::string> asked;
    const auto sound = rampSound(1000, kRate);
    // A 10 Hz clock rises every 4800 frames, at 0 first.
    const auto out = render(samplerPatch("clock:10", "", 0.3), serving(sound, &asked)).at(0);
    EXPECT_EQ(asked, std::vector<std::string>{"hit.wav"});
    ASSERT_EQ(out.size(), 14400u);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const size_t since = i % 4800;
        const float expected = since < 1000 ? sound.samples[since] : 0.0f;
        ASSERT_FLOAT_EQ(out[i], expected) << "at " << i;
    }
}

// Rising again before the sound ends cuts it and starts it over.
TEST(Sampler, ARiseDuringAHitStartsItAgain)
{
    const auto sound = rampSound(4000, kRate);
    const auto out = render(samplerPatch("clock:24", "", 0.1), serving(sound)).at(0);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], sound.samples[i % 2000]) << "at " << i;
}

struct PitchCase
{
    const char* pitch; // sample value: 0.1 is 1 V, an octave
    double soundRate;  // the recording's rate
    double framesLong; // how long the hit lasts in the patch
};

class SamplerPitch : public testing::TestWithParam<PitchCase>
{
};

// An octave up plays twice as fast, so half as long; a recording at half
// the patch's rate lasts twice as long at its own pitch.
TEST_P(SamplerPitch, SpeedFollowsOneVoltPerOctaveAndTheRecordingsRate)
{
    const auto& c = GetParam();
    const auto sound = rampSound(1200, c.soundRate);
    const auto out =
        render(samplerPatch("step:0:0:1", std::string(R"(, "Pitch": )") + c.pitch, 0.2),
               serving(sound))
            .at(0);
    size_t sounding = 0;
    while (sounding < out.size() && out[sounding] != 0.0f)
        ++sounding;
    EXPECT_NEAR(static_cast<double>(sounding), c.framesLong, 1.0);
    // Halfway through the hit, it is halfway through the sound.
    EXPECT_NEAR(out[static_cast<size_t>(c.framesLong / 2)], 0.5, 2.0 / 1200);
}

INSTANTIATE_TEST_SUITE_P(Sampler, SamplerPitch,
                         testing::Values(PitchCase{"0", kRate, 1200}, PitchCase{"0.1", kRate, 600},
                                         PitchCase{"-0.1", kRate, 2400},
                                         PitchCase{"0.2", kRate, 300},
                                         PitchCase{"0", kRate / 2, 2400},
                                         PitchCase{"0.1", kRate / 2, 1200}));

// Level is taken when the gate rises, as a velocity is: later changes of
// it leave the hit alone.
TEST(Sampler, LevelIsTakenAtTheRise)
{
    const auto sound = rampSound(2000, kRate);
    const auto json = R"({ "rate": 48000, "seconds": 0.1,
        "nodes": { "g": { "signal": "step:0:0:1" }, "v": { "signal": "ramp:0.5:0.1" },
                   "s": { "host": "sampler", "set": { "File": "hit.wav" } } },
        "connect": [ ["g.Output", "s.Gate"], ["v.Output", "s.Level"] ],
        "outputs": [ { "channels": ["s.Output"] } ] })";
    const auto out = render(json, serving(sound)).at(0);
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_FLOAT_EQ(out[i], 0.5f * sound.samples[i]) << "at " << i;
}

// Looped, the sound repeats while the gate is held; one-shot, it plays once.
TEST(Sampler, LoopRepeatsWhileTheGateIsHeld)
{
    const auto sound = rampSound(700, kRate);
    const auto looped =
        render(samplerPatch("step:0:0:1", R"(, "Loop": true)", 0.1), serving(sound)).at(0);
    const auto once =
        render(samplerPatch("step:0:0:1", R"(, "Loop": false)", 0.1), serving(sound)).at(0);
    for (size_t i = 0; i < looped.size(); ++i)
    {
        ASSERT_FLOAT_EQ(looped[i], sound.samples[i % 700]) << "at " << i;
        ASSERT_FLOAT_EQ(once[i], i < 700 ? sound.samples[i] : 0.0f) << "at " << i;
    }
}

// When the gate falls, a loop fades out within 5 ms instead of cutting.
TEST(Sampler, ALoopFadesOutWhenTheGateFalls)
{
    const auto sound = rampSound(700, kRate);
    const auto out =
        render(samplerPatch("clock:10", R"(, "Loop": true)", 0.099), serving(sound)).at(0);
    const size_t fall = 2400; // the 10 Hz clock's first half period
    for (size_t i = 0; i < fall; ++i)
        ASSERT_FLOAT_EQ(out[i], sound.samples[i % 700]) << "at " << i;
    // The loop goes on under a gain that only falls, from 1 to nothing.
    const size_t fade = static_cast<size_t>(0.005 * kRate);
    double gain = 1.0;
    for (size_t i = fall; i < fall + fade; ++i)
    {
        const double now = out[i] / sound.samples[i % 700];
        ASSERT_LE(now, gain + 1e-6) << "at " << i;
        gain = now;
    }
    EXPECT_LT(gain, 0.01);
    for (size_t i = fall + fade; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "at " << i;
}

TEST(Sampler, WithoutAFileTheNodeIsRefused)
{
    const auto json = R"({ "nodes": { "s": { "host": "sampler" } },
        "outputs": [ { "channels": ["s.Output"] } ] })";
    try
    {
        engineOf(json, serving(rampSound(10, kRate)));
        FAIL() << "made a sampler with no file";
    }
    catch (const qv::Error& e)
    {
        EXPECT_NE(std::string(e.what()).find("node \"s\": set File to the sound file it plays"),
                  std::string::npos)
            << e.what();
    }
}

// ---- a still output whose value changes --------------------------------------

// A host node whose output holds still and then holds another value: the
// module it feeds must hear the new value at its sample, exactly as when
// the same values are set on that module's input directly.
struct StillChange
{
    const char* name;
    const char* node;     // the host node, its first values and a change at 0.5 s
    const char* output;   // its output into the filter's Pitch
    double before, after; // the output's still sample values
};

class StillOutputChange : public testing::TestWithParam<StillChange>
{
};

TEST_P(StillOutputChange, ReachesTheModuleItFeedsAtItsSample)
{
    const StillChange& c = GetParam();
    const std::string json = std::string(R"({ "rate": 48000, "block": 64, "seconds": 1,
        "nodes": { "noise": { "signal": "noise:0.5" }, "x": )") +
                             c.node +
                             R"(, "fed": { "module": "QVFILTERSTATEVAR" },
                   "direct": { "module": "QVFILTERSTATEVAR", "set": { "Pitch": )" +
                             std::to_string(c.before) + R"( },
                               "at": [[0.5, "Pitch", )" +
                             std::to_string(c.after) + R"(]] } },
        "connect": [ ["noise.Output", "fed.Input"], ["noise.Output", "direct.Input"],
                     ["x.)" + c.output +
                             R"(", "fed.Pitch"] ],
        "outputs": [ { "channels": ["fed.Output", "direct.Output"] } ] })";
    const auto out = render(json);
    ASSERT_EQ(out.size(), 2u);
    // The change moves the filter (an octave and more), and the fed filter
    // follows its directly set twin sample for sample, before and after.
    const auto rms = [](const std::vector<float>& s, size_t from, size_t to)
    {
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += double(s[i]) * s[i];
        return std::sqrt(sum / double(to - from));
    };
    EXPECT_GT(rms(out[1], 30000, 48000), 2 * rms(out[1], 6000, 24000)) << "the reference moved";
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(out[0][i], out[1][i]) << c.name << ": first differs at frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    HostNodes, StillOutputChange,
    testing::Values(
        StillChange{"mixer",
                    R"({ "host": "mixer", "set": { "Input1": 0.2 }, "at": [[0.5, "Gain1", 4]] })",
                    "Output", 0.2, 0.8},
        StillChange{
            "offset",
            R"({ "host": "offset", "set": { "Offset": "2V" }, "at": [[0.5, "Offset", "8V"]] })",
            "Output", 0.2, 0.8},
        StillChange{
            "vca",
            R"({ "host": "vca", "set": { "Input": 0.8, "Gain": 0.25 }, "at": [[0.5, "Gain", 1.0]] })",
            "Output", 0.2, 0.8},
        StillChange{
            "pan",
            R"({ "host": "pan", "set": { "Input": 0.8, "Position": -1 }, "at": [[0.5, "Position", 1]] })",
            "Right", 0.0, 0.8}),
    [](const auto& info) { return std::string(info.param.name); });

// Hits, pans, follows and scales from the first block on without
// allocating: the sound is in memory before the patch starts.
TEST(HostNodes, BlocksAllocateNothing)
{
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 1,
        "nodes": { "clock": { "signal": "clock:9" }, "lfo": { "signal": "sine:3" },
                   "hit": { "host": "sampler", "set": { "File": "hit.wav", "Loop": true } },
                   "f": { "host": "follower" }, "o": { "host": "attenuverter" },
                   "pan": { "host": "pan" } },
        "connect": [ ["clock.Output", "hit.Gate"], ["lfo.Output", "hit.Pitch"],
                     ["hit.Output", "f.Input"], ["f.Level", "o.Input"],
                     ["o.Output", "pan.Position"], ["hit.Output", "pan.Input"] ],
        "outputs": [ { "channels": ["pan.Left", "pan.Right", "f.Gate"] } ] })",
                        serving(rampSound(3000, 44100)));
    auto& engine = *run->engine;
    engine.setObserver(nullptr);
    engine.runBlock(64); // the sink reserves its room in the first block
    qv::alloc::beginCounting(true);
    while (engine.position() + 64 <= engine.length())
        engine.runBlock(64);
    EXPECT_EQ(qv::alloc::endCounting(), 0u);
    const auto& gate = run->sinks.at(0)->samples.at(2);
    EXPECT_NE(std::find(gate.begin(), gate.end(), 1.0f), gate.end()) << "the hits never sounded";
}

} // namespace
