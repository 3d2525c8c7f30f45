// A voice section: the voiced nodes run once per voice, each voice playing
// the notes the allocator gives it; what leaves the section is the voices'
// sum, and what enters it reaches every voice.
#include "engine_fixture.h"

#include "alloc_counter.h"
#include "controllers.h"
#include "input_settings.h"
#include "tone_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using qvtest::engineOf;
using qvtest::expectError;
using qvtest::nodeIndex;
using qvtest::noteHz;

namespace voices
{

namespace
{

constexpr double kRate = 48000;

// The note's pitch as QVMIDITOCV sends it: 1 V per octave, note 69 at 5 V,
// a sample of 1.0 being 10 V.
float pitchSample(int note)
{
    return static_cast<float>((5.0 + (note - 69) / 12.0) / 10.0);
}

// [seconds, "bytes"] for a note-on at 0.01 s and its note-off at 0.5 s.
std::string heldNotes(const std::vector<int>& notes)
{
    std::string list;
    const auto hex = [](int n)
    {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", n);
        return std::string(text);
    };
    for (int n : notes)
        list += (list.empty() ? "" : ", ") + std::string("[0.01, \"90,") + hex(n) + ",64\"]";
    for (int n : notes)
        list += ", [0.5, \"80," + hex(n) + ",00\"]";
    return list;
}

// A saw per voice through an envelope and a VCA, the voices mixed outside.
std::string synth(const std::vector<int>& notes, int voices = 4)
{
    return R"({ "rate": 48000, "block": 64, "seconds": 0.7,
      "nodes": {
        "keys":  { "midi": [)" +
           heldNotes(notes) + R"(] },
        "notes": { "module": "QVMIDITOCV" },
        "osc":   { "host": "oscillator", "set": { "Waveform": "Saw" } },
        "env":   { "module": "QVENVADSR", "set": { "Attack": 0.01, "Release": 0.05 } },
        "amp":   { "host": "vca" },
        "mix":   { "host": "mixer" } },
      "voices": { "count": )" +
           std::to_string(voices) + R"(, "nodes": ["notes", "osc", "env", "amp"],
                  "from": "keys" },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.PitchOut", "osc.Pitch"],
                   ["notes.GateOut", "env.Gate"], ["osc.Output", "amp.Input"],
                   ["env.Output", "amp.Gain"], ["amp.Output", "mix.Input1"] ],
      "outputs": [ { "channels": ["mix.Output"] } ] })";
}

std::vector<float> render(const std::string& json)
{
    auto run = engineOf(json);
    run->engine->run();
    return run->sinks.at(0)->samples.at(0);
}

float lastSample(qv::engine::Engine& engine, const std::string& node, const char* pin)
{
    const size_t n = nodeIndex(engine, node);
    const int32_t index = qv::findPinByNameOrIndex(engine.plan().nodes[n].description, pin).index;
    return engine.instance(n).buffer(index)[engine.plan().blockSize - 1];
}

} // namespace

// Each voice's pitch output carries its own note of the chord, while the
// voice given no note stays closed.
TEST(VoiceSection, AChordPlaysOneNotePerVoice)
{
    auto run = engineOf(synth({60, 64, 67}));
    auto& engine = *run->engine;
    for (int b = 0; b < 10; ++b)
        engine.runBlock(64);
    std::vector<float> pitches;
    int closed = 0;
    for (int v = 1; v <= 4; ++v)
    {
        const std::string notes = "notes#" + std::to_string(v);
        if (lastSample(engine, notes, "GateOut") == 1.0f)
            pitches.push_back(lastSample(engine, notes, "PitchOut"));
        else
            ++closed;
    }
    std::sort(pitches.begin(), pitches.end());
    ASSERT_EQ(pitches.size(), 3u);
    const int chord[] = {60, 64, 67};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(pitches[i], pitchSample(chord[i]), 1e-6) << chord[i];
    EXPECT_EQ(closed, 1);
}

