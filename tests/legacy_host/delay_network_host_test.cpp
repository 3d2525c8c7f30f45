// The delay network run by our host as any host runs it: its description
// matches what the library says, events land at their exact sample, the host
// follows the module's routine switches and its sleep, and the module reads
// the connection state at open.
#include "delay_network_pins.h"
#include "delay_network_start.h"
#include "descriptions.h"
#include "legacy_module.h"
#include "plugin_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace
{

using dn::delayPin;
using dn::feedPin;
using dn::kActive;
using dn::kInput;
using dn::kTimeMode;
constexpr int32_t kFeed1 = feedPin(0);
constexpr int32_t kOut1 = dn::outPin(0);
constexpr int32_t kSamplesMode = 2;
constexpr int32_t kBlock = 64;

const std::string kLibrary = qvtest::pluginPath("DelayNetwork");

class DelayNetworkHostTest : public ::testing::Test
{
protected:
    void SetUp() override { pack = qv::LegacyPack::load(kLibrary); }

    // Opened with every pin at its default, delays in samples, each line
    // delaying by delays[j] samples and fed only where feeds[j] says.
    void create(std::initializer_list<int32_t> connectedPins = {})
    {
        qv::HostOptions options;
        options.blockSize = kBlock;
        module = std::make_unique<qv::LegacyHostedModule>(*pack, 0, options);
        ASSERT_TRUE(module->ok());
        ASSERT_NO_THROW(dn::startWithDefaults(*module, connectedPins));
        module->setValue(0, kTimeMode, kSamplesMode);
        for (int j = 0; j < 4; ++j)
        {
            fill(delayPin(j), 0.1f * static_cast<float>(10 * (j + 1))); // 10, 20, 30, 40 samples
            fill(feedPin(j), j == 0 ? 1.0f : 0.0f);
        }
    }

    void fill(int32_t pin, float value)
    {
        std::fill(module->buffer(pin), module->buffer(pin) + kBlock, value);
    }

    std::vector<qv::SentItem> sentOf(qv::SentItem::Kind kind) const
    {
        std::vector<qv::SentItem> out;
        for (const auto& item : module->sent())
            if (item.kind == kind)
                out.push_back(item);
        return out;
    }

    void TearDown() override { module.reset(); }

    std::unique_ptr<qv::LegacyPack> pack;
    std::unique_ptr<qv::LegacyHostedModule> module;
};

TEST_F(DelayNetworkHostTest, DescriptionMatchesTheLibrary)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const auto found = qv::findModule(packs, "DelayNetwork");
    ASSERT_TRUE(found);
    const auto info = pack->info(0);
    ASSERT_TRUE(info);
    EXPECT_EQ(found->module->aliases, (std::vector<std::string>{info->name, info->id}));

    create();
    const auto& described = found->module->pins;
    const auto& pins = module->pins();
    ASSERT_EQ(pins.size(), 44u);
    ASSERT_EQ(described.size(), pins.size());
    for (const auto& pin : pins)
    {
        const auto& d = described[static_cast<size_t>(pin.index)];
        SCOPED_TRACE(pin.name);
        EXPECT_EQ(d.name, pin.name);
        EXPECT_EQ(d.isInput, !pin.isOutput()); // the maximum-delay setting counts as an input
        EXPECT_EQ(d.type, pin.isAudio() ? qv::PinType::Audio : qv::PinType::Int);
        EXPECT_EQ(d.labels, pin.items());
        if (!d.isInput)
            continue;
        const double value = std::atof(pin.defaultValue.value_or("0").c_str());
        // Audio pins are shown in volts and arrive as volts / 10.
        EXPECT_DOUBLE_EQ(d.defaultNumber(), pin.isAudio() ? value / 10.0 : value);
    }
}

