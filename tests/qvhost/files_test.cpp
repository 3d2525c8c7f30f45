// qvhost on sound files as they come: rates and channels taken from the
// files, containers taken from the output's name, damaged or odd inputs,
// output levels that do not fit, interrupted renders.
#include "qvhost_fixture.h"
#include "sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using qvtest::Outcome;
using qvtest::Sound;

// Tests qvhost's file handling through the shared run fixture: the helpers below build every path
// with the base's path() and check the fixture's directory, dir, for leftovers.
class QvhostFilesTest : public qvtest::QvhostRun
{
protected:
    // Wraps the full path in single quotes for the command strings passed to run, since the names
    // used here include '#' and the full path is spliced in unparsed.
    std::string quoted(const std::string& name) const { return "'" + path(name) + "'"; }

    void write(const std::string& name, const Sound& sound)
    {
        qvtest::writeSound(path(name), sound);
    }
    Sound read(const std::string& name) { return qvtest::readSound(path(name)); }

    // A sine on the first channel, silence on the others.
    static Sound leftOnly(int channels, int rate, size_t frames)
    {
        // The first field is the format, left 0 here and set by callers that need a container.
        // Samples are interleaved: frame i of channel c sits at i * channels + c, so all frames *
        // channels values start at zero.
        Sound s{0, channels, rate, std::vector<float>(frames * channels, 0.0f)};
        // Writes only channel 0 of each frame. The sine has amplitude 0.1 and a period of 2π /
        // 0.07 ≈ 90 samples, which is about 535 Hz at 48 kHz.
        for (size_t i = 0; i < frames; ++i)
            s.samples[i * channels] = 0.1f * std::sin(0.07f * static_cast<float>(i));
        return s;
    }

    // True if any entry directly in dir has "partial" anywhere in its path; an empty directory
    // gives false. Tests use it to require that no temporary output remains after a refusal, a
    // failure or a signal.
    bool partialFilesLeft() const
    {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().string().find("partial") != std::string::npos)
                return true;
        return false;
    }

    // Counts newline characters only: one message ending in '\n' counts 1, while text with no
    // trailing newline counts 0. Tests use it to require exactly one line on standard error.
    static size_t lines(const std::string& text)
    {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

// ---------------------------------------------------------------------------
// Rates

TEST_F(QvhostFilesTest, RunsAtTheRateOfItsInputFiles)
{
    // Two mono files of 1000 frames that differ only in rate.
    write("44k.wav", leftOnly(1, 44100, 1000));
    write("48k.wav", leftOnly(1, 48000, 1000));

    // B is a constant, so the 44.1 kHz file is the only thing that can set the rate; the output
    // must take both its rate and its length, 1000 frames.
    const Outcome ok = run("render QVMAXVAL -q --in A=" + quoted("44k.wav") +
                           " --in B=const:0 -o " + quoted("out.wav"));
    ASSERT_EQ(ok.status, 0) << ok.err;
    // With -q, a run that needs no warning writes nothing to standard error.
    EXPECT_EQ(ok.err, "");
    const Sound out = read("out.wav");
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.frames(), 1000u);

    // Each row gives the arguments that must fail and the substrings that must all appear in the
    // single error line.
    const struct
    {
        const char* what;
        std::string args;
        std::vector<std::string> says;
    } errors[] = {
        {"files disagree",
         "--in A=" + quoted("44k.wav") + " --in B=" + quoted("48k.wav"),
         {"44k.wav\" is at 44100 Hz", "48k.wav\" at 48000 Hz"}},
        {"--rate against the file",
         "--rate 48000 --in A=" + quoted("44k.wav"),
         {"44k.wav\" is at 44100 Hz", "runs at 48000 Hz"}},
    };
    // Every refusal must exit with status 2, print one line and never create never.wav.
    for (const auto& c : errors)
    {
        SCOPED_TRACE(c.what);
        const Outcome r = run("render QVMAXVAL -q " + c.args + " -o " + quoted("never.wav"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        for (const auto& text : c.says)
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("never.wav")));
    }
}