// Three fundamentals sound at once, and the chord is, sample for sample,
// the three notes played alone and added.
TEST(VoiceSection, AChordIsItsNotesSummed)
{
    const std::vector<float> chord = render(synth({60, 64, 67}));
    std::vector<float> sum(chord.size(), 0.0f);
    for (int note : {60, 64, 67})
    {
        const std::vector<float> alone = render(synth({note}));
        ASSERT_EQ(alone.size(), chord.size());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += alone[i];
    }
    for (size_t i = 0; i < chord.size(); ++i)
        ASSERT_NEAR(chord[i], sum[i], 1e-5) << "at frame " << i;

    // 0.1 s to 0.4 s: the notes sustain. 315 Hz lies between the notes.
    const size_t from = 4800, count = 14400;
    const double between = qvtest::toneLevel(chord, from, count, 315.0, kRate);
    for (int note : {60, 64, 67})
        EXPECT_GT(qvtest::toneLevel(chord, from, count, noteHz(note), kRate), 20 * between) << note;
}

// A chord struck at frame 0, as most files a DAW exports start: every
// voice takes its note as a change and all sixteen notes sound.
TEST(VoiceSection, AChordAtTheFirstFrameSounds)
{
    std::vector<int> notes;
    for (int n = 48; n < 80; n += 2)
        notes.push_back(n);
    std::string json = synth(notes, 16);
    for (size_t at = json.find("[0.01,"); at != std::string::npos; at = json.find("[0.01,"))
        json.replace(at, 6, "[0.0,");
    const std::vector<float> chord = render(json);
    // 0.05 s to 0.45 s: every note holds. Between two notes a whole tone
    // apart (a quarter tone from each) lies no note.
    const size_t from = 2400, count = 19200;
    for (int note : notes)
    {
        const double level = qvtest::toneLevel(chord, from, count, noteHz(note), kRate);
        const double between = qvtest::toneLevel(chord, from, count, noteHz(note) * 1.0293, kRate);
        EXPECT_GT(level, 0.01) << "note " << note << " is silent";
        EXPECT_GT(level, 5 * between) << note;
    }
}

// A new gate where one is promised: a note-on given to a voice on the sample
// its last note ended (stolen, struck again under the pedal, a mono change
// of note without legato, or one note ending where the next begins) comes a
// sample later, so the envelope sees the gate fall and rise and attacks
// again, from where it stands: the ADSR and the four-stage envelope alike.
// Legato keeps the gate: no new attack.
// Two envelopes that read a gate, each attacking in 5 ms, decaying to
// -12 dB and releasing in 300 ms.
constexpr const char* kAdsr = R"({ "module": "QVENVADSR",
    "set": { "Attack": "5ms", "Decay": "50ms", "Sustain": "-12dB", "Release": "300ms" } })";
constexpr const char* kEnv4 = R"({ "module": "QVENV4",
    "set": { "Time1": "5ms", "Time2": "50ms", "Level2": "-12dB", "Time3": "300ms" } })";

struct Reattack
{
    const char* name;
    const char* section; // the voices' keys besides nodes and from
    const char* midi;    // the second note starts at 0.3 s
    bool attacks;
    const char* envelope = kAdsr; // the node reading the gate
};

class GateAtANewNote : public testing::TestWithParam<Reattack>
{
};

TEST_P(GateAtANewNote, FallsAndRisesUnlessLegato)
{
    const Reattack& c = GetParam();
    const std::vector<float> level = render(std::string(R"({ "rate": 48000, "block": 64,
      "seconds": 0.45,
      "nodes": {
        "keys":  { "midi": [)") + c.midi + R"(] },
        "notes": { "module": "QVMIDITOCV" },
        "env":   )" + c.envelope + R"(,
        "amp":   { "host": "vca", "set": { "Input": 1.0 } },
        "mix":   { "host": "mixer" } },
      "voices": { )" + c.section + R"(, "nodes": ["notes", "env", "amp"], "from": "keys" },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.GateOut", "env.Gate"],
                   ["env.Output", "amp.Gain"], ["amp.Output", "mix.Input1"] ],
      "outputs": [ { "channels": ["mix.Output"] } ] })");
    const size_t at = 14400; // 0.3 s
    const float before = level.at(at - 1);
    ASSERT_GT(before, 0.01f) << c.name << ": the first note does not sound";
    const auto window = level.begin() + at;
    const float peak = *std::max_element(window, window + 1440); // 30 ms
    const float least = *std::min_element(window, window + 1440);
    if (c.attacks)
    {
        EXPECT_GT(peak, 2.5f * before) << c.name << ": no new attack";
        EXPECT_GT(least, 0.9f * before) << c.name << ": the attack starts from a fall";
    }
    else
        EXPECT_LT(peak, 1.01f * before) << c.name << ": attacked again";
}

