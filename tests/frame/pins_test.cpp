// Pins: raw values, output assignment, stream states and per-event flags.
#include "probe_fixture.h"

#include <cmath>

using namespace mp;
using qv::SentItem;
using qvtest::reports;
using qvtest::sentOf;

namespace
{

class PinsTest : public qvtest::ProbeTest
{
protected:
    // Reports tagged H, in the order they were logged; the width tests below process one event and
    // expect exactly one of them.
    std::vector<qvtest::Report> handlerReports() const { return reportsOf("H"); }
};

// One width case: the raw bytes sent to BoolIn, the byte the handler reports as stored in field 5,
// and the bool that BoolOut must then send.
struct BoolCase
{
    std::vector<uint8_t> payload;
    int32_t storedByte;
    bool reads;
};

TEST_F(PinsTest, BoolPayloadsByWidth)
{
    // Each true case is followed by a false one, so BoolOut changes on every event. In the last
    // case the second byte 0x05 does not count, so it reads false.
    const BoolCase cases[] = {
        {{0x00, 0x01, 0x00, 0x00}, 1, true}, // 4 bytes: a 32-bit integer
        {{0x00, 0x00, 0x00, 0x00}, 0, false},
        {{0x01}, 1, true},
        {{0x00}, 0, false},
        {{0x02}, 2, true},        // kept as is
        {{0x00, 0x05}, 0, false}, // other sizes: the first byte only
    };
    // The event time advances by 7 within the 64-sample block: 0, 7, 14, 21, 28, 35. This shows
    // that reading does not depend on where in the block the event lands.
    int32_t time = 0;
    for (const auto& c : cases)
    {
        // Clearing here leaves only this case's item for sentOf to find.
        module.clearSent();
        module.pinUpdate(time, probe::BoolIn, c.payload.data(),
                         static_cast<int32_t>(c.payload.size()));
        module.process(64);
        const auto h = handlerReports();
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].fields[5], c.storedByte) << "payload size " << c.payload.size();
        // The module copies the value to its output: that shows how it reads.
        // The cases alternate, so every one is a change and is sent.
        const auto sent = sentOf(module, SentItem::Kind::Value, probe::BoolOut);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].asBool(), c.reads);
        // Whatever the input width, the output carries one byte holding 0 or 1.
        EXPECT_EQ(sent[0].data, std::vector<uint8_t>{static_cast<uint8_t>(c.reads)});
        time = (time + 7) % 64;
    }
}

TEST_F(PinsTest, TextKeepsWholeCodeUnitsOnly)
{
    // Three whole two-byte code units plus one stray byte; the handler keeps only the 6 bytes that
    // form whole units.
    const uint8_t sevenBytes[7] = {'a', 0, 'b', 0, 'c', 0, 'd'};
    module.pinUpdate(0, probe::TextIn, sevenBytes, 7);
    module.process(64);
    const auto h = handlerReports();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].fields[2], 6); // rawSize
    EXPECT_EQ(h[0].fields[6], 3); // code units
    const auto sent = sentOf(module, SentItem::Kind::Value, probe::TextOut);
    ASSERT_EQ(sent.size(), 1u);
    // 3 code units of 2 bytes each.
    EXPECT_EQ(sent[0].data.size(), 6u);
    EXPECT_EQ(sent[0].asText(), u"abc");
}

TEST_F(PinsTest, LongTextAndNonAsciiSurviveTheRoundTrip)
{
    // The ü and ß are outside ASCII, and the emoji lies beyond 16 bits, so it takes two code
    // units. The length makes the payload larger than a few bytes.
    const std::u16string text = u"Grüße aus der Hülle, \U0001F3B9 und noch etwas mehr Text";
    module.setText(5, probe::TextIn, text);
    module.process(64);
    const auto sent = sentOf(module, SentItem::Kind::Value, probe::TextOut);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].asText(), text);
    // The output is sent at the input event's own time, not at the block start.
    EXPECT_EQ(sent[0].time, 5);
}

TEST_F(PinsTest, IntAndFloatCopyAtMostTheirWidth)
{
    // Only the first four bytes fit an int, so the 0xFF bytes are dropped: the handler reports
    // size 4 and value 42.
    const uint8_t wide[8] = {0x2A, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    module.pinUpdate(0, probe::IntIn, wide, 8);
    module.process(64);
    const auto h = handlerReports();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].fields[2], 4);
    EXPECT_EQ(h[0].fields[3], 42);
}

