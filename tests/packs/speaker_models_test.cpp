// The 24 cabinets through their pack.
#include "noise.h"
#include "pack_fixture.h"

#include <cmath>
#include <random>

namespace
{

struct CabinetProperties
{
    const char16_t* id;
    int taps;
    std::vector<int> omitted;
    int peakDelay;
    double peakValue;
    double sum;
};

const CabinetProperties kCabinets[] = {
    {u"SE QVCFB44", 130, {4}, 10, 0.999939, -0.311808},
    {u"SE QVCFB48", 142, {0}, 11, 0.983459, -0.339029},
    {u"SE QVCFB88", 262, {}, 19, 1.0, -0.639304},
    {u"SE QVCFB96", 286, {}, 21, 1.0, -0.701435},
    {u"SE QVCFV44", 130, {3}, 9, -0.999939, 0.20203},
    {u"SE QVCFV48", 142, {42}, 10, -1.000031, 0.260691},
    {u"SE QVCFV88", 262, {}, 19, -1.000031, 0.422706},
    {u"SE QVCFV96", 286, {}, 20, -1.000031, 0.484913},
    {u"SE QVCM144", 130, {9}, 5, 0.966033, -1.516834},
    {u"SE QVCM148", 142, {127}, 6, 0.948607, -1.650781},
    {u"SE QVCM188", 262, {}, 10, 0.964934, -3.032136},
    {u"SE QVCM196", 286, {}, 11, 0.966674, -3.300547},
    {u"SE QVCMC44", 130, {1}, 11, -0.999878, 0.687308},
    {u"SE QVCMC48", 142, {110}, 12, -0.998474, 0.744407},
    {u"SE QVCMC88", 262, {}, 22, -0.999908, 1.363935},
    {u"SE QVCMC96", 286, {}, 24, -0.998474, 1.483487},
    {u"SE QVCMJ44", 129, {0, 126}, 12, -0.999939, 0.585344},
    {u"SE QVCMJ48", 142, {2}, 13, -0.99234, 0.637205},
    {u"SE QVCMJ88", 261, {252}, 25, -1.000031, 1.196652},
    {u"SE QVCMJ96", 286, {}, 27, -1.000031, 1.303075},
    {u"SE QVCMV44", 130, {124}, 6, 0.966002, -2.265757},
    {u"SE QVCMV48", 142, {62}, 6, 0.957915, -2.461014},
    {u"SE QVCMV88", 262, {}, 12, 0.966002, -4.501633},
    {u"SE QVCMV96", 286, {}, 13, 0.967864, -4.868285},
};

// Delay range by the identifier's rate code.
std::pair<int, int> delayRange(const std::u16string& id)
{
    // The rate code is the identifier's last two characters. A suffix other than 44, 48 or 88 gets
    // the 96 range. An identifier shorter than two characters makes substr throw.
    const std::u16string rate = id.substr(id.size() - 2);
    if (rate == u"44")
        return {0, 130};
    if (rate == u"48")
        return {0, 142};
    if (rate == u"88")
        return {1, 262};
    return {1, 286};
}

class CabinetTest : public qvtest::ModuleTest
{
protected:
    // Resetting first discards the previous instance, so each call starts from a fresh filter
    // state. Pins 0 and 1 are the input and output buffers that run uses.
    void make(const std::u16string& id, int32_t blockSize = 64)
    {
        qv::HostOptions options;
        options.blockSize = blockSize;
        module.reset();
        create("SpeakerModels", id, {0, 1}, options);
    }