INSTANTIATE_TEST_SUITE_P(
    VoiceSection, GateAtANewNote,
    testing::Values(
        Reattack{"mono_legato", R"("mono": true, "legato": true)",
                 R"([0.1, "90,45,64"], [0.3, "90,48,64"], [0.35, "80,45,00"])", false},
        Reattack{"mono", R"("mono": true, "legato": false)",
                 R"([0.1, "90,45,64"], [0.3, "90,48,64"], [0.35, "80,45,00"])", true},
        Reattack{"pedal", R"("count": 4)",
                 R"([0.05, "B0,40,7F"], [0.1, "90,45,64"], [0.2, "80,45,00"],
                    [0.3, "90,45,64"])",
                 true},
        Reattack{"stolen", R"("count": 1)", R"([0.1, "90,45,64"], [0.3, "90,48,64"])", true},
        Reattack{"end_and_start", R"("count": 1)",
                 R"([0.1, "90,45,64"], [0.3, "80,45,00"], [0.3, "90,48,64"])", true},
        Reattack{"four_stage_legato", R"("mono": true, "legato": true)",
                 R"([0.1, "90,45,64"], [0.3, "90,48,64"], [0.35, "80,45,00"])", false, kEnv4},
        Reattack{"four_stage_mono", R"("mono": true, "legato": false)",
                 R"([0.1, "90,45,64"], [0.3, "90,48,64"], [0.35, "80,45,00"])", true, kEnv4},
        Reattack{"four_stage_stolen", R"("count": 1)", R"([0.1, "90,45,64"], [0.3, "90,48,64"])",
                 true, kEnv4}),
    [](const auto& info) { return std::string(info.param.name); });

// An oscillator outside the section feeds every voice's VCA; each voice
// opens its VCA with its own gate, and the mixer outside takes the sum:
// three notes held, three times the oscillator.
TEST(VoiceSection, WhatEntersReachesEveryVoiceAndWhatLeavesIsSummed)
{
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 0.3,
      "nodes": {
        "keys":  { "midi": [)" +
                        heldNotes({48, 55, 62}) +
                        R"(] },
        "notes": { "module": "QVMIDITOCV" },
        "tone":  { "host": "oscillator", "set": { "Waveform": "Sine", "Pitch": "220Hz" } },
        "amp":   { "host": "vca" },
        "mix":   { "host": "mixer" } },
      "voices": { "count": 5, "nodes": ["notes", "amp"], "from": "keys" },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.GateOut", "amp.Gain"],
                   ["tone.Output", "amp.Input"], ["amp.Output", "mix.Input1"] ],
      "outputs": [ { "channels": ["mix.Output", "tone.Output"] } ] })");
    run->engine->run();
    const auto& mixed = run->sinks.at(0)->samples.at(0);
    const auto& tone = run->sinks.at(0)->samples.at(1);
    ASSERT_EQ(mixed.size(), tone.size());
    // From one block after the notes (at 0.01 s) to the end.
    for (size_t i = 1000; i < mixed.size(); ++i)
        ASSERT_NEAR(mixed[i], 3 * tone[i], 1e-5) << "at frame " << i;
}

