// The GUI side of a module: pins, deliveries, notifications and what the GUI
// class sends back, through the host's GUI interface.
#include "hosted_gui.h"
#include "probe_reports.h"

#include <cstring>

namespace
{
namespace gui
{

enum Pin : int32_t
{
    Level,
    Flag,
    Label,
    Echo,
    Calls,
};

std::vector<uint8_t> floatBytes(float v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

float asFloat(const std::vector<uint8_t>& b)
{
    float v = 0;
    if (!b.empty())
        std::memcpy(&v, b.data(), std::min<size_t>(b.size(), 4));
    return v;
}

class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(gui.ok()) << gui.createResult(); }

    // Values the GUI class sent on pin.
    std::vector<std::vector<uint8_t>> sentOn(int32_t pin) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& s : gui.sent())
            if (s.pin == pin)
                out.push_back(s.data);
        return out;
    }

    std::unique_ptr<qv::Pack> pack = qvtest::loadPack(qvtest::probePackPath("Probe"));
    qv::HostedGui gui{*pack, u"PROBEGUI"};
};

TEST_F(GuiTest, AnswersItsIdentifiersAndBalancesTheHostsReferences)
{
    void* p = nullptr;
    EXPECT_EQ(gui.gui()->queryInterface(mp::IID_IMpUserInterface, &p), mp::ResultOk);
    EXPECT_EQ(p, gui.gui());
    EXPECT_EQ(gui.gui()->release(), 1);
    EXPECT_EQ(gui.gui()->queryInterface(mp::IID_IMpPlugin, &p), mp::ResultNoSupport);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(gui.hostReferences(), 1);
    {
        qv::HostedGui second(*pack, u"PROBEGUI");
        EXPECT_EQ(second.hostReferences(), 1);
    }
    // The reserved operations answer and do nothing.
    EXPECT_EQ(gui.gui()->acceptMessage(1, 2, 3), mp::ResultOk);
    EXPECT_EQ(gui.gui()->acceptSignal(), mp::ResultOk);
    EXPECT_EQ(gui.gui()->acceptSetting(4), mp::ResultOk);
}

TEST(GuiCreation, FailsWithoutAGuiHostAndForDspOnlyIdentifiers)
{
    auto pack = qvtest::loadPack(qvtest::probePackPath("Probe"));
    qv::HostedGui noHost(*pack, u"PROBEGUI", false);
    EXPECT_EQ(noHost.createResult(), mp::ResultFail);
    EXPECT_EQ(noHost.hostReferences(), 0);
    qv::HostedGui dspOnly(*pack, u"PROBE");
    EXPECT_EQ(dspOnly.createResult(), mp::ResultNoSupport);
}

TEST_F(GuiTest, CallbacksRunOnEveryArrivalAndAssignmentsSendOnlyChanges)
{
    EXPECT_EQ(gui.deliver(Level, floatBytes(0.5f)), mp::ResultOk);
    EXPECT_EQ(sentOn(Echo), (std::vector<std::vector<uint8_t>>{floatBytes(0.5f)}));
    // The same value again: no change, but the callback still runs; its echo
    // equals what Echo holds, so nothing more is sent there.
    EXPECT_EQ(gui.deliver(Level, floatBytes(0.5f)), mp::ResultOk);
    EXPECT_EQ(sentOn(Echo).size(), 1u);
    const auto calls = sentOn(Calls);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(asFloat(calls[1]), 2.0f);

    // A value without its notification runs nothing.
    gui.clearSent();
    EXPECT_EQ(gui.transferPinValue(Level, floatBytes(0.75f)), mp::ResultOk);
    EXPECT_TRUE(gui.sent().empty());
    EXPECT_EQ(gui.pinValueArrived(Level), mp::ResultOk);
    EXPECT_EQ(sentOn(Echo), (std::vector<std::vector<uint8_t>>{floatBytes(0.75f)}));

    // A callback assigning a pin the value it has sends nothing.
    gui.clearSent();
    EXPECT_EQ(gui.deliver(Flag, {1}), mp::ResultOk);
    EXPECT_TRUE(sentOn(Echo).empty());
    EXPECT_EQ(sentOn(Calls).size(), 1u);
}

TEST_F(GuiTest, UnknownPinsFail)
{
    EXPECT_EQ(gui.transferPinValue(9, {1, 2, 3, 4}), mp::ResultFail);
    EXPECT_EQ(gui.pinValueArrived(9), mp::ResultFail);
    EXPECT_EQ(gui.pinValueArrived(-1), mp::ResultFail);
    EXPECT_TRUE(gui.sent().empty());
}

TEST_F(GuiTest, OddPayloadsAreReadSafely)
{
    // Short, long and empty payloads for every pin type: no fault, and the
    // callbacks still count.
    const std::vector<std::vector<uint8_t>> payloads = {
        {}, {1}, {0, 1, 0, 0}, {1, 2, 3, 4, 5, 6, 7}};
    int arrivals = 0;
    for (int32_t pin : {Level, Flag, Label})
        for (const auto& p : payloads)
        {
            EXPECT_EQ(gui.deliver(pin, p), mp::ResultOk);
            ++arrivals;
        }
    EXPECT_EQ(asFloat(sentOn(Calls).back()), static_cast<float>(arrivals));
}

} // namespace gui
} // namespace
