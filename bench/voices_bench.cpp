// What a voice section costs beside the modules it runs: the synth voice
// (MIDI to CV, oscillator, envelope, VCA) N times in a voice section, every
// voice holding a note, against the same N chains written out by hand, each
// with a MIDI source of its own note, summed by hand-wired mixers. The
// difference per voice per block is the allocator's routing, the copies'
// bookkeeping and the summing of the voices' outputs.
#include "descriptions.h"
#include "engine.h"
#include "patch_json.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{

const char* const kVoiceNodes = R"(
    "notes#": { "module": "QVMIDITOCV" },
    "osc#":   { "host": "oscillator", "set": { "Waveform": "Saw" } },
    "env#":   { "module": "QVENVADSR", "set": { "Attack": "5ms", "Release": "200ms" } },
    "amp#":   { "host": "vca" },)";

// A note of its own for each voice: up to 64 notes on each of two channels,
// just after the start (a gate already high at the start waits for a rise).
std::string noteOn(int voice)
{
    char text[48];
    std::snprintf(text, sizeof text, "[0.001, \"%02X,%02X,64\"]", 0x90 + voice / 64,
                  36 + voice % 64);
    return text;
}

std::string named(std::string text, const std::string& suffix)
{
    for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at))
        text.replace(at, 1, suffix);
    return text;
}

// The voices in a section of the engine's own.
std::string sectionPatch(int voices, int frames)
{
    std::string keys;
    for (int v = 0; v < voices; ++v)
        keys += (v ? ", " : "") + noteOn(v);
    return R"({ "rate": 48000, "block": )" + std::to_string(frames) +
           R"(, "nodes": { "keys": { "midi": [)" + keys + "] }," + named(kVoiceNodes, "") +
           R"( "mix": { "host": "mixer" } },
      "voices": { "count": )" +
           std::to_string(voices) + R"(, "nodes": ["notes", "osc", "env", "amp"], "from": "keys" },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.PitchOut", "osc.Pitch"],
        ["notes.GateOut", "env.Gate"], ["osc.Output", "amp.Input"], ["env.Output", "amp.Gain"],
        ["amp.Output", "mix.Input1"] ] })";
}

// The same voices written out, each with its own MIDI source, all into one
// mixer input (the engine sums what meets at an input).
std::string copiesPatch(int voices, int frames)
{
    std::string nodes, connect;
    for (int v = 0; v < voices; ++v)
    {
        const std::string s = std::to_string(v);
        nodes += R"("keys)" + s + R"(": { "midi": [)" + noteOn(v) + "] }," + named(kVoiceNodes, s);
        connect += R"(["keys#.Output", "notes#.MidiIn"], ["notes#.PitchOut", "osc#.Pitch"],
          ["notes#.GateOut", "env#.Gate"], ["osc#.Output", "amp#.Input"],
          ["env#.Output", "amp#.Gain"], ["amp#.Output", "mix.Input1"], )";
        connect = named(connect, s);
    }
    connect.erase(connect.size() - 2);
    return R"({ "rate": 48000, "block": )" + std::to_string(frames) + R"(, "nodes": { )" + nodes +
           R"( "mix": { "host": "mixer" } }, "connect": [ )" + connect + " ] }";
}

void runVoices(benchmark::State& state, const std::string& json)
{
    static const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const auto frames = static_cast<int32_t>(state.range(1));
    qv::engine::Services services;
    services.pluginDir = QV_PLUGIN_DIR;
    auto engine = qv::engine::Engine::create(
        qv::engine::makePlan(qv::engine::parsePatch(json, "bench.json"), packs), services);
    for (int i = 0; i < 8; ++i) // past the attack's first blocks
        engine->runBlock(frames);
    for (auto _ : state)
        engine->runBlock(frames);
    state.counters["per_voice_block"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VoiceSection(benchmark::State& state)
{
    runVoices(state,
              sectionPatch(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

void BM_VoiceCopies(benchmark::State& state)
{
    runVoices(state,
              copiesPatch(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

} // namespace

BENCHMARK(BM_VoiceSection)->Args({8, 64})->Args({32, 64})->Args({128, 64});
BENCHMARK(BM_VoiceCopies)->Args({8, 64})->Args({32, 64})->Args({128, 64});
