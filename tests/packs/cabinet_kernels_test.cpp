// The cabinet's 8- and 16-lane kernels against its 4-lane kernel: the same
// input, cut into the same ragged pieces, must give the same bits.
#include "cabinet_kernels.h"
#include "cabinet_tables.h"
#include "noise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(QV_CABINET_WIDE_VECTORS)
namespace
{

using namespace speaker_models;

using KernelRun = void (*)(float*, uint32_t&, const float*, float*, int32_t);

// One table's kernels at three widths, with the ring size render must allocate for them.
struct KernelSet
{
    const char* name;
    uint32_t ringSize;
    KernelRun four, eight, sixteen;
};

// Instantiates CabinetKernel once, so all three widths in a set share the table, first delay and
// ring size.
template <const auto& Table, int FirstDelay, uint32_t RingSize> KernelSet kernels(const char* name)
{
    using K = CabinetKernel<Table, FirstDelay, RingSize>;
    return {name, RingSize, &K::run4, &K::run8, &K::run16};
}

// Runs noise through one kernel in pieces of varying length.
std::vector<float> render(KernelRun run, uint32_t ringSize)
{
    // writeIndex is passed by reference, so each piece continues where the previous piece left the
    // ring.
    std::vector<float> ring(ringSize + kRingOverhang, 0.0f);
    uint32_t writeIndex = 0;
    const std::vector<float> in = qvtest::noise(3000, 11, 1.0f);
    std::vector<float> out(in.size());
    // The nine lengths sum to 280: ten cycles cover 2800 samples, then 64, 1, 15, 17 and 3 reach
    // 2900, and the min below clips the next 128 to 100.
    const int32_t pieces[] = {64, 1, 15, 17, 3, 128, 5, 31, 16};
    for (size_t done = 0, p = 0; done < in.size(); ++p)
    {
        const auto n = static_cast<int32_t>(std::min<size_t>(pieces[p % 9], in.size() - done));
        run(ring.data(), writeIndex, in.data() + done, out.data() + done, n);
        done += static_cast<size_t>(n);
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp compares raw bits, which is stricter than ==: 0.0 and -0.0 differ here.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(CabinetKernels, EveryWidthGivesTheFourLaneBits)
{
    const KernelSet sets[] = {
        kernels<kQVCMV44, 0, 256>("QVCMV44"),
        kernels<kQVCMJ44, 0, 256>("QVCMJ44 (two omitted taps)"),
        kernels<kQVCMJ88, 1, 512>("QVCMJ88"),
        kernels<kQVCFB96, 1, 512>("QVCFB96"),
    };
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = __builtin_cpu_supports("avx512f");
    if (!avx2)
        GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512";
    for (const auto& s : sets)
    {
        SCOPED_TRACE(s.name);
        const auto four = render(s.four, s.ringSize);
        // A nonzero sample shows the reference output is not silent, so a match means more than
        // two runs of zeros.
        EXPECT_NE(four[500], 0.0f);
        EXPECT_TRUE(sameBits(render(s.eight, s.ringSize), four));
        // The 16-lane kernel runs only where the processor reports AVX-512F.
        if (avx512)
        {
            EXPECT_TRUE(sameBits(render(s.sixteen, s.ringSize), four));
        }
    }
}

} // namespace
#endif