TEST_F(PinsTest, OutputAssignmentSendsOnlyChangesAtTheGroupTime)
{
    module.setFloat(17, probe::FloatIn, 2.5f);
    module.process(64);
    module.setFloat(30, probe::FloatIn, 2.5f); // equal: nothing
    module.process(64);
    auto sent = sentOf(module, SentItem::Kind::Value, probe::FloatOut);
    ASSERT_EQ(sent.size(), 1u);
    // The one send carries the time of the first event, 17.
    EXPECT_EQ(sent[0].time, 17);
    EXPECT_EQ(sent[0].asFloat(), 2.5f);

    // A NaN never equals anything, itself included.
    module.clearSent();
    module.setFloat(1, probe::FloatIn, std::nanf(""));
    module.process(64);
    module.setFloat(2, probe::FloatIn, std::nanf(""));
    module.process(64);
    sent = sentOf(module, SentItem::Kind::Value, probe::FloatOut);
    // Both NaN assignments count as changes because the equality test fails even for the same NaN.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::isnan(sent[1].asFloat()));
    EXPECT_EQ(sent[1].time, 2);
}

TEST_F(PinsTest, StoppingTwiceTellsTheHostTwiceButCountsOnce)
{
    // Input A starts first, so the stop below is a real change; clearing drops what the start
    // block sent.
    module.streamStart(0, probe::InA);
    module.process(64);
    module.clearSent();
    module.streamStop(0, probe::InA);
    module.setInt(0, probe::IntIn, probe::CommandStopTwice);
    module.process(64);

    // Out reports false twice, while the A reports count only one input stop and one output stop.
    const auto streaming = sentOf(module, SentItem::Kind::Streaming, probe::Out);
    ASSERT_EQ(streaming.size(), 2u);
    EXPECT_FALSE(streaming[0].streaming);
    EXPECT_FALSE(streaming[1].streaming);
    // Input A stops, then the output stops once.
    EXPECT_EQ(reports(module, probe::Report, "A").size(), 2u);
    EXPECT_EQ(sentOf(module, SentItem::Kind::BlockSizeQuery).size(), 2u);
}

TEST_F(PinsTest, StartMakesEveryOutputSendItsState)
{
    // The start group at time 3 makes each output send its state at that time.
    module.start(3);
    module.process(64);
    for (int32_t pin : {probe::Out, probe::Out2})
    {
        const auto s = sentOf(module, SentItem::Kind::Streaming, pin);
        ASSERT_EQ(s.size(), 1u) << pin;
        EXPECT_TRUE(s[0].streaming);
        EXPECT_EQ(s[0].time, 3);
    }
    // Control outputs send their values unconditionally, equal or not.
    for (int32_t pin : {probe::IntOut, probe::FloatOut, probe::BoolOut, probe::TextOut})
        EXPECT_EQ(sentOf(module, SentItem::Kind::Value, pin).size(), 1u) << pin;
    // An output that was never assigned sends its default: 0 for the int, no bytes for the text.
    EXPECT_EQ(sentOf(module, SentItem::Kind::Value, probe::IntOut)[0].asInt(), 0);
    EXPECT_EQ(sentOf(module, SentItem::Kind::Value, probe::TextOut)[0].data.size(), 0u);
    // Inputs send nothing and nothing ran onPinsChanged.
    EXPECT_TRUE(reports(module, probe::Report, "C").empty());
}

TEST_F(PinsTest, UpdateFlagsHoldOnlyWhileTheGroupIsHandled)
{
    module.setInt(8, probe::IntIn, 4);
    module.process(64);
    const auto r = reports(module, probe::Report, "HCR");
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0].tag, 'H');
    // Field 1 of H and field 0 of C show the update flag set while the group is handled. Field 2
    // of each R piece shows it cleared outside the group.
    EXPECT_EQ(r[0].fields[1], 1); // wasUpdated in the handler
    EXPECT_EQ(r[1].tag, 'C');
    EXPECT_EQ(r[1].fields[0], 1); // and in onPinsChanged
    for (const auto& piece : reports(module, probe::Report, "R"))
        EXPECT_EQ(piece.fields[2], 0); // never in a routine
}

TEST_F(PinsTest, StreamChangedIsTrueUntilTheFirstStreamEventThenOnlyDuringOne)
{
    module.setInt(0, probe::IntIn, 9);
    module.process(64);
    module.streamStart(0, probe::InA);
    module.process(64);
    module.setInt(0, probe::IntIn, 10);
    module.process(64);
    const auto c = reports(module, probe::Report, "C");
    ASSERT_EQ(c.size(), 3u);
    // Field 1 is the stream-changed flag. It is set before any stream event, set in the block of
    // A's start, and clear at the third update.
    EXPECT_EQ(c[0].fields[1], 1); // never had a stream event yet
    EXPECT_EQ(c[1].fields[1], 1); // its stream event's group
    EXPECT_EQ(c[2].fields[1], 0);
    EXPECT_EQ(c[2].fields[2], 1); // B has still had none
}

} // namespace