// Checks the warning printed when a cabinet module runs at a rate it is not made for, and the note
// printed when plot compares cabinets made for different rates.
TEST_F(QvhostFilesTest, WarnsWhenACabinetRunsAtAnotherRateThanItIsMadeFor)
{
    write("44k.wav", leftOnly(1, 44100, 500));
    const struct
    {
        const char* module;
        const char* rate; // "" : from the file (44.1 kHz)
        const char* warning;
    } cases[] = {
        {"SE QVCMV48", "", "SE QVCMV48 is made for 48000 Hz; at 44100 Hz"},
        {"SE QVCMV44", "", nullptr},
        {"SE QVCFB96", " --rate 88200 --frames 64", "SE QVCFB96 is made for 96000 Hz"},
        {"SE QVCFB88", " --rate 88200 --frames 64", nullptr},
        {"QVFILTERBIQUAD", "", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.module);
        // An empty rate string has '\0' as its first character, so that row reads the 44.1 kHz
        // file; a row with its own --rate uses generated noise, because a file would fix the rate.
        const std::string input = *c.rate ? "noise:0.1" : quoted("44k.wav");
        const Outcome r = run(std::string("render \"") + c.module + "\" -q --in Input=" + input +
                              c.rate + " -o " + quoted("out.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        // A row that expects a warning must still succeed, with that warning as its only line; the
        // others must print nothing at all.
        if (c.warning)
        {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            EXPECT_EQ(lines(r.err), 1u) << r.err;
        }
        else
            EXPECT_EQ(r.err, "");
    }

    // Comparing a 48 kHz cabinet with a 96 kHz one succeeds but names both rates; comparing two 48
    // kHz cabinets must print nothing.
    const Outcome compared =
        run("plot \"SE QVCMV48\" --response --compare \"SE QVCMV96\" -o " + quoted("cmp.png"));
    ASSERT_EQ(compared.status, 0) << compared.err;
    EXPECT_NE(compared.err.find("made for different rates (SE QVCMV48 48000 Hz, SE QVCMV96 "
                                "96000 Hz)"),
              std::string::npos)
        << compared.err;
    const Outcome same =
        run("plot \"SE QVCMV48\" --response --compare \"SE QVCFB48\" -o " + quoted("same.png"));
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err, "");
}

// ---------------------------------------------------------------------------
// Channels

TEST_F(QvhostFilesTest, RunsOneInstancePerChannelAndKeepsTheChannelCount)
{
    // Runs with 2 and then 3 channels; multi.wav is rewritten each time, so after the loop it
    // holds 3 channels.
    for (int channels : {2, 3})
    {
        SCOPED_TRACE(channels);
        write("multi.wav", leftOnly(channels, 48000, 2000));
        const Outcome all = run("render \"SE QVCMV48\" -q --in Input=" + quoted("multi.wav") +
                                " -o " + quoted("all.wav"));
        ASSERT_EQ(all.status, 0) << all.err;
        // The "#1" suffix picks the file's first channel, so this render is mono and serves as the
        // reference for channel 0 of the full render.
        const Outcome first = run("render \"SE QVCMV48\" -q --in Input=" + quoted("multi.wav") +
                                  "#1 -o " + quoted("first.wav"));
        ASSERT_EQ(first.status, 0) << first.err;

        const Sound out = read("all.wav");
        const Sound alone = read("first.wav");
        ASSERT_EQ(out.channels, channels);
        ASSERT_EQ(alone.channels, 1);
        ASSERT_EQ(out.frames(), 2000u);
        ASSERT_EQ(alone.frames(), 2000u);
        float loudest = 0;
        // Exact float equality: each channel's instance must produce what it produces alone, and
        // channels fed silence must stay exactly 0.
        for (size_t i = 0; i < out.frames(); ++i)
        {
            // The sounding channel comes out as it does alone; the silent ones stay silent.
            ASSERT_EQ(out.at(i, 0), alone.samples[i]) << i;
            for (int c = 1; c < channels; ++c)
                ASSERT_EQ(out.at(i, c), 0.0f) << i;
            loudest = std::max(loudest, std::fabs(alone.samples[i]));
        }
        // Guards against the comparison passing trivially on two silent signals; the input peaks
        // at 0.1.
        EXPECT_GT(loudest, 0.05f);
    }

    // multi.wav has 3 channels at this point; channel 2 is silent, so the single-channel output
    // must be all zeros.
    const Outcome second = run("render \"SE QVCMV48\" -q --in Input=" + quoted("multi.wav") +
                               "#2 -o " + quoted("second.wav"));
    ASSERT_EQ(second.status, 0) << second.err;
    const Sound silent = read("second.wav");
    EXPECT_EQ(silent.channels, 1);
    EXPECT_TRUE(std::all_of(silent.samples.begin(), silent.samples.end(),
                            [](float x) { return x == 0.0f; }));

    const Outcome help = run("render --help");
    EXPECT_NE(help.out.find("one instance of the module per channel"), std::string::npos);
}

// Checks that a file longer than qvhost's internal read and write pieces comes through unchanged
// at their boundaries.
TEST_F(QvhostFilesTest, ALongFileComesThroughSampleForSample)
{
    // Longer than the pieces the file is read and written in, so frames
    // cross their borders; the second channel carries the signal.
    Sound stereo{0, 2, 48000, std::vector<float>(2 * 50000)};
    for (size_t i = 0; i < stereo.frames(); ++i)
    {
        // Channel 1 is a constant -1. Channel 2 holds values in [-0.5, 0.5); for example i = 3
        // gives 23757 % 20011 = 3746, so 3746 / 20011 - 0.5 ≈ -0.313.
        stereo.samples[2 * i] = -1.0f;
        stereo.samples[2 * i + 1] = static_cast<float>((i * 7919) % 20011) / 20011.0f - 0.5f;
    }
    write("long.wav", stereo);
    // With B at -1 and A never below -0.5, the maximum is always A, so the output must equal
    // channel 2 bit for bit.
    const Outcome r = run("render QVMAXVAL -q --in A=" + quoted("long.wav") +
                          "#2 --in B=const:-1 -o " + quoted("out.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = read("out.wav");
    ASSERT_EQ(out.frames(), stereo.frames());
    for (size_t i = 0; i < out.frames(); ++i)
        ASSERT_EQ(out.samples[i], stereo.samples[2 * i + 1]) << i;
}

// ---------------------------------------------------------------------------
// Output containers and formats

TEST_F(QvhostFilesTest, WritesTheContainerItsExtensionNames)
{
    const struct
    {
        const char* file;
        const char* format;
        int expected;
        bool exact; // lossless at this signal's resolution
    } cases[] = {
        {"out.wav", "", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, true},
        {"out.wav", "double", SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, true},
        {"out.wav", "pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
        {"out.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, false},
        {"out.caf", "", SF_FORMAT_CAF | SF_FORMAT_FLOAT, true},
        {"out.w64", "pcm32", SF_FORMAT_W64 | SF_FORMAT_PCM_32, false},
        {"OUT.AU", "", SF_FORMAT_AU | SF_FORMAT_FLOAT, true},
        {"out.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    };
    // The same short render is written once as the float WAV reference and then once per row.
    const std::string render =
        "render QVMAXVAL -q --in A=sine:300:0.5 --in B=const:-1 --frames 4800";
    ASSERT_EQ(run(render + " -o " + quoted("reference.wav")).status, 0);
    const Sound reference = read("reference.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " " + c.format);
        // Removes any earlier output so that a stale file cannot satisfy a later row.
        fs::remove(path(c.file));
        const Outcome r = run(render + (*c.format ? std::string(" --format ") + c.format : "") +
                              " -o " + quoted(c.file));
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound out = read(c.file);
        // The masks keep the container and sample encoding and drop the endianness bits before
        // comparing.
        EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expected);
        ASSERT_EQ(out.frames(), reference.frames());
        // Lossless rows must match exactly; Vorbis gets 0.05. Other PCM rows get 1e-4, which
        // exceeds one 16-bit step of 1/32768 ≈ 3.05e-5.
        const float tolerance = c.exact ? 0.0f : c.expected & SF_FORMAT_VORBIS ? 0.05f : 1e-4f;
        for (size_t i = 0; i < out.frames(); ++i)
            ASSERT_NEAR(out.samples[i], reference.samples[i], tolerance) << i;
    }

    const struct
    {
        const char* args;
        const char* says;
    } errors[] = {
        {"-o {dir}/out.mp9", "must end in a sound file extension"},
        {"-o {dir}/noextension", "must end in a sound file extension"},
        {"--format float -o {dir}/out.flac", "--format must be one of pcm24, pcm16 for .flac"},
        {"--format pcm24 -o {dir}/out.ogg", "--format must be one of vorbis"},
        {"--format mp3 -o {dir}/out.wav", "--format must be one of float"},
    };
    // Each case refers to the fixture directory through "{dir}", which is replaced here; the
    // output path is the text from the directory onward, and it must not exist before or after.
    for (const auto& c : errors)
    {
        std::string args = c.args;
        args.replace(args.find("{dir}"), 5, dir.string());
        SCOPED_TRACE(args);
        fs::remove(args.substr(args.find(dir.string())));
        const Outcome r = run(render + " " + args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_FALSE(fs::exists(args.substr(args.find(dir.string()))));
        EXPECT_FALSE(partialFilesLeft());
    }
}

// With "-o -" the WAV goes to standard output while the --json log goes to standard error, so the
// two streams must not mix.
TEST_F(QvhostFilesTest, WritesAWavToStandardOutputWithTheLogOnStandardError)
{
    const std::string render = "render QVSAMPLERATE --frames 1000 --json -o - --format ";
    for (const char* format : {"float", "pcm16"})
    {
        SCOPED_TRACE(format);
        const Outcome r = run(render + format);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GT(r.out.size(), 1000u);
        EXPECT_EQ(r.out.substr(0, 4), "RIFF");
        EXPECT_NE(r.err.find("\"event\""), std::string::npos) << r.err; // the log
        // Saves the bytes from standard output as a file so they can be decoded and compared.
        std::ofstream(path("piped.wav"), std::ios::binary) << r.out;
        const Sound piped = read("piped.wav");
        EXPECT_EQ(piped.frames(), 1000u);
        // A float WAV comes out as WAVE extensible, while pcm16 comes out as plain WAV.
        EXPECT_EQ(piped.format, std::string(format) == "float"
                                    ? (SF_FORMAT_WAVEX | SF_FORMAT_FLOAT)
                                    : (SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        // Cuts the command at " -o -" and keeps --json, then writes the same render to a file with
        // -q; the samples must equal the piped ones.
        const Outcome written = run(render.substr(0, render.find(" -o -")) + " -q -o " +
                                    quoted("written.wav") + " --format " + format);
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(piped.samples, read("written.wav").samples);
    }
    // --print and "-o -" both use standard output, so together they are refused.
    const Outcome both = run("render QVSAMPLERATE --frames 8 --print -o -");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("choose one"), std::string::npos) << both.err;
}

// ---------------------------------------------------------------------------
// Damaged and odd inputs, space, interruptions

TEST_F(QvhostFilesTest, RendersWhatATruncatedFileHoldsWithOneWarning)
{
    // The header promises 10000 frames; the file holds 4000 and, for the
    // second, one byte of the next frame.
    const struct
    {
        // 44 + 2 × 4000 = 8044 bytes for 16-bit mono at 2 bytes a frame; the 24-bit stereo case
        // uses 6 bytes a frame, plus one stray byte.
        int format;
        int channels;
        uintmax_t bytes;
    } cases[] = {
        {SF_FORMAT_PCM_16, 1, 44 + 2 * 4000},
        {SF_FORMAT_PCM_24, 2, 44 + 6 * 4000 + 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        Sound whole = leftOnly(c.channels, 48000, 10000);
        whole.format = SF_FORMAT_WAV | c.format;
        write("cut.wav", whole);
        // Cuts the file after writing, so its header still claims all 10000 frames.
        fs::resize_file(path("cut.wav"), c.bytes);
        // "#1" feeds a single channel to the cabinet for both the mono case and the stereo case.
        const std::string render = "render \"SE QVCMV48\" -q --in Input=" + quoted("cut.wav") +
                                   "#1 -o " + quoted("out.wav");
        const Outcome r = run(render);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("cut.wav\" is shorter than its header says (4000 of 10000 frames)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        // The output length follows the frames the file actually holds, not the count its header
        // claims.
        EXPECT_EQ(read("out.wav").frames(), 4000u);

        fs::remove(path("out.wav"));
        // --strict turns the same warning into a refusal with status 2, and no output is left
        // behind.
        const Outcome strict = run(render + " --strict");
        EXPECT_EQ(strict.status, 2);
        EXPECT_NE(strict.err.find("(4000 of 10000 frames) (--strict)"), std::string::npos)
            << strict.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// A second of tone as whole.flac (24 bit) and whole.ogg, and copies of
// them damaged (four bytes overwritten at an offset) or cut (to a size).
class QvhostDamagedFilesTest : public QvhostFilesTest
{
protected:
    // Adds values in [0, 0.05) to the tone; for example i = 1 gives 7919 % 101 = 41, so 0.05 × 41
    // / 101 ≈ 0.0203. The same tone is then written as 24-bit FLAC and as Ogg Vorbis.
    void SetUp() override
    {
        QvhostFilesTest::SetUp();
        Sound tone = leftOnly(1, 48000, 48000);
        for (size_t i = 0; i < tone.frames(); ++i)
            tone.samples[i] += 0.05f * static_cast<float>((i * 7919) % 101) / 101.0f;
        tone.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        write("whole.flac", tone);
        tone.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        write("whole.ogg", tone);
    }
    // Opening with in | out does not truncate the file, so only the four bytes at the offset
    // change.
    void damaged(const std::string& from, const std::string& to, uintmax_t at)
    {
        fs::copy_file(path(from), path(to), fs::copy_options::overwrite_existing);
        std::fstream(path(to), std::ios::in | std::ios::out | std::ios::binary)
            .seekp(static_cast<std::streamoff>(at))
            .write("\xde\xad\xbe\xef", 4);
    }
    void cut(const std::string& from, const std::string& to, uintmax_t size)
    {
        fs::copy_file(path(from), path(to), fs::copy_options::overwrite_existing);
        fs::resize_file(path(to), size);
    }
};

TEST_F(QvhostDamagedFilesTest, AreReportedWhereTheyStopAndRefusedUnderStrict)
{
    // Damages the FLAC at its middle byte and cuts both files to two thirds of their size.
    const uintmax_t flacSize = fs::file_size(path("whole.flac"));
    damaged("whole.flac", "damaged.flac", flacSize / 2);
    cut("whole.flac", "cut.flac", flacSize * 2 / 3);
    cut("whole.ogg", "cut.ogg", fs::file_size(path("whole.ogg")) * 2 / 3);

    const struct
    {
        const char* file;
        bool lengthKnown; // Ogg names no length in its header
    } cases[] = {{"damaged.flac", true}, {"cut.flac", true}, {"cut.ogg", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        // What the file still gives, decoded as any player does.
        const size_t held = qvtest::readSound(path(c.file)).frames();
        ASSERT_GT(held, 0u);
        ASSERT_LT(held, 48000u);
        const std::string says =
            "\"" + path(c.file) + "\" is damaged at frame " + std::to_string(held);
        // With a known length, the count is given: for example, held = 30000 gives "18000 of 48000
        // frames are missing".
        const std::string missing =
            c.lengthKnown ? std::to_string(48000 - held) + " of 48000 frames are missing"
                          : "what follows is missing";
        std::ofstream(path("p.json")) << R"({ "nodes": { "in": { "signal": ")" +
                                             std::string(c.file) +
                                             R"(" }, "cab": { "module": "SE QVCMV48" } },
          "connect": [ ["in.Output", "cab.Input"] ],
          "outputs": [ { "file": ")" + path("out.wav") +
                                             R"(", "channels": ["cab.Output"] } ] })";
        // The same file goes in through render and through a patch; both must give one identical
        // warning line.
        const std::string ways[] = {"render QVMAXVAL -q --in B=const:-1 --in A=" + quoted(c.file) +
                                        " -o " + quoted("out.wav"),
                                    "run -q " + quoted("p.json")};
        for (const auto& way : ways)
        {
            SCOPED_TRACE(way);
            fs::remove(path("out.wav"));
            const Outcome r = run(way);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("warning: " + says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
            EXPECT_EQ(lines(r.err), 1u) << r.err;
            // rfind with position 0 tests for a prefix; only the render output is checked for held
            // frames, since the patch goes through a cabinet instead.
            if (way.rfind("render", 0) == 0)
            {
                EXPECT_EQ(read("out.wav").frames(), held);
            }

            fs::remove(path("out.wav"));
            const Outcome strict = run(way + " --strict");
            EXPECT_EQ(strict.status, 2);
            EXPECT_NE(strict.err.find(says), std::string::npos) << strict.err;
            EXPECT_FALSE(fs::exists(path("out.wav")));
            EXPECT_FALSE(partialFilesLeft());
        }
    }
}

// Four bytes overwritten at offset 5000 leave nothing that readSound can decode, and qvhost must
// then refuse rather than write an empty file.
TEST_F(QvhostDamagedFilesTest, DamageInTheFirstFrameLeavesNothingToRender)
{
    damaged("whole.flac", "broken.flac", 5000);
    ASSERT_EQ(qvtest::readSound(path("broken.flac")).frames(), 0u); // no player decodes any
    const Outcome none =
        run("render QVMAXVAL -q --in A=" + quoted("broken.flac") + " -o " + quoted("out.wav"));
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("broken.flac\" is damaged at its start"), std::string::npos)
        << none.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

// When a name containing '#' exists as a file, it is that file; a '#' suffix after it picks a
// channel.
TEST_F(QvhostFilesTest, ANameWithAHashThatExistsIsThatFile)
{
    write("take#2.wav", leftOnly(1, 48000, 300));
    write("stereo.wav", leftOnly(2, 48000, 200));
    const struct
    {
        const char* input;
        int status;
        size_t frames;
        const char* says;
    } cases[] = {
        {"take#2.wav", 0, 300, ""},   // the file itself, not channel 2 of "take"
        {"take#2.wav#1", 0, 300, ""}, // its first channel
        {"stereo.wav#2", 0, 200, ""},       {"take#2.wav#2", 2, 0, "channel 2 was asked for"},
        {"take#3.wav", 2, 0, "take#3.wav"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        fs::remove(path("out.wav"));
        // The single quotes enclose the whole "Input=..." argument.
        const Outcome r = run("render \"SE QVCMV48\" -q --in 'Input=" + path(c.input) + "' -o " +
                              quoted("out.wav"));
        EXPECT_EQ(r.status, c.status) << r.err;
        // find("") always returns 0, so rows with an empty expected message check only status and
        // length.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status == 0)
        {
            EXPECT_EQ(read("out.wav").frames(), c.frames);
        }
    }
}

// Checks that an absurd frame count is refused before writing: the error names the free space in
// MB, and neither the output nor a partial file is left.
TEST_F(QvhostFilesTest, RefusesAnOutputThatWouldNotFitTheFreeSpace)
{
    for (const char* file : {"huge.wav", "huge.flac"})
    {
        SCOPED_TRACE(file);
        const Outcome r = run("render QVMAXVAL -q --frames 99999999999999 -o " + quoted(file));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("MB free"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path(file)));
        EXPECT_FALSE(partialFilesLeft());
    }
}

TEST_F(QvhostFilesTest, AnInterruptedRenderRemovesItsTemporaryFile)
{
    for (int sig : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(sig);
        const std::string out = path("long.wav");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // Ignored signals stay ignored across exec, so the child restores the default action
            // so that kill can reach qvhost.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            std::freopen("/dev/null", "w", stdout);
            // A 3000-second render cannot finish while the test waits.
            execl(QVHOST_BINARY, QVHOST_BINARY, "render", "SE QVCMV48", "-q", "--in", "Input=noise",
                  "--seconds", "3000", "-o", out.c_str(), nullptr);
            // Reached only if execl fails.
            _exit(127);
        }
        // Wait until the render is writing, then interrupt it.
        for (int i = 0; i < 500 && !partialFilesLeft(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Polls up to 500 × 10 ms = 5 s for the partial file to appear, so the signal arrives
        // while qvhost is writing.
        EXPECT_TRUE(partialFilesLeft());
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // The child must die by that same signal and also remove its partial file, leaving no
        // output.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(partialFilesLeft());
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---------------------------------------------------------------------------
// Levels

TEST_F(QvhostFilesTest, ReportsClippedAndNonFiniteSamplesAndStrictRefusesThem)
{
    // The facts to expect, counted here from the float render, which holds every value.
    const std::string loud = "render QVMAXVAL -q --in A=sine:440:2 --in B=const:-1 --frames 4800";
    // With amplitude 2 and B at -1, the maximum is clipped at -1 below, so only the positive peaks
    // exceed full scale, reaching about 2.
    ASSERT_EQ(run(loud + " -o " + quoted("float.wav")).status, 0);
    const Sound exact = read("float.wav");
    long long clipped = 0, first = -1;
    float peak = 0;
    for (size_t i = 0; i < exact.samples.size(); ++i)
    {
        peak = std::max(peak, std::fabs(exact.samples[i]));
        // clipped++ == 0 is true only on the first sample above 1, so first is set once; the
        // output is mono, so a sample index is a frame.
        if (std::fabs(exact.samples[i]) > 1.0f && clipped++ == 0)
            first = static_cast<long long>(i);
    }
    ASSERT_GT(clipped, 0);
    char clipText[128], overText[128];
    std::snprintf(clipText, sizeof clipText, "%lld samples clip (first at frame %lld, peak %.4g",
                  clipped, first, static_cast<double>(peak));
    // A peak near 2 gives 20 × log10(2) ≈ +6.0 dBFS.
    std::snprintf(overText, sizeof overText,
                  "%lld samples above full scale, kept as they are in this float format (first at "
                  "frame %lld, peak %.4g (%+.1f dBFS)",
                  clipped, first, static_cast<double>(peak), 20 * std::log10(peak));

    // 100 frames with an infinity at frame 10 and a NaN at frame 20; the expected count, 100 - 10
    // = 90, is all frames from the infinity on.
    Sound bad{0, 1, 48000, std::vector<float>(100, 0.0f)};
    bad.samples[10] = std::numeric_limits<float>::infinity();
    bad.samples[20] = std::numeric_limits<float>::quiet_NaN();
    write("bad.wav", bad);
    // A cabinet's filter carries the first infinity into every later frame.
    const std::string broken = "render \"SE QVCMV48\" -q --in Input=" + quoted("bad.wav");

    const struct
    {
        std::string what;
        std::string args;
        std::string says; // empty: nothing to say
        bool refused;     // by --strict: samples are lost
    } cases[] = {
        {"clips in pcm16", loud + " --format pcm16", clipText, true},
        {"clips in FLAC", loud, clipText, true},
        {"float holds it", loud + " --format float", overText, false},
        {"quiet enough", "render QVMAXVAL -q --in A=sine:440:0.9 --frames 4800 --format pcm16", "",
         false},
        {"not finite", broken, "90 samples are NaN or infinite (first at frame 10)", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The FLAC row takes its default format from the extension, which is 24-bit PCM.
        const std::string file = c.what == "clips in FLAC" ? "out.flac" : "out.wav";
        fs::remove(path(file));
        const Outcome lenient = run(c.args + " -o " + quoted(file));
        ASSERT_EQ(lenient.status, 0) << lenient.err;
        EXPECT_TRUE(fs::exists(path(file)));
        // A row with no message must print nothing and must also pass under --strict.
        if (c.says.empty())
        {
            EXPECT_EQ(lenient.err, "");
            EXPECT_EQ(run(c.args + " --strict -o " + quoted("strict.wav")).status, 0);
            continue;
        }
        EXPECT_NE(lenient.err.find("warning: \"" + path(file) + "\": " + c.says), std::string::npos)
            << lenient.err;
        EXPECT_EQ(lines(lenient.err), 1u) << lenient.err;

        fs::remove(path(file));
        const Outcome strict = run(c.args + " --strict -o " + quoted(file));
        // Float keeps the values above full scale, so --strict still writes the file.
        if (!c.refused)
        {
            EXPECT_EQ(strict.status, 0) << strict.err;
            EXPECT_TRUE(fs::exists(path(file)));
            continue;
        }
        // For formats that lose samples, --strict refuses with the same message, leaving neither
        // the output nor a partial file.
        EXPECT_EQ(strict.status, 2);
        EXPECT_NE(strict.err.find(c.says), std::string::npos) << strict.err;
        EXPECT_FALSE(fs::exists(path(file)));
        EXPECT_FALSE(partialFilesLeft());
    }
}

// ---------------------------------------------------------------------------
// Patches read and write files the same way

TEST_F(QvhostFilesTest, APatchStreamsOddlyNamedFilesIntoTheContainerItsOutputNames)
{
    // The patch names the file with its '#', which must be read as the file itself.
    write("take#1.wav", leftOnly(1, 48000, 2400));
    std::ofstream(path("cab.json")) << R"({
      "nodes": { "in": { "signal": "take#1.wav" }, "cab": { "module": "SE QVCMV48" } },
      "connect": [ ["in.Output", "cab.Input"] ],
      "outputs": [ { "file": ")" + path("cab.flac") +
                                           R"(", "channels": ["cab.Output"] } ] })";
    const Outcome ran = run("run -q " + quoted("cab.json"));
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Sound flac = read("cab.flac");
    EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    // The cabinet rings out: the run ends half a second after its last sound.
    ASSERT_GT(flac.frames(), 2400u + 24000u);
    for (size_t i = flac.frames() - 24000; i < flac.frames(); ++i)
        ASSERT_LT(std::fabs(flac.samples[i]), 1e-6) << i;

    const Outcome rendered = run("render \"SE QVCMV48\" -q --in 'Input=" + path("take#1.wav") +
                                 "' -o " + quoted("render.wav"));
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const Sound reference = read("render.wav");
    // The patched FLAC must match the render within 1e-6; the 24-bit step of about 1.2e-7 stays
    // well inside that.
    for (size_t i = 0; i < reference.frames(); ++i)
        ASSERT_NEAR(flac.samples[i], reference.samples[i], 1e-6) << i;

    // An -o given on the command line replaces the patch's output, and an unknown extension is
    // refused.
    const Outcome unknown = run("run -q " + quoted("cab.json") + " -o " + quoted("cab.xyz"));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("must end in a sound file extension"), std::string::npos)
        << unknown.err;
    EXPECT_FALSE(partialFilesLeft());
}

TEST_F(QvhostFilesTest, APatchWithoutARateRunsAtTheRateOfItsFiles)
{
    write("44k.wav", leftOnly(1, 44100, 441));
    write("48k.wav", leftOnly(1, 48000, 480));
    // The rate argument is inserted as raw JSON after "tail": 0, so it must be empty or end with a
    // comma.
    const auto patch = [&](const std::string& rate, const std::string& second)
    {
        // The sine never falls silent: no tail, so the run ends with the files.
        std::ofstream(path("p.json")) << R"({ "tail": 0, )" + rate + R"(
          "nodes": { "a": { "signal": "44k.wav" }, "b": { "signal": ")" +
                                             second + R"(" },
                     "max": { "module": "QVMAXVAL" } },
          "connect": [ ["a.Output", "max.A"], ["b.Output", "max.B"] ],
          "outputs": [ { "file": ")" + path("out.wav") +
                                             R"(", "channels": ["max.Out"] } ] })";
        fs::remove(path("out.wav"));
        return run("run -q " + quoted("p.json"));
    };
    // Without a rate, the patch runs at the 44.1 kHz file's rate and ends with it, after its 441
    // frames.
    const Outcome fromFiles = patch("", "sine:100");
    ASSERT_EQ(fromFiles.status, 0) << fromFiles.err;
    const Sound out = read("out.wav");
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.frames(), 441u);

    const struct
    {
        const char* what;
        std::string rate;
        std::string second;
        std::vector<std::string> says;
    } errors[] = {
        {"files disagree", "", "48k.wav", {"44k.wav\" is at 44100 Hz", "48k.wav\" at 48000 Hz"}},
        {"the patch names another rate",
         R"("rate": 48000,)",
         "sine:100",
         {"44k.wav\" is at 44100 Hz", "48000 Hz"}},
    };
    for (const auto& c : errors)
    {
        SCOPED_TRACE(c.what);
        const Outcome r = patch(c.rate, c.second);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        for (const auto& text : c.says)
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

} // namespace
