// A patch with a voice section, checked and run with qvhost as a user does.
#include "qvhost_fixture.h"
#include "sound_files.h"
#include "tone_level.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

const std::string kWaltz =
    (fs::path(QV_SOURCE_DIR) / "examples" / "patches" / "waltz_chords.json").string();

using VoicesCommand = qvtest::QvhostRun;

} // namespace

TEST_F(VoicesCommand, CheckShowsTheSectionAndDrawsItsVoicesInOneBox)
{
    const auto checked = run("check " + kWaltz + " --dot " + (dir / "w.dot").string());
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("voices: 8, each playing notes, osc, env, amp; notes from keys; "
                               "steal oldest\n"),
              std::string::npos)
        << checked.out;
    // Every voiced node once per voice: keys, cutoff, filter, room and mix, and 8 x 4.
    EXPECT_NE(checked.out.find(": 37 nodes"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("osc#8"), std::string::npos) << checked.out;
    std::ifstream dot(dir / "w.dot");
    const std::string drawing{std::istreambuf_iterator<char>(dot), {}};
    const auto box = drawing.find("subgraph cluster_voices {");
    ASSERT_NE(box, std::string::npos) << drawing;
    const auto boxEnd = drawing.find("  }\n", box);
    for (const char* voiced : {"notes#1", "amp#8"})
    {
        const auto at = drawing.find(voiced);
        EXPECT_TRUE(at > box && at < boxEnd) << voiced;
    }
    EXPECT_GT(drawing.find("\"filter\\n"), boxEnd); // outside the section

    const auto three = run("check " + kWaltz + " --voices 3");
    EXPECT_NE(three.out.find("voices: 3,"), std::string::npos) << three.out;
    EXPECT_NE(three.out.find(": 17 nodes"), std::string::npos) << three.out;
}

// On the waltz's second beat the melody's B holds over the accompaniment's
// G major chord (G3 B3 D4): all three chord notes sound at once, each well
// above A3 between them, on eight voices and on the README's four (the chord
// and the melody's note take four). With one voice only the newest note is
// left.
TEST_F(VoicesCommand, RunPlaysTheWaltzWithItsChords)
{
    const auto chordLevels = [&](const std::string& extra)
    {
        const std::string out = (dir / "waltz.wav").string();
        const auto ran = run("run -q " + kWaltz + " --seconds 1 -o " + out + extra);
        EXPECT_EQ(ran.status, 0) << ran.err;
        const qvtest::Sound sound = qvtest::readSound(out);
        EXPECT_EQ(sound.rate, 48000);
        // 0.5 s to 0.68 s: after the chord's note-ons at 0.4555 s and the attack.
        const size_t from = 24000, count = 8640;
        std::vector<double> levels;
        for (int note : {55, 59, 62, 57})
            levels.push_back(
                qvtest::toneLevel(sound.samples, from, count, qvtest::noteHz(note), sound.rate));
        return levels;
    };
    const auto eight = chordLevels("");
    ASSERT_EQ(eight.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(eight[i], 10 * eight[3]) << i;
    const auto four = chordLevels(" --voices 4");
    ASSERT_EQ(four.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(four[i], 10 * four[3]) << "four voices, " << i;
    const auto one = chordLevels(" --voices 1");
    ASSERT_EQ(one.size(), 4u);
    // The newest, D4, sounds as before; G3 and B3 were cut off by it.
    EXPECT_GT(one[2], eight[2] / 2);
    EXPECT_LT(one[0], eight[0] / 10);
    EXPECT_LT(one[1], eight[1] / 10);
}

TEST_F(VoicesCommand, VoicesIsRefusedForAPatchWithoutASection)
{
    const auto patch = dir / "plain.json";
    std::ofstream(patch) << R"({ "nodes": { "a": { "signal": "sine:220" } },
      "outputs": [ { "file": "a.wav", "channels": ["a.Output"] } ] })";
    const auto ran = run("run -q " + patch.string() + " --voices 4");
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("has none"), std::string::npos) << ran.err;
}
