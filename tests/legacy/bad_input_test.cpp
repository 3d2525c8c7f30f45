// Values a patch or a host should not send: non-finite and huge delays,
// runaway feedback, enumeration values outside their lists, events for pins
// that do not exist. The module must neither crash nor touch memory outside
// its buffers (this suite also runs under ASan/UBSan), and line 1 of a
// nonlinear model stays finite whatever happens.
#include "delay_network_fixture.h"

#include <cmath>
#include <limits>

namespace
{
namespace bad_input
{

using namespace dn;

constexpr int32_t kBlock = 64;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Every line fed, every line feeding back hard, separate outputs.
Controls runaway(float delay, float gain)
{
    Controls c;
    for (int j = 0; j < 4; ++j)
    {
        c.feed[j] = 1.0f;
        c.send[j] = 1.0f;
        c.delay[j] = delay;
        for (int i = 0; i < 4; ++i)
            c.feedback[i][j] = gain;
    }
    return c;
}

struct DelayCase
{
    float pin;
    int16_t accuracy;
    bool streaming;
};

TEST_F(DelayNetworkTest, NonFiniteNegativeAndHugeDelaysStayInsideTheBuffer)
{
    for (const float pin : {kNaN, kInf, -kInf, -0.35f, -1e6f, 1e30f, -1e30f, 3e8f})
        for (const auto& mode :
             {DelayCase{pin, 0, false}, DelayCase{pin, 1, false}, DelayCase{pin, 2, true}})
            for (const int16_t model : {0, 7})
            {
                SCOPED_TRACE(testing::Message() << "delay " << pin << " accuracy " << mode.accuracy
                                                << " model " << model);
                Patch s;
                s.separate = true;
                s.accuracy = mode.accuracy;
                s.model = model;
                s.maxDelay = 11;
                s.controls = runaway(pin, 0.3f);
                create(s);
                if (mode.streaming)
                    module->streamStart(0, delayPin(0));
                std::vector<float> noise(4 * kBlock);
                for (size_t i = 0; i < noise.size(); ++i)
                    noise[i] = std::sin(0.1f * static_cast<float>(i));
                const auto line1 = runThrough(noise);
                if (model != 0)
                {
                    EXPECT_TRUE(allFinite(line1));
                }
            }
}

// Gains far above 1 let the linear lines grow without bound, as they always
// have; the limiter still holds line 1 of a nonlinear model.
TEST_F(DelayNetworkTest, RunawayFeedbackLeavesLineOneFiniteUnderANonlinearModel)
{
    Patch s;
    s.separate = true;
    s.model = 7;
    s.controls = runaway(0.1f, 50.0f);
    create(s);
    std::vector<float> out1, out2;
    for (int b = 0; b < 40; ++b)
    {
        fill(kInput, 0.5f);
        run(kBlock);
        out1.insert(out1.end(), module->buffer(outPin(0)), module->buffer(outPin(0)) + kBlock);
        out2.insert(out2.end(), module->buffer(outPin(1)), module->buffer(outPin(1)) + kBlock);
    }
    EXPECT_TRUE(allFinite(out1));
    EXPECT_TRUE(std::all_of(out1.begin(), out1.end(), [](float v) { return std::abs(v) <= 1.0f; }));
    EXPECT_FALSE(allFinite(out2));
}

TEST_F(DelayNetworkTest, SettingsOutsideTheirListsChangeNothing)
{
    Patch s;
    s.controls = singleLine(0.0f); // a delay of 0: the buffer length shows
    create(s);
    run(kBlock);
    const se::ProcessEntry before = module->record()->process;
    module->clearSent();
    for (const auto& [pin, value] :
         {std::pair{kAccuracy, 3}, std::pair{kAccuracy, -1}, std::pair{kModel, 10},
          std::pair{kModel, -2}, std::pair{kTimeMode, 3}, std::pair{kMaxDelay, 12},
          std::pair{kMaxDelay, -1}, std::pair{kMaxDelay, 32767}})
        module->setValue(0, pin, value);
    const auto out = runThrough(impulse(8192 + kBlock));
    EXPECT_EQ(module->record()->process, before);
    EXPECT_EQ(count(qv::SentItem::Kind::RoutineChange), 0u);
    // Still 8192 frames, still "Samples" (a delay pin of 0.0 gives 0 in any
    // mode, so the length would not change with the factor either).
    EXPECT_EQ(firstNonZero(out), 8192);
}

TEST_F(DelayNetworkTest, TimeModeOutsideItsListKeepsTheFactor)
{
    Patch s;
    s.controls = singleLine(1.0f); // 10 samples
    create(s);
    module->setValue(0, kTimeMode, 9);
    EXPECT_EQ(firstNonZero(runThrough(impulse(kBlock))), 10);
}

TEST_F(DelayNetworkTest, EventsForPinsThatDoNotExistAreIgnored)
{
    Patch s;
    s.controls = singleLine(0.1f);
    create(s);
    run(kBlock);
    // Pin fields past every pin, negative, and (where the field is 64-bit)
    // one whose low 32 bits name a real pin.
    const se::SeInt wide = sizeof(se::SeInt) > 4 ? se::SeInt(uint64_t{1} << 40 | 1) : 4096;
    for (se::SeInt pin : {se::SeInt{44}, se::SeInt{-1}, wide})
        module->rawEvent(3, se::EventPinStatus, se::PinStreaming, 0, pin);
    module->rawEvent(4, 77, 1, 1, 0); // an unknown event type
    module->rawEvent(5, se::EventValue, 1, 2, 0);
    module->rawEvent(6, se::EventCall, 0, 0, 0); // no function
    const auto out = runThrough(std::vector<float>(kBlock, 0.5f));
    EXPECT_EQ(out[10], 0.5f);
    module->process(0);
    EXPECT_EQ(module->allocationsInLastProcess(), 0u);
}

TEST_F(DelayNetworkTest, AProcessCallOfNoSamplesDoesNothing)
{
    // A pending one-time capture stays pending through a call of 0 samples,
    // even one placed at the end of the buffers, and is made by the next call.
    Patch s;
    s.controls = singleLine(0.1f);
    create(s);
    run(kBlock);
    fill(feedPin(0), 0.5f);
    se::HostEvent status{};
    status.type = se::EventPinStatus;
    status.intValue = se::PinChanged;
    status.pointerOrPin = feedPin(0);
    se::HostModuleRecord* record = module->record();
    record->event(record->object, &status);
    record->process(record->object, kBlock, 0);
    const auto out = runThrough(impulse(kBlock));
    EXPECT_EQ(out[1], 0.5f); // one sample of delay, fed at the new level
}

} // namespace bad_input
} // namespace