// A controller and a value set while the patch runs, both named for the
// voiced node once, move its input in every voice: three voices each pass
// the tone at the gain given.
TEST(VoiceSection, AControllerAndASettingReachEveryVoice)
{
    auto run = engineOf(R"({ "rate": 48000, "block": 64, "seconds": 0.2,
      "nodes": {
        "keys":  { "midi": [[0.05, "B0,07,7F"]] },
        "notes": { "module": "QVMIDITOCV" },
        "tone":  { "host": "oscillator", "set": { "Waveform": "Sine", "Pitch": "220Hz" } },
        "amp":   { "host": "vca" },
        "mix":   { "host": "mixer" } },
      "voices": { "count": 3, "nodes": ["notes", "amp"], "from": "keys" },
      "controllers": [ { "from": "keys", "cc": 7, "to": "amp.Gain", "min": 0, "max": 0.5 } ],
      "connect": [ ["keys.Output", "notes.MidiIn"], ["tone.Output", "amp.Input"],
                   ["amp.Output", "mix.Input1"] ],
      "outputs": [ { "channels": ["mix.Output", "tone.Output"] } ] })");
    auto& engine = *run->engine;
    while (engine.position() < 4800) // 0.1 s
        engine.runBlock(64);
    const qv::engine::PinRef gain =
        qv::engine::settableInput(engine.plan(), "amp.Gain"); // as qvhost live's set finds it
    const float quarter = 0.25f;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&quarter);
    engine.setInput(gain, bytes, sizeof quarter);
    const std::string said =
        qv::engine::describeSetting(engine.plan(), gain, {bytes, bytes + sizeof quarter}, "0.25");
    EXPECT_EQ(said.rfind("amp.Gain = ", 0), 0u) << said;
    EXPECT_NE(said.find(" (every voice)"), std::string::npos) << said;
    while (engine.position() < 9600)
        engine.runBlock(64);
    const auto& mixed = run->sinks.at(0)->samples.at(0);
    const auto& tone = run->sinks.at(0)->samples.at(1);
    for (size_t i = 2400 + 64; i < 4800; ++i) // the controller at its top, 0.5
        ASSERT_NEAR(mixed[i], 3 * 0.5 * tone[i], 1e-5) << "at frame " << i;
    for (size_t i = 4800; i < 9600; ++i)
        ASSERT_NEAR(mixed[i], 3 * 0.25 * tone[i], 1e-5) << "at frame " << i;
}

// The plan copies each voiced node once per voice, and a patch without a
// section plans as it always did.
TEST(VoiceSection, ThePlanHoldsACopyOfEachVoicedNodePerVoice)
{
    const auto plan = qvtest::planOf(synth({60}, 6));
    ASSERT_TRUE(plan.voices);
    EXPECT_EQ(plan.voices->policy.voices, 6);
    ASSERT_EQ(plan.voices->nodes.size(), 6u);
    for (const auto& voice : plan.voices->nodes)
        EXPECT_EQ(voice.size(), 4u);
    EXPECT_EQ(plan.nodes.size(), 2u + 6 * 4); // keys, mix and the voices
    int allocated = 0;
    for (const auto& edge : plan.edges)
        allocated += edge.voice >= 0;
    EXPECT_EQ(allocated, 6); // keys -> notes, once per voice
}

TEST(VoiceSection, FaultsNameTheSectionAndTheNode)
{
    const std::string nodes = R"("nodes": { "keys": { "midi": [] },
        "notes": { "module": "QVMIDITOCV" }, "mix": { "host": "mixer" } },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.GateOut", "mix.Input1"] ])";
    const struct
    {
        const char* what;
        std::string voices;
        const char* expected;
        std::string outputs = "";
    } cases[] = {
        {"unknown node", R"({ "nodes": ["nope"], "from": "keys" })", "node \"nope\""},
        {"source inside", R"({ "nodes": ["notes", "keys"], "from": "keys" })",
         "outside the section"},
        {"no source", R"({ "nodes": ["notes"] })", "needs \"from\""},
        {"source sends nothing in", R"({ "nodes": ["mix"], "from": "keys" })",
         "sends no MIDI into the section"},
        {"too many", R"({ "count": 5000, "nodes": ["notes"], "from": "keys" })", "count"},
        {"a typo", R"({ "nodes": ["notes"], "from": "keys", "stael": "lowest" })",
         "unknown key \"stael\""},
        {"bad steal", R"({ "nodes": ["notes"], "from": "keys", "steal": "newest" })", "\"oldest\""},
        {"voiced output", R"({ "nodes": ["notes"], "from": "keys" })", "connect the voices",
         R"(, "outputs": [ { "channels": ["notes.GateOut"] } ])"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        expectError(
            [&] { qvtest::planOf("{ " + nodes + ", \"voices\": " + c.voices + c.outputs + " }"); },
            c.expected);
    }
}

