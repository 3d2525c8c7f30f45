// PanelControls (QVPANELSW12, GUI only) and TextBridge (QVDSPTEXTTOGUITEXT,
// both sides) through their packs.
#include "hosted_gui.h"
#include "pack_fixture.h"
#include "value_bytes.h"

#include <cmath>
#include <cstring>

namespace
{

using Bytes = std::vector<uint8_t>;

// Checks a GUI-only panel switch and a text bridge through their packs. A HostedGui built from a
// loaded pack takes pin values through deliver, transferPinValue or pinValueArrived, and what it
// sends back is read from gui.sent(). textBytes turns UTF-16 text into the raw payload text pins
// carry, two bytes per code unit and empty for empty text. The switch fixture maps switch k to pin
// 2(k-1) for its choice input and the next pin for its Active output, and sent() turns outgoing
// items back into (k, on) pairs. The text bridge runs once as a DSP module forwarding changed text
// and once as a GUI relay between its pins.
Bytes textBytes(const std::u16string& text)
{
    Bytes b(text.size() * 2);
    if (!b.empty())
        std::memcpy(b.data(), text.data(), b.size());
    return b;
}

class PanelSwitchTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(gui.ok()); }

    // Switch 3 has choice pin 4 and Active pin 5.
    static int32_t choice(int k) { return 2 * (k - 1); }
    static int32_t active(int k) { return 2 * (k - 1) + 1; }

    // (Active k, value) in the order they were sent.
    std::vector<std::pair<int, bool>> sent() const
    {
        std::vector<std::pair<int, bool>> out;
        for (const auto& s : gui.sent())
        {
            EXPECT_EQ(s.pin % 2, 1) << "only Active pins send";
            EXPECT_EQ(s.data.size(), 1u);
            // Integer division undoes active(): pin 5 gives 5 / 2 + 1 = 3.
            out.emplace_back(s.pin / 2 + 1, s.data[0] != 0);
        }
        return out;
    }

    // pack is declared before gui, so it is built first and destroyed last, outliving the gui made
    // from it.
    std::unique_ptr<qv::Pack> pack = qvtest::loadPlugin("PanelControls");
    qv::HostedGui gui{*pack, u"QVPANELSW12"};
};

TEST_F(PanelSwitchTest, OneInputAtOneSelectsItsOutputAlone)
{
    EXPECT_EQ(gui.deliver(choice(3), qv::bytesOf(1.0f)), mp::ResultOk);
    EXPECT_EQ(sent(), (std::vector<std::pair<int, bool>>{{3, true}}));
    gui.clearSent();
    // Setting switch 3 back to 0 sends nothing by itself; the next delivery turns output 3 off and
    // then output 5 on.
    gui.transferPinValue(choice(3), qv::bytesOf(0.0f));
    gui.deliver(choice(5), qv::bytesOf(1.0f));
    EXPECT_EQ(sent(), (std::vector<std::pair<int, bool>>{{3, false}, {5, true}}));
    gui.clearSent();
    gui.pinValueArrived(choice(5)); // already matching: nothing
    EXPECT_TRUE(sent().empty());
}

TEST_F(PanelSwitchTest, SeveralInputsAtOneAreAppliedInTurnAndOtherValuesSelectNothing)
{
    // With inputs 2 and 7 both at 1, the delivery turns output 2 on and off and leaves 7 on, the
    // last one applied.
    gui.transferPinValue(choice(2), qv::bytesOf(1.0f));
    gui.deliver(choice(7), qv::bytesOf(1.0f));
    EXPECT_EQ(sent(), (std::vector<std::pair<int, bool>>{{2, true}, {2, false}, {7, true}}));
    gui.clearSent();
    // Only exactly 1.0 selects; values just below or above it, even the next float up, select
    // nothing and leave the outputs as they were.
    for (float v : {0.5f, 0.999f, 2.0f, std::nextafter(1.0f, 2.0f)})
    {
        gui.transferPinValue(choice(2), qv::bytesOf(0.0f));
        gui.transferPinValue(choice(7), qv::bytesOf(0.0f));
        gui.deliver(choice(1), qv::bytesOf(v));
    }
    EXPECT_TRUE(sent().empty());                             // the outputs stay as they were
    EXPECT_EQ(gui.pinValueArrived(active(1)), mp::ResultOk); // an output's callback does nothing
    EXPECT_TRUE(sent().empty());
}

