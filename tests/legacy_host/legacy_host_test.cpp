// Our host for the older module interface, checked against a probe module
// that writes down everything its host does.
#include "error_text.h"
#include "legacy_module.h"
#include "legacy_probe.h"
#include "module_library.h"
#include "plugin_dir.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{

using namespace legacyprobe;

// The probe is loaded straight from its build directory by full path, with the platform's library
// suffix appended.
const std::string kProbePath = std::string(QV_PROBE_DIR) + "/LegacyProbe" QV_LIBRARY_SUFFIX;

class LegacyHostTest : public ::testing::Test
{
protected:
    void SetUp() override { pack = qv::LegacyPack::load(kProbePath); }

    // Builds a hosted instance of module 0 without opening it, so each test can set connections or
    // queue events first. The clock argument sets the host's sample clock before anything runs,
    // which lets a test start just below 2^32. The sample rate and block size set here are what
    // the probe later reports back.
    void create(uint32_t clock = 0)
    {
        qv::HostOptions options;
        options.blockSize = kBlock;
        options.sampleRate = 44100.0f;
        module = std::make_unique<qv::LegacyHostedModule>(*pack, 0, options);
        ASSERT_TRUE(module->ok());
        module->setSampleClock(clock);
    }

    // The probe answers kSeenOpcode before it logs anything, so reading its record never adds to
    // the opcode list. The result is a reference into the live probe, so it keeps showing later
    // events and calls until the module is destroyed.
    const Seen& seen() const
    {
        return *reinterpret_cast<const Seen*>(module->dispatch(kSeenOpcode));
    }

    // Keeps the host's record of what the module sent, in the order it was sent, but only items of
    // one kind.
    std::vector<qv::SentItem> sentOf(qv::SentItem::Kind kind) const
    {
        std::vector<qv::SentItem> out;
        for (const auto& item : module->sent())
            if (item.kind == kind)
                out.push_back(item);
        return out;
    }

    void TearDown() override { module.reset(); }

    static constexpr int32_t kBlock = 16;
    std::unique_ptr<qv::LegacyPack> pack;
    std::unique_ptr<qv::LegacyHostedModule> module;
};

TEST_F(LegacyHostTest, LearnsThePinsAndOpensInHostOrder)
{
    // Runs once with Aux unconnected and once connected, because the probe's open reports Aux as
    // changed only when it is unconnected.
    for (const bool auxConnected : {false, true})
    {
        SCOPED_TRACE(auxConnected);
        create();
        const auto& pins = module->pins();
        ASSERT_EQ(pins.size(), static_cast<size_t>(kPins));
        // Gate is described with no variable and no default, so the host has nothing to write into
        // and the default is an empty optional.
        EXPECT_EQ(pins[kGate].variable, nullptr);
        EXPECT_EQ(pins[kIn].defaultValue, "5");
        EXPECT_FALSE(pins[kGate].defaultValue);
        EXPECT_TRUE(pins[kOut].isOutput());
        EXPECT_EQ(pins[kMode].items(),
                  (std::map<int32_t, std::string>{{0, "Plain"}, {1, "Negated"}, {2, "Asleep"}}));
        // Audio pins accept a buffer and return 0. The enumeration pin refuses one and gets no
        // buffer.
        EXPECT_EQ(module->attachAudio(kIn), 0);
        EXPECT_NE(module->attachAudio(kMode), 0);
        EXPECT_EQ(module->buffer(kMode), nullptr);

        // Connections must be set before open, because the probe reads them during open.
        module->setConnected(kOut, true);
        module->setConnected(kAux, auxConnected);
        ASSERT_EQ(module->open(), 0);

        const Seen& s = seen();
        // Six descriptions (the sixth says there are no more), then the order a host keeps.
        const std::vector<int32_t> opcodes(s.opcodes, s.opcodes + s.opcodeCount);
        EXPECT_EQ(opcodes, (std::vector<int32_t>{6, 6, 6, 6, 6, 6, 2, 3, 0}));
        EXPECT_EQ(s.sampleRate, 44100.0f);
        EXPECT_EQ(s.blockSize, kBlock);
        EXPECT_EQ(s.pinCount, kPins);
        // Only Out (index 3) is connected in both runs, and Aux follows the loop.
        EXPECT_EQ(std::vector<int32_t>(s.connected, s.connected + kPins),
                  (std::vector<int32_t>{0, 0, 0, 1, auxConnected ? 1 : 0}));
        EXPECT_EQ(s.gateBuffer, module->buffer(kGate));

        const auto statuses = sentOf(qv::SentItem::Kind::Streaming);
        // Out is always reported streaming at clock 0. Aux adds a second, non-streaming item only
        // when it is unconnected.
        ASSERT_EQ(statuses.size(), auxConnected ? 1u : 2u);
        EXPECT_EQ(statuses[0].pin, kOut);
        EXPECT_TRUE(statuses[0].streaming);
        EXPECT_EQ(statuses[0].absoluteTime(), 0);
        if (!auxConnected)
        {
            EXPECT_EQ(statuses[1].pin, kAux);
            EXPECT_FALSE(statuses[1].streaming);
        }
    }
}