// A controller learned on a voice's copy is printed as the patch names the
// node, and the patch takes that line back.
TEST(VoiceSection, ALearnedControllerNamesThePatchsNode)
{
    const std::string json = synth({60}, 4);
    const auto plan = qvtest::planOf(json);
    const size_t copy = [&]
    {
        for (size_t n = 0; n < plan.nodes.size(); ++n)
            if (plan.nodes[n].entry.name == "env#3")
                return n;
        return size_t{0};
    }();
    const qv::engine::PinRef ref{
        copy, qv::findPinByNameOrIndex(plan.nodes[copy].description, "Attack").index};
    EXPECT_EQ(plan.pinName(ref), "env.Attack");
    const std::string line =
        qv::engine::controllerJson(plan, qv::engine::learningController(plan, ref));
    EXPECT_NE(line.find(R"("to": "env.Attack")"), std::string::npos) << line;
    std::string withController = json;
    withController.insert(withController.rfind('}'), R"(, "controllers": [ )" + line + " ]");
    EXPECT_NO_THROW(qvtest::planOf(withController)) << withController;
}

// A cycle through the section (the mix fed back into every voice) is
// closed on the same edge in every voice, so every voice is a block late
// alike; the notice names the patch's edge once.
TEST(VoiceSection, ACycleThroughTheSectionDelaysEveryVoiceAlike)
{
    for (const char* back : {"amp.Input", "env.Gate"})
    {
        SCOPED_TRACE(back);
        std::string json = synth({60, 64}, 8);
        const std::string last = R"(["amp.Output", "mix.Input1"])";
        json.replace(json.find(last), last.size(), last + R"(, ["mix.Output", ")" + back + R"("])");
        const auto plan = qvtest::planOf(json);
        size_t delayed = 0;
        for (const auto& edge : plan.edges)
            delayed += edge.delayed ? 1 : 0;
        EXPECT_EQ(delayed, 8u) << "one edge per voice";
        ASSERT_EQ(plan.delayedEdges().size(), 1u) << testing::PrintToString(plan.delayedEdges());
    }
}

// Every voice would set the one input: a control output cannot leave.
TEST(VoiceSection, AControlOutputCannotLeaveTheSection)
{
    expectError(
        []
        {
            qvtest::planOf(R"({ "nodes": { "keys": { "midi": [] },
                "chord": { "module": "QVMIDICHORDNOTES" }, "x": { "module": "QVMIDIEVNTMSGTRG" } },
              "voices": { "count": 2, "nodes": ["chord"], "from": "keys" },
              "connect": [ ["keys.Output", "chord.MidiIn"], ["chord.StringNote1", "x.Data1"] ] })");
        },
        "chord.StringNote1 -> x.Data1 leaves the section from a control output");
}

// Voices playing and voices idle, from the first block: nothing allocates.
TEST(VoiceSection, BlocksWithVoicesAllocateNothing)
{
    std::vector<int> notes;
    for (int n = 48; n < 72; ++n)
        notes.push_back(n); // more notes than voices: some are taken over
    std::string json = synth(notes, 8);
    json.erase(json.rfind(',', json.find("\"outputs\"")), std::string::npos).append("}"); // no sink
    auto run = engineOf(json);
    auto& engine = *run->engine;
    engine.setObserver(nullptr);
    qv::alloc::beginCounting(true);
    while (engine.position() + 64 <= engine.length())
        engine.runBlock(64);
    EXPECT_EQ(qv::alloc::endCounting(), 0u);
}