    // Runs input through in blocks of the given sizes (cycled).
    std::vector<float> run(const std::vector<float>& input, std::vector<int32_t> blocks = {64})
    {
        // Every run starts streaming on pin 0 at time 0, so a test calls make before run. Without
        // make, run keeps the module's current state.
        module->streamStart(0, 0);
        std::vector<float> out;
        size_t next = 0;
        for (size_t done = 0; done < input.size();)
        {
            // Block sizes cycle through the list, and the last block is cut to what remains. For
            // example, 448 samples with {64} make 7 full blocks.
            const int32_t n = static_cast<int32_t>(
                std::min<size_t>(blocks[next++ % blocks.size()], input.size() - done));
            std::copy(input.begin() + done, input.begin() + done + n, module->buffer(0));
            module->process(n);
            out.insert(out.end(), module->buffer(1), module->buffer(1) + n);
            done += n;
        }
        return out;
    }
};

TEST_F(CabinetTest, EveryImpulseResponseHasItsProperties)
{
    for (const auto& c : kCabinets)
    {
        SCOPED_TRACE(qv::toUtf8(c.id));
        make(c.id);
        // At 448 samples the impulse is longer than the widest range (1..286). The samples past
        // the last delay are then checked to be exactly zero.
        std::vector<float> impulse(448, 0.0f);
        impulse[0] = 1.0f;
        const auto h = run(impulse);
        const auto [first, last] = delayRange(c.id);
        int taps = 0;
        double sum = 0.0;
        // The search starts at the range's first delay, and a strict comparison keeps the earliest
        // delay on equal magnitudes. peakDelay must name that earliest one.
        int largest = first;
        for (int d = 0; d < static_cast<int>(h.size()); ++d)
        {
            // A non-zero sample here stops this cabinet at once, before the tap count could
            // mislead.
            if (d < first || d > last)
            {
                ASSERT_EQ(h[d], 0.0f) << "delay " << d << " is outside the table";
                continue;
            }
            const bool omitted =
                std::find(c.omitted.begin(), c.omitted.end(), d) != c.omitted.end();
            if (omitted)
                EXPECT_EQ(h[d], 0.0f) << "omitted delay " << d;
            else
                EXPECT_NE(h[d], 0.0f) << "delay " << d;
            // Omitted delays are zero, so they add nothing here. For a 44 cabinet the 131 delays
            // 0..130 minus one omitted give 130 taps.
            taps += h[d] != 0.0f;
            sum += h[d];
            if (std::fabs(h[d]) > std::fabs(h[largest]))
                largest = d;
        }
        EXPECT_EQ(taps, c.taps);
        EXPECT_EQ(largest, c.peakDelay);
        // Reading the value at the table's own delay keeps this check separate from the argmax
        // check above. A wrong peak delay then shows up as a separate failure.
        EXPECT_NEAR(h[c.peakDelay], c.peakValue, 5e-7);
        EXPECT_NEAR(sum, c.sum, 5e-7);
    }
}

TEST_F(CabinetTest, TheTwoPrintedRowsAreExact)
{
    const struct
    {
        const char16_t* id;
        int first;
        std::vector<double> row;
    } rows[] = {
        {u"SE QVCMV44",
         0,
         {-0.010254, 0.005493, 0.055513, 0.218726, 0.531602, 0.865658, 0.966002, 0.760643, 0.414167,
          0.108615, -0.153203, -0.353252, -0.382824, -0.320627, -0.236488, -0.161596}},
        {u"SE QVCFB96",
         1,
         {0.004547, 0.026704, 0.06415, 0.100375, 0.107761, 0.059847, -0.053682, -0.216651, -0.38496,
          -0.498642, -0.508438, -0.403088, -0.217719, -0.01178, 0.170232, 0.324473}},
    };
    for (const auto& r : rows)
    {
        make(r.id);
        // Each row's entry at the peak must agree with the property table. For example, QVCMV44
        // from delay 0 has 0.966002 at index 6, its peakDelay and peakValue.
        std::vector<float> impulse(320, 0.0f);
        impulse[0] = 1.0f;
        const auto h = run(impulse);
        for (size_t k = 0; k < r.row.size(); ++k)
            EXPECT_NEAR(h[r.first + k], r.row[k], 5e-7)
                << qv::toUtf8(r.id) << " delay " << r.first + k;
    }
}

TEST_F(CabinetTest, AConstantSettlesToTheSum)
{
    // Entries 20 and 3 are QVCMV44 and QVCFB96. A constant of 1 that runs longer than the response
    // leaves every tap inside the convolution, so the last output equals the tap sum.
    for (const auto& c : {kCabinets[20], kCabinets[3]})
    {
        make(c.id);
        const auto out = run(std::vector<float>(1024, 1.0f));
        EXPECT_NEAR(out.back(), c.sum, 2e-5) << qv::toUtf8(c.id);
    }
}

TEST_F(CabinetTest, WhereTheHostCutsTheBlocksChangesNoSample)
{
    const std::vector<float> input = qvtest::noise(2000, 5, 1.0f);
    for (const auto& c : kCabinets)
    {
        make(c.id);
        const auto whole = run(input);
        make(c.id);
        // Equality is exact, so cyclic odd sizes and one-sample blocks must reproduce each sample
        // bit for bit. A fresh make before each run keeps state from leaking between partitions.
        EXPECT_EQ(run(input, {1, 3, 7, 2, 64, 5, 13}), whole) << qv::toUtf8(c.id);
        make(c.id);
        EXPECT_EQ(run(input, {1}), whole) << qv::toUtf8(c.id);
    }
}

TEST_F(CabinetTest, AStillInputStopsTheOutputAtOnceAndSleepsAfterOneBlock)
{
    make(u"SE QVCMJ96");
    run(std::vector<float>(256, 0.25f));
    module->clearSent();
    // The stop is stamped at sample 10 of the next block. The module must forward that timestamp
    // on its output's Streaming item, and it asks to sleep only after a further block.
    module->streamStop(10, 0);
    module->process(64);
    EXPECT_EQ(streamStates(1), std::vector<bool>{false});
    EXPECT_EQ(qvtest::sentOf(*module, qv::SentItem::Kind::Streaming, 1)[0].time, 10);
    EXPECT_EQ(sleepRequests(), 0u);
    module->process(64);
    EXPECT_EQ(sleepRequests(), 1u);
}

} // namespace