// Events reach the module exactly at their sample, on a clock that wraps past
// 2^32 within the block: the module reads its pins' values at that sample
// through the buffer clock, and each stretch between events runs through the
// process entry the record holds by then.
TEST_F(LegacyHostTest, SplitsTheBlockAtEachEvent)
{
    // 0xFFFFFFF8 is 8 below 2^32, so the clock wraps at sample 8 inside this 16-sample block.
    for (const uint32_t start : {0u, 0xFFFFFFF8u})
    {
        SCOPED_TRACE(start);
        create(start);
        ASSERT_EQ(module->open(), 0);
        // In holds 1 + t and Gate holds 100 + t at sample t, so each value read at an event shows
        // which sample the probe saw.
        std::iota(module->buffer(kIn), module->buffer(kIn) + kBlock, 1.0f);
        std::iota(module->buffer(kGate), module->buffer(kGate) + kBlock, 100.0f);
        module->streamStart(5, kIn);
        module->setValue(5, kMode, 1); // Negated from sample 5
        module->streamStop(11, kGate);
        // This is queued last but expected first: the host delivers events by time. The two events
        // at sample 5 keep the order they were queued in.
        module->setStatus(0, kGate, se::PinChanged);
        // kBlock + 4 = 20 lies beyond this block, so the event stays pending.
        module->streamStop(kBlock + 4, kIn); // waits for the next block
        module->process(kBlock);

        const Seen& s = seen();
        struct Expected
        {
            int32_t time, pin, status;
            int16_t mode;
        };
        const Expected expected[] = {{0, kGate, se::PinChanged, 0},
                                     {5, kIn, se::PinStreaming, 0},
                                     {5, kMode, se::PinChanged, 1},
                                     {11, kGate, se::PinChanged, 1}};
        ASSERT_EQ(s.eventCount, 4);
        for (int i = 0; i < 4; ++i)
        {
            const auto& e = s.events[i];
            // The sum is taken in uint32_t and then cast. With the high start, 0xFFFFFFF8 + 11
            // wraps to 3.
            const auto clock = static_cast<int32_t>(start + expected[i].time);
            EXPECT_EQ(e.stamp, clock) << i;
            EXPECT_EQ(e.clock, clock) << i;
            EXPECT_EQ(e.pin, expected[i].pin) << i;
            EXPECT_EQ(e.status, expected[i].status) << i;
            // At the Mode event the variable already reads 1, because the host writes the value
            // before it delivers the event.
            EXPECT_EQ(e.mode, expected[i].mode) << i;
            EXPECT_EQ(e.inNow, 1.0f + expected[i].time) << i;
            EXPECT_EQ(e.gateNow, 100.0f + expected[i].time) << i;
        }
        // Events at 5 and 11 split the block into 5 + 6 + 5 = 16 samples. The event at sample 0
        // starts no extra stretch.
        const std::vector<std::pair<int32_t, int32_t>> stretches = {{0, 5}, {5, 6}, {11, 5}};
        ASSERT_EQ(s.callCount, 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(s.calls[i].first, stretches[i].first);
            EXPECT_EQ(s.calls[i].count, stretches[i].second);
            EXPECT_EQ(s.calls[i].clock, static_cast<int32_t>(start + stretches[i].first));
        }
        const auto& calls = module->lastCalls();
        ASSERT_EQ(calls.size(), 3u);
        // The first stretch ran the plain routine and the next ran the negated one. The last
        // stretch still uses the entry the record holds.
        EXPECT_NE(calls[0].entry, calls[1].entry);
        EXPECT_EQ(calls[2].entry, module->record()->process);
        // Output copies In (1 + i) until sample 5, then negates it.
        for (int32_t i = 0; i < kBlock; ++i)
            EXPECT_EQ(module->buffer(kOut)[i], (i < 5 ? 1.0f : -1.0f) * (1.0f + i)) << i;
        const auto changes = sentOf(qv::SentItem::Kind::RoutineChange);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].time, 5);

        // The late event arrives at its own sample of the next block.
        EXPECT_TRUE(module->hasPendingEvents());
        // In the next block the event at sample 4 splits the block into 4 + 12, adding two calls
        // for a total of five.
        module->process(kBlock);
        ASSERT_EQ(s.eventCount, 5);
        EXPECT_EQ(s.events[4].stamp, static_cast<int32_t>(start + kBlock + 4));
        EXPECT_EQ(s.callCount, 5);
        EXPECT_EQ(s.calls[3].count, 4);
        EXPECT_FALSE(module->hasPendingEvents());
    }
}

