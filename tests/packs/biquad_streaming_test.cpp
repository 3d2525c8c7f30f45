// QVFILTERBIQUAD with streaming controls, through its pack: every sample's
// output must carry the bits of the one-set design of that sample's controls
// run through the sections, whichever controls stream, for every type,
// section count and block length (and calls split by events), and the
// processing allocates nothing.
#include "ToneShapers_pins.h"
#include "biquad_design.h"
#include "pack_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{

namespace pin = pins::QVFILTERBIQUAD;

using namespace tone_shapers;

constexpr double kRate = 48000.0;
constexpr size_t kLength = 700;

template <int Type> CoefficientSet<double> designOne(double hz, double q, double db)
{
    return designSection<Type>(hz, q, db, DesignRange{1e-7 * kRate, 0.5 * kRate, 1.0 / kRate});
}
using Design = CoefficientSet<double> (*)(double, double, double);
constexpr Design kDesigns[] = {&designOne<LowPass>,  &designOne<HighPass>, &designOne<BandPass>,
                               &designOne<Notch>,    &designOne<Peaking>,  &designOne<LowShelf>,
                               &designOne<HighShelf>};

// Pin values of one control: random in [low, high] with an edge value now
// and then, or one value throughout when it holds still.
std::vector<float> controlSignal(bool streams, float low, float high, float held,
                                 std::initializer_list<float> edges, std::mt19937& rng)
{
    std::vector<float> v(kLength, held);
    if (!streams)
        return v;
    std::uniform_real_distribution<float> value(low, high);
    auto edge = edges.begin();
    for (size_t i = 0; i < kLength; ++i)
    {
        v[i] = value(rng);
        if (i % 37 == 36)
        {
            v[i] = *edge;
            edge = std::next(edge) == edges.end() ? edges.begin() : std::next(edge);
        }
    }
    return v;
}

// The one-set design of each sample's controls through the sections, in
// transposed direct form II. At the end of each call (blocks of blockSize,
// split at sample 5 by the test's event) a call with an infinite or NaN
// output is silent from that sample on and every section restarts from
// rest; otherwise a section whose state left the float range does.
std::vector<float> expectedOutput(int type, int sections, int32_t blockSize,
                                  const std::vector<float>& in, const std::vector<float>& hz,
                                  const std::vector<float>& q, const std::vector<float>& db)
{
    std::vector<float> out;
    double s1[4] = {}, s2[4] = {};
    size_t callStart = 0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const auto c = kDesigns[type](10.0 * hz[i], 10.0 * q[i], 10.0 * db[i]);
        double x = in[i];
        for (int n = 0; n < sections; ++n)
        {
            const double y = c.b0 * x + s1[n];
            s1[n] = c.b1 * x + s2[n] - c.a1 * y;
            s2[n] = c.b2 * x - c.a2 * y;
            x = y;
        }
        out.push_back(static_cast<float>(x));
        const size_t block = static_cast<size_t>(blockSize);
        const size_t offset = i % block, length = std::min(block, in.size() - i + offset);
        if (offset + 1 != length && (length <= 5 || offset + 1 != 5))
            continue;
        const auto first = std::find_if(out.begin() + static_cast<ptrdiff_t>(callStart), out.end(),
                                        [](float y) { return !std::isfinite(y); });
        const bool silenced = first != out.end();
        std::fill(first, out.end(), 0.0f);
        for (int n = 0; n < sections; ++n)
            if (silenced || !(std::fabs(s1[n]) <= std::numeric_limits<float>::max() &&
                              std::fabs(s2[n]) <= std::numeric_limits<float>::max()))
                s1[n] = s2[n] = 0.0;
        callStart = i + 1;
    }
    return out;
}

class BiquadStreamingTest : public qvtest::ModuleTest
{
protected:
    // Runs the module over the signals in blocks of blockSize, with a
    // repeated Slope event at sample 5 of each block splitting its call.
    std::vector<float> run(int type, int sections, int32_t blockSize, int streams,
                           const std::vector<float>* signals)
    {
        qv::HostOptions options;
        options.sampleRate = static_cast<float>(kRate);
        options.blockSize = blockSize;
        create("ToneShapers", u"QVFILTERBIQUAD",
               {pin::Input, pin::Frequency, pin::Q, pin::Gain, pin::Output}, options);
        module->setInt(0, pin::FilterType, type);
        module->setInt(0, pin::Slope, sections - 1);
        module->streamStart(0, pin::Input);
        const int32_t controls[] = {pin::Frequency, pin::Q, pin::Gain};
        for (int k = 0; k < 3; ++k)
            (streams >> k & 1) ? module->streamStart(0, controls[k])
                               : module->streamStop(0, controls[k]);
        std::vector<float> out;
        allocations = 0;
        for (size_t done = 0; done < kLength; done += static_cast<size_t>(blockSize))
        {
            const auto n = static_cast<int32_t>(std::min<size_t>(blockSize, kLength - done));
            const int32_t pins[] = {pin::Input, pin::Frequency, pin::Q, pin::Gain};
            for (int k = 0; k < 4; ++k)
                std::copy_n(signals[k].begin() + static_cast<ptrdiff_t>(done), n,
                            module->buffer(pins[k]));
            if (n > 5)
                module->setInt(5, pin::Slope, sections - 1);
            module->process(n);
            allocations += module->allocationsInLastProcess();
            out.insert(out.end(), module->buffer(pin::Output), module->buffer(pin::Output) + n);
        }
        return out;
    }

    size_t allocations = 0; // by the module's processing in the last run
};

TEST_F(BiquadStreamingTest, EveryStreamingCombinationGivesTheOneSetDesignsBits)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int type = LowPass; type <= HighShelf; ++type)
        for (int streams = 1; streams < 8; ++streams) // Frequency 1, Q 2, Gain 4
            for (int sections : {1, 2, 4})
                for (int32_t blockSize : {1, 7, 64, 203})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "type " << type << " streams " << streams << " sections "
                                 << sections << " blocks of " << blockSize);
                    std::vector<float> signals[4] = {
                        std::vector<float>(kLength),
                        controlSignal(streams & 1, 2.0f, 2000.0f, 100.0f,
                                      {0.0f, -3.0f, 3000.0f, nan}, rng),
                        controlSignal(streams & 2, 0.005f, 2.0f, 0.0707f, {0.0f, 2e29f, inf, nan},
                                      rng),
                        controlSignal(streams & 4, -3.0f, 3.0f, blockSize % 2 ? -0.45f : 0.6f,
                                      {0.0f, -0.0f, 9.0f, -inf, nan}, rng)};
                    for (float& x : signals[0])
                        x = noise(rng);
                    const auto out = run(type, sections, blockSize, streams, signals);
                    const auto expected = expectedOutput(type, sections, blockSize, signals[0],
                                                         signals[1], signals[2], signals[3]);
                    EXPECT_EQ(allocations, 0u);
                    ASSERT_EQ(out.size(), expected.size());
                    ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)),
                              0);
                }
}

} // namespace
