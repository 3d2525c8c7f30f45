// Inputs set while a patch plays: a value typed between blocks, a value the
// patch sets at a time, and MIDI controllers that move inputs, all on
// inputs nothing is connected to; and the values refused before anything
// runs.
#include "engine_fixture.h"

#include "alloc_counter.h"
#include "controllers.h"
#include "input_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

using qvtest::engineOf;
using qvtest::nodeIndex;
using qvtest::planOf;

namespace
{

constexpr int32_t kBlock = 64;

// A constant 0.5 into a VCA and a mixer, whose gains nothing feeds, and into
// QVMAXVAL.A, whose B nothing feeds.
const char* const kPatch = R"({ "rate": 48000, "block": 64, "seconds": 1,
    "nodes": { "in":  { "signal": "const:0.5" },
               "vca": { "host": "vca" },
               "mix": { "host": "mixer" },
               "max": { "module": "QVMAXVAL", "set": { "B": -1 } } },
    "connect": [ ["in.Output", "vca.Input"], ["in.Output", "mix.Input1"],
                 ["in.Output", "max.A"] ],
    "outputs": [ { "channels": ["vca.Output", "mix.Output", "max.Out"] } ] })";

struct SetCase
{
    const char* what;
    const char* input;   // node.pin
    const char* value;   // as typed
    size_t channel;      // of the output that hears it
    float before, after; // that output's samples
};

// vca: 0.5 x gain (a sample value); mixer: 0.5 x Gain1 (default 1);
// QVMAXVAL: the larger of 0.5 and B.
const SetCase kSetCases[] = {
    {"an audio input of a host node", "vca.Gain", "4V", 0, 0.0f, 0.5f * 0.4f},
    {"a control input", "mix.Gain1", "0.25", 1, 0.5f, 0.5f * 0.25f},
    {"an audio input of a pack's module", "max.B", "0.75", 2, 0.5f, 0.75f},
};

// The value reaches the input at the first sample of the block after it is
// set, not before, and the blocks around the setting allocate nothing.
TEST(EngineSettings, ASettingIsHeardFromTheNextBlock)
{
    for (const auto& c : kSetCases)
    {
        SCOPED_TRACE(c.what);
        auto run = engineOf(kPatch);
        auto& engine = *run->engine;
        engine.setObserver(nullptr);
        const auto ref = qv::engine::settableInput(engine.plan(), c.input);
        const auto& pin =
            engine.plan().nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
        const auto bytes = qv::engine::settingBytes(pin, c.value);
        engine.runBlock(kBlock);
        engine.runBlock(kBlock);
        qv::alloc::beginCounting(true);
        engine.setInput(ref, bytes.data(), static_cast<int32_t>(bytes.size()));
        engine.runBlock(kBlock);
        engine.runBlock(kBlock);
        EXPECT_EQ(qv::alloc::endCounting(), 0u);
        const auto& out = run->sinks.at(0)->samples.at(c.channel);
        ASSERT_EQ(out.size(), 4u * kBlock);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_FLOAT_EQ(out[i], i < 2 * kBlock ? c.before : c.after) << "at " << i;
    }
}

// "at" on an audio input holds the new value from its own sample on.
TEST(EngineSettings, APatchSetsAnAudioInputAtItsSample)
{
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 0.02,
        "nodes": { "in":  { "signal": "const:0.5" },
                   "vca": { "host": "vca", "set": { "Gain": 0.2 }, "at": [[0.01, "Gain", "8V"]] } },
        "connect": [ ["in.Output", "vca.Input"] ],
        "outputs": [ { "channels": ["vca.Output"] } ] })");
    run->engine->run();
    const auto& out = run->sinks.at(0)->samples.at(0);
    ASSERT_EQ(out.size(), 960u);
    for (size_t i = 0; i < out.size(); ++i) // 10 ms at 48 kHz is frame 480
        ASSERT_FLOAT_EQ(out[i], i < 480 ? 0.5f * 0.2f : 0.5f * 0.8f) << "at " << i;
}

std::string controllerPatch(const std::string& messages, const std::string& controller)
{
    return R"({ "rate": 48000, "block": 64, "seconds": 0.048,
        "nodes": { "keys": { "midi": [)" +
           messages + R"(] },
                   "in":   { "signal": "const:0.5" },
                   "vca":  { "host": "vca" } },
        "connect": [ ["in.Output", "vca.Input"] ],
        "controllers": [ )" +
           controller + R"( ],
        "outputs": [ { "channels": ["vca.Output"] } ] })";
}