TEST_F(LegacyHostTest, SleepsUntilItHasEventsAgain)
{
    create();
    ASSERT_EQ(module->open(), 0);
    // Mode 2 set at sample 0 runs the whole block through the routine that requests sleep. That is
    // a single call, and the request is stamped at sample 16.
    module->setValue(0, kMode, 2); // the routine that asks to sleep
    module->process(kBlock);
    ASSERT_TRUE(module->asleep());
    const auto sleeps = sentOf(qv::SentItem::Kind::Sleep);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].absoluteTime(), kBlock);

    // A host leaves it alone; the clock runs on.
    module->skip(kBlock);
    EXPECT_EQ(module->sampleClock(), 2u * kBlock);
    EXPECT_EQ(seen().callCount, 1);

    // An event for the sleeping module wakes it again.
    module->setValue(3, kMode, 0);
    EXPECT_FALSE(module->asleep());
    module->process(kBlock);
    // events[0] is the Mode event at sample 0. This one lands at 32 + 3 = 35 and splits the block
    // into 3 + 13.
    EXPECT_EQ(seen().events[1].stamp, 2 * kBlock + 3);
    EXPECT_EQ(module->lastCalls().size(), 2u);
}

TEST(LegacyEnumerations, ItemListsCountOnFromExplicitValues)
{
    using Items = std::map<int32_t, std::string>;
    const struct
    {
        const char* list;
        Items items;
    } cases[] = {
        {"Time(s)=0, Time(ms),Samples", {{0, "Time(s)"}, {1, "Time(ms)"}, {2, "Samples"}}},
        {"On=1,Off=0", {{1, "On"}, {0, "Off"}}},
        {"OFF,ON", {{0, "OFF"}, {1, "ON"}}},
        {"10.920=0,5.460,0.085 (4096sm)", {{0, "10.920"}, {1, "5.460"}, {2, "0.085 (4096sm)"}}},
        {"A=5,B", {{5, "A"}, {6, "B"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::parseEnumerationItems(c.list), c.items) << c.list;
}

TEST(ModuleLibraries, AreRecognisedByTheirExports)
{
    // The interface kind is decided by which entry points the library exports. Loading a
    // current-interface library as a legacy pack fails with an error that names the missing
    // getModuleProperties export.
    auto legacy = qv::ModuleLibrary::load(kProbePath);
    EXPECT_EQ(legacy->interfaceKind(), qv::ModuleInterface::Legacy);
    const std::string currentPath = qvtest::pluginPath("HostInfo");
    auto current = qv::ModuleLibrary::load(currentPath);
    EXPECT_EQ(current->interfaceKind(), qv::ModuleInterface::Current);
    const std::string error = qvtest::errorText([&] { qv::LegacyPack::load(currentPath); });
    EXPECT_NE(error.find("getModuleProperties"), std::string::npos) << error;

    // An older-interface module is created by its short name or identifier,
    // given as the description's id or one of its aliases.
    qv::SharedTables tables;
    qv::ModuleDescription probe;
    // "Probe" matches neither the short name nor the identifier the probe exports, so creation
    // fails. Either alias alone succeeds.
    probe.id = "Probe";
    const std::string missing = qvtest::errorText([&] { legacy->createModule(probe, tables, {}); });
    EXPECT_NE(missing.find("no module named Probe"), std::string::npos) << missing;
    for (const char* alias : {"Probe_Short", "Probe_Long_Identifier"})
    {
        probe.aliases = {alias};
        auto module = legacy->createModule(probe, tables, {});
        EXPECT_NE(dynamic_cast<qv::LegacyHostedModule*>(module.get()), nullptr);
    }
}

} // namespace
