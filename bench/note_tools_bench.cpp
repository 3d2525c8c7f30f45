// NoteTools: the cost of one MIDI message through each module (messages
// spread over a 64-sample block, each its own event group) and the
// arpeggiator's clock routine per sample.
#include "module_runner.h"

namespace
{

using namespace qvbench;

// One message benchmark: the module, the pin its MIDI events go to, and the pins and int settings
// it starts with.
struct MessageCase
{
    const char* name;
    const char16_t* id;
    int32_t midiIn;
    std::vector<AudioInput> inputs; // still at their values
    std::vector<int32_t> outputs;
    std::vector<std::pair<int32_t, int32_t>> ints;
};

void runMessages(benchmark::State& state, const MessageCase& c)
{
    // Messages per block, which is 16 as registered.
    const int32_t messages = static_cast<int32_t>(state.range(0));
    constexpr int32_t kFrames = 64;
    const ModuleSetup setup{plugin("NoteTools"), c.id, c.inputs, c.outputs, c.ints};
    qv::SharedTables tables;
    qv::HostedModule module(pack(setup.library), setup.id, tables, benchOptions(kFrames));
    startSetup(module, setup);
    // One untimed block runs first, so the start's work stays out of the figures.
    module.process(kFrames);

    // Note-ons and note-offs on changing notes, spread over the block.
    std::vector<mp::TimedEvent> events(messages);
    for (int32_t i = 0; i < messages; ++i)
    {
        auto& e = events[i];
        e = mp::TimedEvent{};
        // The messages are spread evenly: with 16 of them in 64 samples, the events fall at 0, 4,
        // 8, ... 60.
        e.time = i * kFrames / messages;
        e.type = mp::EventMidi;
        e.pinIndex = c.midiIn;
        e.size = 3;
        // Even-numbered messages are note-ons and odd ones note-offs. With the next line, i = 0
        // turns note 36 on, i = 1 turns it off and i = 2 turns 37 on, so every note-off follows
        // its own note-on.
        e.inlineData[0] = i % 2 ? 0x80 : 0x90;
        // Notes cycle through 36 to 59.
        e.inlineData[1] = static_cast<uint8_t>(36 + (i / 2) % 24);
        e.inlineData[2] = 100;
        e.next = i + 1 < messages ? &events[i + 1] : nullptr;
    }
    timeProcess(state, module.plugin(), kFrames, events.data());
    // The inverted rate divides a block's time by its message count, so the whole process call,
    // its per-block work included, is charged to the messages.
    state.counters["per_message"] = benchmark::Counter(
        messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runArpeggiatorClock(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    // The clock streams; up, with two extra octaves.
    const ModuleSetup setup{
        plugin("NoteTools"), u"QVMIDIARPEGGIATOR", {{0, 0.0f, 1.0f}}, {}, {{1, 1}, {2, 2}}};
    qv::SharedTables tables;
    qv::HostedModule module(pack(setup.library), setup.id, tables, benchOptions(frames));
    startSetup(module, setup);
    // Four held notes give the arpeggiator something to step through before the clock runs.
    for (uint8_t n : {48, 52, 55, 60})
        module.midi(0, 3, {0x90, n, 100});
    float* clock = module.buffer(0);
    // This overwrites the noise startSetup put in pin 0. The same buffer is reused every block: at
    // 64 frames it is all high, so it never rises after the first block, while at 1024 frames it
    // rises at samples 0 and 600 of every block.
    for (int32_t i = 0; i < frames; ++i)
        clock[i] = (i % 600) < 300 ? 1.0f : 0.0f; // an eighth-note clock at 80 Hz
    module.process(frames);
    timeProcess(state, module.plugin(), frames, nullptr);
    reportPerSample(state, frames);
}

const int registered = []
{
    // The cases are static so each one outlives this lambda, because the registered benchmarks
    // hold references to them.
    static const MessageCase cases[] = {
        {"QVMIDITOCV per message", u"QVMIDITOCV", 0, {}, {1, 2, 3}, {}},
        {"QVMIDIVALTOVOLT per message", u"QVMIDIVALTOVOLT", 0, {}, {1, 2, 3}, {}},
        {"QVMIDITOPULSE per message", u"QVMIDITOPULSE", 0, {}, {1}, {}},
        {"QVMIDIKEYMLTTRG6 per message",
         u"QVMIDIKEYMLTTRG6",
         0,
         {},
         {},
         {{1, 0}, {2, 40}, {3, 41}}},
        {"QVMIDIARPEGGIATOR per message (thru)",
         u"QVMIDIARPEGGIATOR",
         3,
         {{0, 0, 0}},
         {},
         {{1, 0}}},
        {"QVMIDIARPEGGIATOR per message (arpeggiating)",
         u"QVMIDIARPEGGIATOR",
         3,
         {{0, 0, 0}},
         {},
         {{1, 1}}},
        {"QVMIDICHORDNOTES per message (mode 3)", u"QVMIDICHORDNOTES", 0, {}, {}, {{1, 3}}},
        {"QVMIDIKEYCHORDS per message (key 40)",
         u"QVMIDIKEYCHORDS",
         0,
         {{16, 0, 0}},
         {},
         {{3, 40}}},
        {"QVMIDISW13 per message", u"QVMIDISW13", 3, {}, {}, {{0, 1}}},
        {"QVMIDISW31 per message", u"QVMIDISW31", 4, {}, {}, {{0, 1}}},
        {"QVMIDIROUTER16GTR per message", u"QVMIDIROUTER16GTR", 0, {}, {}, {}},
        {"QVMIDINOTERETRIG01 per message", u"QVMIDINOTERETRIG01", 0, {}, {}, {}},
        {"QVMIDINOTERETRIG02 per message (key 40)",
         u"QVMIDINOTERETRIG02",
         0,
         {{5, 0, 0}},
         {},
         {{2, 40}}},
        {"QVMIDIMUNGER per message",
         u"QVMIDIMUNGER",
         0,
         {},
         {},
         {{3, 127}, {5, 127}, {9, 100}, {11, 64}}},
        {"QVMIDIFILTERPLUS per message",
         u"QVMIDIFILTERPLUS",
         0,
         {},
         {},
         {{3, 15}, {5, 60}, {7, 127}}},
        {"QVMIDIKEYS per message", u"QVMIDIKEYS", 3, {}, {}, {{2, 40}}},
        {"QVPRGCHGTOPULSE per message (notes, ignored)", u"QVPRGCHGTOPULSE", 1, {}, {2}, {}},
    };
    for (const auto& c : cases)
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { runMessages(s, c); })
            ->Arg(16);
    benchmark::RegisterBenchmark("QVMIDIARPEGGIATOR clock routine", runArpeggiatorClock)
        ->Arg(64)
        ->Arg(1024);
    return 0;
}();

} // namespace