// The switch exists only on the GUI side: asking for a DSP object gives ResultNoSupport, and a gui
// built without a host fails to create.
TEST(PanelSwitchCreation, HasNoDspSideAndNeedsAGuiHost)
{
    auto pack = qvtest::loadPlugin("PanelControls");
    void* object = nullptr;
    EXPECT_EQ(pack->factory()->createModuleObject(u"QVPANELSW12", 0, nullptr, &object),
              mp::ResultNoSupport);
    qv::HostedGui noHost(*pack, u"QVPANELSW12", false);
    EXPECT_EQ(noHost.createResult(), mp::ResultFail);
}

class TextBridgeTest : public qvtest::ModuleTest
{
protected:
    void SetUp() override { create("TextBridge", u"QVDSPTEXTTOGUITEXT", {}); }
};

// Text set on pin 2 at sample 7 is sent on pin 0 at that sample. The same text again, or text on
// pin 1, sends nothing. Five raw bytes keep only the two whole UTF-16 units, so "xy" is sent.
TEST_F(TextBridgeTest, DspSideCopiesChangedTextOnly)
{
    module->setText(7, 2, u"abc");
    module->process(64);
    auto out = qvtest::sentOf(*module, qv::SentItem::Kind::Value, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, textBytes(u"abc"));
    EXPECT_EQ(out[0].time, 7);
    module->clearSent();
    module->setText(0, 2, u"abc"); // the same again
    module->setText(0, 1, u"aux"); // read by nothing
    module->process(64);
    EXPECT_TRUE(qvtest::sentOf(*module, qv::SentItem::Kind::Value).empty());
    const uint8_t fiveBytes[5] = {'x', 0, 'y', 0, 'z'};
    module->pinUpdate(0, 2, fiveBytes, 5);
    module->process(64);
    out = qvtest::sentOf(*module, qv::SentItem::Kind::Value, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, textBytes(u"xy"));
    EXPECT_GE(sleepRequests(), 1u); // it selects no routine and sleeps
}

// Starting sends the current text once, which is empty before any is set.
TEST_F(TextBridgeTest, StartSendsTheEmptyText)
{
    module->start(0);
    module->process(64);
    const auto out = qvtest::sentOf(*module, qv::SentItem::Kind::Value, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].data.empty());
}

// Text delivered on pin 0 is sent to pin 2; when pin 2's value comes back it is sent to pin 1. A
// repeated unchanged source sends nothing.
TEST(TextBridgeGui, SourceGoesToTheRelayAndTheRelayToTheTarget)
{
    auto pack = qvtest::loadPlugin("TextBridge");
    qv::HostedGui gui(*pack, u"QVDSPTEXTTOGUITEXT");
    ASSERT_TRUE(gui.ok());
    EXPECT_EQ(gui.deliver(0, textBytes(u"hello")), mp::ResultOk);
    ASSERT_EQ(gui.sent().size(), 1u);
    EXPECT_EQ(gui.sent()[0].pin, 2);
    EXPECT_EQ(gui.sent()[0].data, textBytes(u"hello"));
    gui.clearSent();
    gui.pinValueArrived(1); // the target's callback does nothing
    EXPECT_TRUE(gui.sent().empty());
    gui.deliver(2, textBytes(u"hello")); // the host hands the relay value back
    ASSERT_EQ(gui.sent().size(), 1u);
    EXPECT_EQ(gui.sent()[0].pin, 1);
    gui.clearSent();
    gui.deliver(0, textBytes(u"hello")); // unchanged: nothing sent
    EXPECT_TRUE(gui.sent().empty());
}

} // namespace