struct MoveCase
{
    const char* what;
    const char* message;    // sent at 10 ms (frame 480)
    const char* controller; // moving vca.Gain
    double gain;            // the gain it gives, as the controller's definition says
};

const MoveCase kMoveCases[] = {
    {"a control change, linear", "B0,4A,40",
     R"({ "from": "keys", "cc": 74, "to": "vca.Gain", "min": 0, "max": 1 })", 64.0 / 127},
    {"on its channel", "B2,4A,7F",
     R"({ "from": "keys", "cc": 74, "channel": 3, "to": "vca.Gain", "min": "2V", "max": "6V" })",
     0.6},
    {"exponential: equal ratios for equal moves", "B0,47,40",
     R"({ "from": "keys", "cc": 71, "to": "vca.Gain", "min": 0.01, "max": 1, "curve": "exp" })",
     0.01 * std::pow(100.0, 64.0 / 127)},
    {"pitch bend, 14 bits", "E0,00,40",
     R"({ "from": "keys", "bend": true, "to": "vca.Gain", "min": 0, "max": 1 })", 8192.0 / 16383},
    {"channel pressure", "D0,20",
     R"({ "from": "keys", "pressure": true, "to": "vca.Gain", "min": 1, "max": 0 })",
     1 - 32.0 / 127},
};

// Each kind of controller message moves the input at the message's sample.
TEST(EngineControllers, AMessageMovesItsInputAtItsSample)
{
    for (const auto& c : kMoveCases)
    {
        SCOPED_TRACE(c.what);
        auto run = engineOf(
            controllerPatch(std::string(R"([0.01, ")") + c.message + R"("])", c.controller));
        run->engine->run();
        const auto& out = run->sinks.at(0)->samples.at(0);
        ASSERT_EQ(out.size(), 2304u); // 36 whole blocks
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], i < 480 ? 0.0 : 0.5 * c.gain, 1e-6) << "at " << i;
    }
}

// Messages a controller does not listen to leave its input alone.
TEST(EngineControllers, OtherMessagesLeaveTheInputAlone)
{
    auto run = engineOf(controllerPatch(
        R"([0.001, "B1,4A,7F"], [0.002, "B0,4B,7F"], [0.003, "90,4A,7F"], [0.004, "E0,7F,7F"])",
        R"({ "from": "keys", "cc": 74, "channel": 1, "to": "vca.Gain", "min": 0, "max": 1 })"));
    run->engine->run();
    for (float v : run->sinks.at(0)->samples.at(0))
        ASSERT_EQ(v, 0.0f);
}

// With smoothing (10 ms, typed with its unit), a move after the first
// reaches the input a block at a time: after k blocks, 1 - e^(-k x block / (time constant x rate))
// of the way, as a one-pole follower of that time constant goes.
TEST(EngineControllers, SmoothingFollowsAtBlockRate)
{
    auto run = engineOf(controllerPatch(
        R"([0, "B0,4A,00"], [0.02, "B0,4A,7F"])",
        R"({ "from": "keys", "cc": 74, "to": "vca.Gain", "min": 0, "max": 1, "smoothing": "10ms" })"));
    run->engine->run();
    const auto& out = run->sinks.at(0)->samples.at(0);
    const size_t moved = 960 / kBlock; // the block 20 ms falls in
    for (size_t block = 0; block * kBlock < out.size(); ++block)
    {
        const double k = block < moved ? 0.0 : static_cast<double>(block - moved + 1);
        const double gain = 1 - std::exp(-k * kBlock / (0.01 * 48000));
        for (size_t i = block * kBlock; i < (block + 1) * kBlock; ++i)
            ASSERT_NEAR(out[i], 0.5 * gain, 1e-5) << "block " << block;
    }
}

