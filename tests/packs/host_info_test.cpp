// QVSAMPLERATE through its pack.
#include "pack_fixture.h"

namespace
{

// Pin indices handed to create(). Rate is the audio output read back through buffer(), and Sync is
// the stream whose start or stop drives it.
constexpr int32_t Sync = 0;
constexpr int32_t Rate = 1;
// A negative sentinel that no rate output here equals, so finding it after a block shows the block
// wrote nothing.
constexpr float Untouched = -7.0f;

class SampleRateTest : public qvtest::ModuleTest
{
protected:
    void SetUp() override { create("HostInfo", u"QVSAMPLERATE", {Sync, Rate}); }
    const float* rate() { return module->buffer(Rate); }
};

TEST_F(SampleRateTest, StillSyncWritesOneBlockOfTheRateThenSleeps)
{
    fill(Rate, Untouched);
    // A stopped Sync means a settled input: one block of the rate is written, Rate is declared not
    // streaming, and the module asks to sleep.
    module->streamStop(0, Sync);
    module->process(64);
    EXPECT_EQ(streamStates(Rate), std::vector<bool>{false});
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(rate()[i], 4800.0f) << i;
    EXPECT_EQ(sleepRequests(), 1u);
    // Asleep: a further block writes nothing.
    fill(Rate, Untouched);
    module->process(64);
    EXPECT_EQ(rate()[0], Untouched);
}

TEST_F(SampleRateTest, StreamingSyncKeepsWritingAndNeverSleeps)
{
    module->streamStart(0, Sync);
    for (int block = 0; block < 4; ++block)
    {
        fill(Rate, Untouched);
        module->process(64);
        EXPECT_EQ(rate()[63], 4800.0f);
    }
    EXPECT_EQ(streamStates(Rate), std::vector<bool>{true});
    EXPECT_EQ(sleepRequests(), 0u);
}

TEST_F(SampleRateTest, ARateChangeShowsInTheNextPieceWithoutAnEvent)
{
    module->streamStart(0, Sync);
    module->process(64);
    // The output is one tenth of the current sample rate and is read afresh each block: 44100
    // gives 4410 and 96000 gives 9600.
    module->setSampleRate(44100.0f);
    module->process(64);
    EXPECT_EQ(rate()[0], 4410.0f);
    module->setSampleRate(96000.0f);
    module->process(64);
    EXPECT_EQ(rate()[0], 9600.0f);
}

TEST_F(SampleRateTest, StartAloneDeclaresTheOutputButWritesNothing)
{
    fill(Rate, Untouched);
    // Starting declares Rate as streaming, but without a change on the Sync stream the block
    // leaves the buffer untouched.
    module->start(0);
    module->process(64);
    EXPECT_EQ(streamStates(Rate), std::vector<bool>{true});
    EXPECT_EQ(rate()[10], Untouched);
}

} // namespace