// A voice that never gets a note rests: after the first block none of its
// nodes runs (a free-running oscillator included), while the voice that
// plays runs from its note on.
TEST(VoiceSection, AnIdleVoiceRests)
{
    auto run = engineOf(synth({60}, 4));
    auto& engine = *run->engine;
    int blocks = 0;
    for (; engine.position() + 64 <= 9600; ++blocks) // 0.2 s; the note comes at 0.01 s
        engine.runBlock(64);
    const auto& ran = run->observer.blocksRun;
    const auto runs = [&](const std::string& name)
    {
        const auto it = ran.find(nodeIndex(engine, name));
        return it == ran.end() ? 0 : it->second;
    };
    int playing = 0;
    for (int v = 1; v <= 4; ++v)
    {
        const std::string osc = "osc#" + std::to_string(v);
        if (runs(osc) > 1)
        {
            ++playing;
            EXPECT_GE(runs(osc), blocks - 8) << osc;
            continue;
        }
        for (const char* node : {"notes", "osc", "env", "amp"})
            EXPECT_LE(runs(std::string(node) + "#" + std::to_string(v)), 1) << node << v;
    }
    EXPECT_EQ(playing, 1);
}

namespace
{

// Noise into a delay network of 100 ms lines inside a voice section, the
// notes' gate on its reset pin: A at 0.2 s, B at 0.4 s while A is held,
// both released at 0.6 s, C at 0.8 s. A network whose lines are cleared
// gives nothing out for a line's length; one left alone keeps sounding.
// (Before A the voice rests: it holds no note and nothing has come out yet.)
std::string networkVoice(bool mono)
{
    const auto at = [](double t, const char* bytes)
    { return "[" + std::to_string(t) + ", \"" + bytes + "\"]"; };
    const std::string keys = at(0.2, "90,3C,64") + ", " + at(0.4, "90,40,64") + ", " +
                             at(0.6, "80,3C,00") + ", " + at(0.6, "80,40,00") + ", " +
                             at(0.8, "90,43,64") + ", " + at(0.95, "80,43,00");
    return R"json({ "rate": 48000, "block": 64, "seconds": 1.0,
      "nodes": {
        "keys":  { "midi": [)json" +
           keys + R"json(] },
        "noise": { "signal": "noise:0.5" },
        "notes": { "module": "QVMIDITOCV" },
        "fdn":   { "module": "DelayNetwork",
                   "set": { "Midi_to_CV:Mono Mode(Poly Reset)": )json" +
           (mono ? "1" : "0") + R"json( } },
        "mix":   { "host": "mixer" } },
      "voices": { "count": 1, "nodes": ["notes", "fdn"], "from": "keys", "mono": )json" +
           (mono ? "true" : "false") + R"json( },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["noise.Output", "fdn.Audio_In"],
                   ["notes.GateOut", "fdn.Midi_to_CV:Gate(Poly Reset)"],
                   ["fdn.(*Combined) Dly_Out:1", "mix.Input1"] ],
      "outputs": [ { "channels": ["mix.Output"] } ] })json";
}

// Whether the output holds no sound from just after t for most of a line.
bool clearedAt(const std::vector<float>& out, double t)
{
    const auto from = static_cast<size_t>((t + 0.005) * kRate);
    const auto to = static_cast<size_t>((t + 0.09) * kRate);
    float peak = 0;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(out.at(i)));
    return peak < 1e-6f;
}

} // namespace

// In a mono chain the network with its mono mode on is cleared once per
// phrase: at A and at C, not at B, which comes while A is held. Without mono
// mode each note's gate clears it, B's too (B takes the one voice from A).
TEST(VoiceSection, ADelayNetworkInAVoiceClearsPerPhraseInMonoAndPerNoteElse)
{
    const struct
    {
        bool mono;
        bool clearedAtB;
    } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mono ? "mono" : "poly");
        const std::vector<float> out = render(networkVoice(c.mono));
        EXPECT_TRUE(clearedAt(out, 0.2)) << "A starts a phrase";
        EXPECT_FALSE(clearedAt(out, 0.3)) << "the lines have filled again";
        EXPECT_EQ(clearedAt(out, 0.4), c.clearedAtB) << "B, with A held";
        EXPECT_TRUE(clearedAt(out, 0.8)) << "C starts a phrase";
    }
}

} // namespace voices
