// The host layer itself: its host interface, event lists, shared tables and
// the allocation counter.
#include "alloc_counter.h"
#include "probe_module.h"
#include "probe_reports.h"

using namespace mp;
using qv::SentItem;
using qvtest::reports;
using qvtest::sentOf;

namespace
{

class HostLayerTest : public ::testing::Test
{
protected:
    // Returns a borrowed pointer: the extra reference taken by queryInterface is released at once,
    // so the pointer stays valid only while the HostedModule holds its own reference.
    IMpDspHost* dspHost(qv::HostedModule& m)
    {
        void* p = nullptr;
        m.hostUnknown()->queryInterface(IID_IMpDspHost, &p);
        auto* host = static_cast<IMpDspHost*>(p);
        host->release();
        return host;
    }

    std::unique_ptr<qv::Pack> pack = qvtest::loadPack(qvtest::probePackPath("Probe"));
    qv::SharedTables tables;
};

TEST_F(HostLayerTest, SharedTablesAreOnePerNameAndRateAndNewOnlyOnce)
{
    qv::HostedModule a(*pack, u"PROBE", tables);
    qv::HostedModule b(*pack, u"PROBE", tables);
    void* t1 = nullptr;
    void* t2 = nullptr;
    void* t3 = nullptr;
    void* t4 = nullptr;
    // Seeded with -1, so a written 0 can be told apart from no write at all.
    int32_t new1 = -1, new2 = -1, new3 = -1, new4 = -1;
    // Blocks are keyed by name and sample rate. The first request for a key creates the block and
    // reports it as new, and a later request for the same key returns that same block with a 0
    // flag.
    dspHost(a)->obtainSharedTable(u"X:Pitch", &t1, 48000.0f, 256, &new1);
    dspHost(b)->obtainSharedTable(u"X:Pitch", &t2, 48000.0f, 256, &new2);
    // The same name at a different rate is a separate block, so the flag reports it as new again.
    dspHost(b)->obtainSharedTable(u"X:Pitch", &t3, 44100.0f, 256, &new3);
    dspHost(a)->obtainSharedTable(u"X:Other", &t4, 48000.0f, 16, &new4);
    EXPECT_NE(new1, 0);
    EXPECT_EQ(new2, 0);
    EXPECT_NE(new3, 0);
    EXPECT_NE(new4, 0);
    EXPECT_EQ(t1, t2);
    EXPECT_NE(t1, t3);
    EXPECT_NE(t1, t4);
    const auto* bytes = static_cast<const uint8_t*>(t3);
    // A newly created block starts zero-filled across its whole requested size.
    EXPECT_TRUE(std::all_of(bytes, bytes + 256, [](uint8_t v) { return v == 0; }));

    // A block cannot grow under the instances that use it.
    void* bigger = reinterpret_cast<void*>(1);
    int32_t isNew = -1;
    // Asking for 512 bytes under a key that already holds 256 fails, writes nullptr and reports
    // the block as not new.
    EXPECT_EQ(dspHost(a)->obtainSharedTable(u"X:Pitch", &bigger, 48000.0f, 512, &isNew),
              ResultFail);
    EXPECT_EQ(bigger, nullptr);
    EXPECT_EQ(isNew, 0);
}

TEST_F(HostLayerTest, BlockSizeAndSampleRateArePerInstanceAndChangeBetweenBlocks)
{
    qv::HostOptions options;
    options.blockSize = 32;
    options.sampleRate = 44100.0f;
    qv::HostedModule a(*pack, u"PROBE", tables, options);
    // Instance b keeps the default settings, a block size of 64 at 48000 Hz, regardless of a's
    // options.
    qv::HostedModule b(*pack, u"PROBE", tables);
    int32_t size = 0;
    float rate = 0;
    dspHost(a)->queryBlockSize(&size);
    dspHost(a)->querySampleRate(&rate);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(rate, 44100.0f);
    dspHost(b)->queryBlockSize(&size);
    dspHost(b)->querySampleRate(&rate);
    EXPECT_EQ(size, 64);
    EXPECT_EQ(rate, 48000.0f);

    // The output is attached before the resize, so growing the block must reallocate the buffer
    // and attach it again.
    ASSERT_EQ(a.attachAudio(probe::Out), ResultOk);
    a.setBlockSize(256);
    a.setSampleRate(96000.0f);
    dspHost(a)->queryBlockSize(&size);
    dspHost(a)->querySampleRate(&rate);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(rate, 96000.0f);
    // Larger blocks got larger buffers, re-attached to the module.
    a.streamStart(0, probe::InA);
    a.process(256);
    // The probe's "R" report carries the frame count it processed in fields[1], which here is 256.
    EXPECT_EQ(reports(a, probe::Report, "R").back().fields[1], 256);
}

TEST_F(HostLayerTest, ReservedSlotsAnswerNoSupport)
{
    qv::HostedModule m(*pack, u"PROBE", tables);
    IMpDspHost* host = dspHost(m);
    EXPECT_EQ(host->reserved6(), ResultNoSupport);
    EXPECT_EQ(host->reserved15(), ResultNoSupport);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(host->queryInterface(IID_IMpGuiHost, &none), ResultNoSupport);
    EXPECT_EQ(none, nullptr);
}

TEST_F(HostLayerTest, EventsQueuedOutOfOrderArriveInTimeOrder)
{
    qv::HostedModule m(*pack, u"PROBE", tables);
    m.streamStart(0, probe::InA);
    m.process(64);
    m.clearSent();
    m.midi(40, probe::MidiIn, {0x90, 1, 1});
    m.midi(10, probe::MidiIn, {0x90, 2, 2});
    m.midi(40, probe::MidiIn, {0x90, 3, 3});
    m.process(64);
    const auto midi = reports(m, probe::Report, "M");
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ(midi[0].bytes[1], 2);
    EXPECT_EQ(midi[1].bytes[1], 1); // simultaneous ones keep their order
    EXPECT_EQ(midi[2].bytes[1], 3);
    // Event times are offsets within the block that follows; after one 64-frame block, an offset
    // of 40 is reported at absolute time 104.
    EXPECT_EQ(midi[1].time, 64 + 40);
}

TEST_F(HostLayerTest, ProcessAllocatesNothing)
{
    qv::HostedModule m(*pack, u"PROBE", tables);
    // Every audio pin is attached, so process touches every buffer.
    for (int32_t pin : {probe::InA, probe::InB, probe::Out, probe::Out2})
        ASSERT_EQ(m.attachAudio(pin), ResultOk);
    m.open();
    const std::vector<uint8_t> sysex(20, 0x42);
    // Each block delivers every event kind, alternating short and long text, and must still
    // allocate nothing during process.
    for (int block = 0; block < 8; ++block)
    {
        m.streamStart(block, probe::InA);
        m.setInt(block + 1, probe::IntIn, block);
        m.setFloat(block + 2, probe::FloatIn, 0.5f * block);
        m.setBool(block + 3, probe::BoolIn, block % 2 == 0);
        m.setText(block + 4, probe::TextIn,
                  block % 2 ? u"a rather long text value, well past SSO" : u"x");
        m.midi(block + 5, probe::MidiIn, sysex);
        m.start(block + 6);
        m.streamStop(block + 7, probe::InA);
        m.process(64);
        EXPECT_EQ(m.allocationsInLastProcess(), 0u) << "block " << block;
    }
    // The counter sees a module's own allocations: a text longer than a text
    // pin keeps room for makes it grow.
    m.setText(0, probe::TextIn, std::u16string(1000, u'x'));
    m.process(64);
    EXPECT_GT(m.allocationsInLastProcess(), 0u);
    // And allocations in this program.
    qv::alloc::beginCounting();
    // The volatile pointer keeps the new/delete pair from being optimised away, so exactly one
    // allocation is counted.
    void* volatile p = ::operator new(16);
    ::operator delete(p);
    EXPECT_EQ(qv::alloc::endCounting(), 1u);
}

TEST(AllocationCounter, LiveBlocksCountWhatIsNotYetDeleted)
{
    // liveBlocks counts blocks that have been allocated and not yet deleted, measured relative to
    // whatever was already live before the test.
    const long before = qv::alloc::liveBlocks();
    void* block = ::operator new(64);
    EXPECT_EQ(qv::alloc::liveBlocks(), before + 1);
    ::operator delete(block);
    EXPECT_EQ(qv::alloc::liveBlocks(), before);
}

} // namespace