// learn binds the next controller message from a MIDI source (a note does
// not count) to its input. Here the input's node runs before the source, so
// the move is heard from the next block's first sample.
TEST(EngineControllers, ALearnedControllerMovesItsInputFromTheNextBlock)
{
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 0.02,
        "nodes": { "in":   { "signal": "const:0.5" }, "vca": { "host": "vca" },
                   "keys": { "midi": [[0.005, "90,3C,64"], [0.01, "B3,10,7F"], [0.015, "B3,11,00"]] } },
        "connect": [ ["in.Output", "vca.Input"] ],
        "outputs": [ { "channels": ["vca.Output"] } ] })");
    auto& engine = *run->engine;
    const auto& plan = engine.plan();
    ASSERT_LT(std::find(plan.order.begin(), plan.order.end(), nodeIndex(engine, "vca")),
              std::find(plan.order.begin(), plan.order.end(), nodeIndex(engine, "keys")));
    auto pattern =
        qv::engine::learningController(plan, qv::engine::settableInput(plan, "vca.Gain"));
    engine.learn(pattern);
    std::optional<qv::engine::PlannedController> learned;
    while (engine.position() < engine.length())
    {
        engine.runBlock(kBlock);
        if (auto found = engine.takeLearned())
            learned = found;
    }
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->kind, qv::engine::ControlKind::Change);
    EXPECT_EQ(learned->number, 0x10);
    EXPECT_EQ(learned->channel, 3);
    EXPECT_EQ(learned->source, nodeIndex(engine, "keys"));
    // No range on the gain: the whole 0 .. 10 V, linear; CC 16 at 127 is 10 V.
    const auto& out = run->sinks.at(0)->samples.at(0);
    ASSERT_EQ(out.size(), 960u);
    for (size_t i = 0; i < out.size(); ++i) // 10 ms is in the block from frame 448
        ASSERT_FLOAT_EQ(out[i], i < 512 ? 0.0f : 0.5f) << "at " << i;
}

// Controllers moving a pack module's audio input and a host node's float
// input, every few samples, smoothed or not, allocate nothing once the
// patch has started.
TEST(EngineControllers, MovesAllocateNothing)
{
    std::string moves;
    for (int i = 0; i < 400; ++i)
    {
        char message[64];
        std::snprintf(message, sizeof message, R"(%s[%g, "B0,4A,%02X"], [%g, "E0,00,%02X"])",
                      i ? ", " : "", i * 0.0025, i % 128, i * 0.0025 + 0.001, (i * 3) % 128);
        moves += message;
    }
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 1,
        "nodes": { "keys": { "midi": [)" +
                        moves + R"(] },
                   "noise": { "signal": "noise:0.3" },
                   "f": { "module": "QVFILTERBIQUAD" }, "mix": { "host": "mixer" } },
        "connect": [ ["noise.Output", "f.Input"], ["f.Output", "mix.Input1"] ],
        "controllers": [
          { "from": "keys", "cc": 74, "to": "f.Frequency", "min": "200Hz", "max": "8kHz",
            "curve": "exp" },
          { "from": "keys", "bend": true, "to": "mix.Gain1", "min": 0, "max": 2,
            "smoothing": 0.05 } ],
        "outputs": [ { "channels": ["mix.Output"] } ] })");
    auto& engine = *run->engine;
    engine.setObserver(nullptr);
    engine.runBlock(kBlock);
    qv::alloc::beginCounting(true);
    while (engine.position() + kBlock <= engine.length())
        engine.runBlock(kBlock);
    EXPECT_EQ(qv::alloc::endCounting(), 0u);
    EXPECT_TRUE(engine.notices().empty());
}

struct RefusedCase
{
    const char* what;
    const char* controller;
    const char* message;
};

const RefusedCase kRefused[] = {
    {"a connected input", R"({ "from": "keys", "cc": 1, "to": "vca.Input", "min": 0, "max": 1 })",
     "is connected"},
    {"not from a MIDI source", R"({ "from": "in", "cc": 1, "to": "vca.Gain", "min": 0, "max": 1 })",
     "a controller comes from a MIDI source node"},
    {"exp through 0", R"({ "from": "keys", "cc": 1, "to": "vca.Gain", "min": 0, "max": 1,
        "curve": "exp" })",
     "an exponential curve runs between two values of one sign"},
    {"beyond the pin's range", R"({ "from": "keys", "cc": 1, "to": "f.Frequency", "min": "20Hz",
        "max": "30kHz" })",
     "Frequency takes 20 Hz .. 20 kHz; got 30 kHz"},
    {"no such curve", R"({ "from": "keys", "cc": 1, "to": "vca.Gain", "min": 0, "max": 1,
        "curve": "log" })",
     "curve is \"linear\" or \"exp\""},
    {"two kinds", R"({ "from": "keys", "cc": 1, "bend": true, "to": "vca.Gain", "min": 0,
        "max": 1 })",
     "give exactly one of"},
    {"cc beyond 127", R"({ "from": "keys", "cc": 128, "to": "vca.Gain", "min": 0, "max": 1 })",
     "a whole number from 0 to 127"},
    {"channel 0", R"({ "from": "keys", "cc": 1, "channel": 0, "to": "vca.Gain", "min": 0,
        "max": 1 })",
     "a whole number from 1 to 16"},
    {"no such pin", R"({ "from": "keys", "cc": 1, "to": "mix.Gain9", "min": 0,
        "max": 1 })",
     "mixer has no pin \"Gain9\""},
};

