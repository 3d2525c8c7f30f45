// Filters fed denormal numbers flush them to zero: denormal arithmetic costs
// some processors many times the work, so the routines run in flush-to-zero
// mode and their output holds no denormal number.
#include "pack_fixture.h"

#include <cmath>
#include <vector>

namespace
{

struct DenormalCase
{
    const char* pack;
    const char16_t* id;
    int32_t input, output;
    std::vector<int32_t> controls; // further audio inputs, at their zero buffers
};

class DenormalInputTest : public qvtest::ModuleTest,
                          public ::testing::WithParamInterface<DenormalCase>
{
};

TEST_P(DenormalInputTest, GivesNoDenormalOutput)
{
    const auto& c = GetParam();
    std::vector<int32_t> audio = {c.input, c.output};
    audio.insert(audio.end(), c.controls.begin(), c.controls.end());
    create(c.pack, c.id, audio);
    module->streamStart(0, c.input);
    std::vector<float> input(1024);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (i % 2 ? 1.0f : -1.0f) * 3e-39f * static_cast<float>(1 + i % 7);
    const auto out = runThrough(c.input, c.output, input);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NE(std::fpclassify(out[i]), FP_SUBNORMAL) << i << ": " << out[i];
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DenormalInputTest,
    ::testing::Values(DenormalCase{"SpeakerModels", u"SE QVCMV48", 0, 1, {}},
                      DenormalCase{"SpeakerModels", u"SE QVCFB96", 0, 1, {}},
                      DenormalCase{"ToneShapers", u"QVFILTERSTATEVAR", 0, 5, {1, 2}},
                      DenormalCase{"ToneShapers", u"QVFILTERBIQUAD", 1, 6, {2, 3, 4}}));

} // namespace