// The module reads a control at the first sample of each process call, so a
// new value arriving with an event takes effect exactly at the event's
// sample only when the host splits the call there.
TEST_F(DelayNetworkHostTest, AValueTakesEffectAtItsEventSample)
{
    for (const int32_t at : {0, 23, 63})
    {
        SCOPED_TRACE(at);
        create();
        fill(kInput, 1.0f);
        fill(kFeed1, 0.0f);
        module->process(kBlock); // the settings land at sample 0
        std::fill(module->buffer(kFeed1) + at, module->buffer(kFeed1) + kBlock, 1.0f);
        module->setStatus(at, kFeed1, se::PinChanged);
        std::vector<float> out;
        for (int block = 0; block < 2; ++block)
        {
            module->process(kBlock);
            out.insert(out.end(), module->buffer(kOut1), module->buffer(kOut1) + kBlock);
            fill(kFeed1, 1.0f);
        }
        // Line 1 delays by 10 samples.
        for (int32_t i = 0; i < 2 * kBlock; ++i)
            EXPECT_EQ(out[static_cast<size_t>(i)], i - 10 >= at ? 1.0f : 0.0f) << i;
        EXPECT_EQ(module->allocationsInLastProcess(), 0u);
    }
}

// Switching "Active" off installs the idle routine at the event's sample; the
// host calls it from there on, and once it asks to sleep the host may skip
// the module until the next event.
TEST_F(DelayNetworkHostTest, FollowsTheRoutineSwitchAndTheSleepRequest)
{
    create();
    fill(kInput, 1.0f);
    module->process(kBlock);
    module->process(kBlock);
    EXPECT_EQ(module->lastCalls().size(), 1u);

    module->clearSent();
    module->setValue(20, kActive, 0);
    module->process(kBlock);
    const auto calls = module->lastCalls(); // a copy: the next block rewrites them
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, 20);
    EXPECT_NE(calls[1].entry, calls[0].entry);
    EXPECT_EQ(calls[1].entry, module->record()->process);
    const auto changes = sentOf(qv::SentItem::Kind::RoutineChange);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].time, 20);
    for (int32_t i = 0; i < kBlock; ++i)
        EXPECT_EQ(module->buffer(kOut1)[i], i < 20 ? 1.0f : 0.0f) << i;
    EXPECT_FALSE(module->asleep()); // 44 samples of idling so far

    module->process(kBlock);
    EXPECT_TRUE(module->asleep());
    module->skip(kBlock);
    module->setValue(5, kActive, 1);
    EXPECT_FALSE(module->asleep());
    module->process(kBlock);
    EXPECT_EQ(module->lastCalls().back().first, 5);
    EXPECT_NE(module->lastCalls().back().entry, calls[1].entry);
}

// The module asks at open whether outputs 2 to 4 are connected: with none of
// them, it reports them changed and sums all lines into output 1; with any,
// each output carries its own line.
TEST_F(DelayNetworkHostTest, ReadsTheConnectionsAtOpen)
{
    for (const bool separate : {false, true})
    {
        SCOPED_TRACE(separate);
        if (separate)
            create({kOut1 + 2});
        else
            create();
        const auto opened = sentOf(qv::SentItem::Kind::Streaming);
        EXPECT_EQ(opened.size(), separate ? 0u : 3u);
        module->clearSent();
        for (int j = 0; j < 4; ++j)
            fill(feedPin(j), 1.0f);
        std::fill(module->buffer(kInput), module->buffer(kInput) + kBlock, 0.0f);
        module->buffer(kInput)[0] = 1.0f;
        module->process(kBlock);
        std::vector<int32_t> streaming;
        for (const auto& item : sentOf(qv::SentItem::Kind::Streaming))
            if (item.streaming)
                streaming.push_back(item.pin);
        const std::vector<int32_t> expected =
            separate ? std::vector<int32_t>{33, 34, 35, 36} : std::vector<int32_t>{33};
        EXPECT_EQ(streaming, expected);
        for (int j = 0; j < 4; ++j)
        {
            const int32_t delay = 10 * (j + 1);
            const float* own = module->buffer(separate ? kOut1 + j : kOut1);
            EXPECT_EQ(own[delay], 1.0f) << j;
            if (separate && j > 0)
            {
                EXPECT_EQ(module->buffer(kOut1)[delay], 0.0f) << j;
            }
        }
    }
}

} // namespace