TEST(EngineControllers, FaultyControllersAreRefusedBeforeAnythingRuns)
{
    for (const auto& c : kRefused)
    {
        SCOPED_TRACE(c.what);
        const std::string json = R"({ "nodes": { "keys": { "midi": [] },
            "in": { "signal": "const:0.5" }, "vca": { "host": "vca" },
            "mix": { "host": "mixer" }, "f": { "module": "QVFILTERBIQUAD" } },
            "connect": [ ["in.Output", "vca.Input"] ],
            "controllers": [ )" + std::string(c.controller) +
                                 " ] }";
        qvtest::expectError([&] { planOf(json); }, c.message);
    }
}

// What a player types is checked against the pin: its range (in its unit),
// and whether anything feeds it.
TEST(EngineSettings, ValuesOutsideThePinAreRefusedWithTheRange)
{
    const auto plan = planOf(R"({ "nodes": { "in": { "signal": "const:0.5" },
        "mix": { "host": "mixer" }, "f": { "module": "QVFILTERBIQUAD" } },
        "connect": [ ["in.Output", "mix.Input1"] ] })");
    const struct
    {
        const char* input;
        const char* value;
        const char* message;
    } cases[] = {
        {"mix.Gain2", "1e30", "\"1e30\" is outside its range, -10 .. 10"},
        {"f.Frequency", "25kHz", "Frequency takes 20 Hz .. 20 kHz; got 25 kHz"},
        {"f.Frequency", "0.1", "Frequency takes 2 .. 2000 as a sample value; got 0.1"}, // 1 Hz
        {"f.Gain", "-30dB", "Gain takes -24 dB .. 24 dB; got -30 dB"},
        {"mix.Input1", "0.5", "\"mix.Input1\" is connected"},
        {"mix.Output", "0.5", "\"mix.Output\" is a audio output"},
        {"mix.Gain7", "0.5", "mixer has no pin"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.input) + " " + c.value);
        qvtest::expectError(
            [&]
            {
                const auto ref = qv::engine::settableInput(plan, c.input);
                qv::engine::settingBytes(
                    plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)], c.value);
            },
            c.message);
    }
    const auto ref = qv::engine::settableInput(plan, "f.Frequency");
    const auto& pin = plan.nodes[ref.node].description.pins[static_cast<size_t>(ref.pin)];
    EXPECT_EQ(qv::engine::describeSetting(plan, ref, qv::engine::settingBytes(pin, "2kHz"), "2kHz"),
              "f.Frequency = 2 kHz");
}

// learn spans what the pin takes: its described range (a frequency
// geometrically), a labelled int's labels, or 0 .. 10 V.
TEST(EngineControllers, LearningSpansTheWholeOfThePin)
{
    const auto plan = planOf(R"({ "nodes": { "keys": { "midi": [] },
        "f": { "module": "QVFILTERBIQUAD" }, "vca": { "host": "vca" } } })");
    const struct
    {
        const char* input;
        const char* json; // what learn prints once CC 1 on channel 1 moves
    } cases[] = {
        {"f.Frequency", R"("to": "f.Frequency", "min": "20Hz", "max": "20kHz", "curve": "exp" })"},
        {"f.FilterType", R"("to": "f.FilterType", "min": 0, "max": 6, "curve": "linear" })"},
        {"vca.Gain", R"("to": "vca.Gain", "min": "0V", "max": "10V", "curve": "linear" })"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        auto learned =
            qv::engine::learningController(plan, qv::engine::settableInput(plan, c.input));
        learned.source = 0;
        learned.number = 1;
        learned.channel = 0;
        EXPECT_EQ(qv::engine::controllerJson(plan, learned),
                  std::string(R"({ "from": "keys", "cc": 1, "channel": 1, )") + c.json);
    }
}

} // namespace
