// The command-line host, run as a user runs it.
#include "descriptions.h"
#include "midi_files.h"

#include "qvhost_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using qvtest::Outcome;

// Adds libsndfile helpers that write and read float WAVs in the test folder.
class QvhostTest : public qvtest::QvhostRun
{
protected:
    // Writes a float WAV (samples interleaved when there are several channels).
    void writeWav(const std::string& name, const std::vector<float>& samples, int rate,
                  int channels = 1)
    {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        // The format is fixed to float WAV, so the values written come back without quantizing.
        SNDFILE* f = sf_open(path(name).c_str(), SFM_WRITE, &info);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(f);
        // Frames are the sample count divided by channels: 480 samples over 2 channels write 240
        // frames, and a trailing sample that fills no frame is dropped.
        sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
        sf_close(f);
    }

    // Returns the samples interleaved, frames times channels long, and sets channels and rate from
    // the file. When the file cannot be opened it returns an empty vector and leaves both
    // untouched.
    std::vector<float> readWav(const std::string& name, int& channels, int& rate)
    {
        SF_INFO info{};
        SNDFILE* f = sf_open(path(name).c_str(), SFM_READ, &info);
        EXPECT_TRUE(f) << name;
        if (!f)
            return {};
        std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(f, samples.data(), info.frames);
        sf_close(f);
        channels = info.channels;
        rate = info.samplerate;
        return samples;
    }
};

TEST_F(QvhostTest, ListAndDescribeShowThePacksAndPins)
{
    const Outcome list = run("list");
    EXPECT_EQ(list.status, 0) << list.err;
    // Every listed id must appear in the output of list, and the word MISSING must not.
    for (const char* id :
         {"QVSAMPLERATE", "QVMINVAL", "QVMAXVAL", "QVVOLTTOHZ", "QVVOLTTODB", "DelayNetwork"})
        EXPECT_NE(list.out.find(id), std::string::npos) << id;
    EXPECT_EQ(list.out.find("MISSING"), std::string::npos);

    const Outcome describe = run("describe QVDBTOVOLT");
    EXPECT_EQ(describe.status, 0);
    for (const char* text : {"Input", "Reference", "Output", "audio", "out"})
        EXPECT_NE(describe.out.find(text), std::string::npos) << text;

    // A lower-case id is not found, yet the error suggests the id it matches.
    const Outcome near = run("describe qvdbtovolt");
    EXPECT_EQ(near.status, 2);
    EXPECT_NE(near.err.find("did you mean QVDBTOVOLT"), std::string::npos) << near.err;
}

// A patch's host nodes are described by their kind, with every pin.
TEST_F(QvhostTest, DescribesHostNodesByTheirKind)
{
    const std::pair<const char*, std::vector<const char*>> kinds[] = {
        {"pan", {"Input", "Position", "Left", "Right"}},
        {"sampler", {"Gate", "Pitch", "Level", "File", "Loop", "Output"}},
        {"follower", {"Input", "Attack", "Release", "Threshold", "Level", "Gate"}},
        {"attenuverter", {"Input", "Scale", "Offset", "Output"}}};
    // Each host kind must be described as a host node of that kind, with each of its pins.
    for (const auto& [kind, pins] : kinds)
    {
        SCOPED_TRACE(kind);
        const Outcome r = run(std::string("describe ") + kind);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"host\": \"") + kind + "\""), std::string::npos);
        for (const char* pin : pins)
            EXPECT_NE(r.out.find(std::string(" ") + pin + " "), std::string::npos) << pin;
    }
}

// The delay network's library speaks the older interface; users see it like
// any other module, by its friendly id or either of its own names.
TEST_F(QvhostTest, DescribesTheDelayNetworkByAnyOfItsNames)
{
    // The description is also loaded here, so the output is checked against its pins and labels
    // rather than against a list kept in the test.
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const auto found = qv::findModule(packs, "DelayNetwork");
    ASSERT_TRUE(found);
    // The same module is looked up under each of these names, and every name must print the whole
    // description.
    for (const char* name :
         {"DelayNetwork", "DO_1Za_DOR4_Ozoze", "Divava_Zerozuda_Zadad_Evadeda_4Zevoz_OV2006"})
    {
        SCOPED_TRACE(name);
        const Outcome r = run(std::string("describe ") + name);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(found->module->pins.size(), 44u);
        for (const auto& pin : found->module->pins)
        {
            // Each pin's index, followed by a space, must start a line.
            EXPECT_NE(r.out.find("\n" + std::to_string(pin.index) + " "), std::string::npos);
            EXPECT_NE(r.out.find(" " + pin.name + " "), std::string::npos) << pin.name;
            for (const auto& [value, label] : pin.labels)
                EXPECT_NE(r.out.find(std::to_string(value) + "=" + label), std::string::npos)
                    << label;
        }
    }
}

// Each line delays by its own number of samples; by default output 1 alone is
// connected and carries their sum, while connecting all four outputs routes
// every line to its own.
TEST_F(QvhostTest, RendersTheDelayNetworkCombinedOrSeparate)
{
    const std::string network =
        "render DelayNetwork --in Audio_In=impulse --set \"Time Mode=Samples\" "
        "--in \"1: Delay Time=const:0.3\" --in 11=const:1 --in 17=const:1.5 "
        "--in 23=const:2 --in \"2: Feed Level=const:0.5\" --frames 32 -o ";
    // The expected delay in samples and the expected gain of each of the four lines, in order.
    const std::vector<int> delays = {3, 10, 15, 20};
    const std::vector<float> gains = {1.0f, 0.5f, 1.0f, 1.0f};
    for (const bool separate : {false, true})
    {
        SCOPED_TRACE(separate);
        // When separate is set, the two --connect options join further outputs, so the file gets
        // four channels.
        const Outcome r = run(network + path("fdn.wav") +
                              (separate ? " --connect 33,Dly_Out:2 --connect 35,36" : ""));
        ASSERT_EQ(r.status, 0) << r.err;
        int channels = 0, rate = 0;
        const auto out = readWav("fdn.wav", channels, rate);
        ASSERT_EQ(channels, separate ? 4 : 1);
        // 32 frames times the channel count, matching --frames 32.
        ASSERT_EQ(out.size(), 32u * channels);
        std::vector<float> expected(out.size(), 0.0f);
        for (size_t j = 0; j < 4; ++j)
            expected[delays[j] * channels + (separate ? j : 0)] = gains[j];
        // The comparison is exact, so every other sample must be exactly 0.
        EXPECT_EQ(out, expected);
    }
}

TEST_F(QvhostTest, PrintsSamplesAndTheEventLog)
{
    const Outcome r = run("render QVVOLTTOHZ --in Input=const:0.5 --frames 8 --print");
    ASSERT_EQ(r.status, 0) << r.err;
    int rows = 0;
    size_t pos = 0;
    // Each row holding " 44 " counts once; pos steps one past each hit so that the next search
    // does not find it again.
    while ((pos = r.out.find(" 44 ", pos)) != std::string::npos)
        ++rows, ++pos;
    EXPECT_EQ(rows, 8) << r.out;
    EXPECT_NE(r.out.find("Output         still"), std::string::npos) << r.out;

    const Outcome json = run("render QVSAMPLERATE --rate 44100 --frames 128 --json");
    ASSERT_EQ(json.status, 0) << json.err;
    // The JSON log names the event, frame, pin index and pin, in that order.
    EXPECT_NE(json.out.find(R"("event":"still","frame":0,"index":1,"pin":"Rate")"),
              std::string::npos)
        << json.out;
    // It settles in the block the patch starts with, before frame 0, and
    // sleeps from frame 0 on.
    EXPECT_NE(json.out.find(R"("event":"sleep","frame":0,)"), std::string::npos) << json.out;
}

// Lengths as people type them, for render and run alike: a bare number is in
// seconds, or s, ms or min follow it.
TEST_F(QvhostTest, LengthsTakeTheUnitsPeopleType)
{
    // The patch gives a rate but no length, so its length comes from --seconds alone.
    std::ofstream(path("p.json")) << R"({ "rate": 48000,
      "nodes": { "osc": { "signal": "sine:440" } },
      "outputs": [ { "file": ")" << path("p.wav")
                                  << R"(", "channels": ["osc.Output"] } ] })";
    // Frames expected at 48000 Hz: 250 ms gives 12000, and 0.05 min is 3 s, which gives 144000.
    const std::pair<const char*, size_t> cases[] = {
        {"2", 96000}, {"2s", 96000}, {"250ms", 12000}, {"0.05min", 144000}};
    for (const auto& [length, frames] : cases)
    {
        SCOPED_TRACE(length);
        // render writes max.wav and run writes p.wav, the file the patch names; for each length
        // both must hold the same number of frames.
        const Outcome r = run(std::string("render QVMAXVAL -q --in A=sine:440 --seconds ") +
                              length + " -o " + path("max.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        const Outcome p = run("run -q " + path("p.json") + " --seconds " + length);
        ASSERT_EQ(p.status, 0) << p.err;
        int channels = 0, rate = 0;
        // Both files are mono, so the sample count equals the frame count.
        EXPECT_EQ(readWav("max.wav", channels, rate).size(), frames);
        EXPECT_EQ(readWav("p.wav", channels, rate).size(), frames);
    }
}

TEST_F(QvhostTest, RendersGeneratorsToAWavFile)
{
    // With B at 0, the larger of the two inputs is the sine's positive half.
    const Outcome r =
        run("render QVMAXVAL --in A=sine:440 --in B=const:0 --seconds 1 -o " + path("max.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    int channels = 0, rate = 0;
    const auto out = readWav("max.wav", channels, rate);
    EXPECT_EQ(channels, 1);
    // No --rate is given, so 48000 Hz is the default rate.
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(out.size(), 48000u);
    // Every 97th sample is checked, landing at many different points of the 440 Hz cycle. For
    // example, n = 97 lies 0.889 of a cycle in, where the sine is negative and 0 is expected.
    for (size_t n = 0; n < out.size(); n += 97)
    {
        // fmod keeps only the fraction of the cycle before it is scaled by 2π.
        const double s = std::sin(2 * std::numbers::pi * std::fmod(440.0 * n / 48000.0, 1.0));
        EXPECT_NEAR(out[n], std::max(s, 0.0), 1e-6) << n;
    }
}

TEST_F(QvhostTest, FiltersNoiseWithLabelledSettings)
{
    // FilterType=0 here and FilterType=LowPass below must give identical samples, so the noise
    // must come out the same on each run.
    const Outcome r = run("render QVFILTERBIQUAD --in Input=noise --in Frequency=const:100 "
                          "--in Q=const:0.0707 --set FilterType=0 --seconds 2 -o " +
                          path("lp.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Outcome named = run("render QVFILTERBIQUAD --in Input=noise --in Frequency=const:100 "
                              "--in Q=const:0.0707 --set FilterType=LowPass --seconds 2 -o " +
                              path("named.wav"));
    ASSERT_EQ(named.status, 0) << named.err;
    int channels = 0, rate = 0;
    const auto lp = readWav("lp.wav", channels, rate);
    EXPECT_EQ(readWav("named.wav", channels, rate), lp); // a label is its value
    // Power well below the 1 kHz cutoff against well above it.
    auto power = [&](double hz)
    {
        // Sums, over blocks of 4800 samples (0.1 s), the squared magnitude of one DFT bin at hz.
        // Two seconds at 48000 Hz give 20 whole blocks.
        double sum = 0;
        for (size_t start = 0; start + 4800 <= lp.size(); start += 4800)
        {
            std::complex<double> acc = 0;
            for (size_t n = 0; n < 4800; ++n)
                acc += static_cast<double>(lp[start + n]) *
                       std::polar(1.0, -2 * std::numbers::pi * hz * n / 48000);
            sum += std::norm(acc);
        }
        return sum;
    };
    EXPECT_GT(10 * std::log10(power(200) / power(8000)), 30.0); // 12 dB/octave, three octaves

    // An unknown label fails, and the message lists the labels that exist.
    const Outcome bad = run("render QVFILTERBIQUAD --set FilterType=Sideways -o " + path("x.wav"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("LowPass"), std::string::npos) << bad.err; // lists the labels
}

TEST_F(QvhostTest, PlotsTheOutputsIntoAPng)
{
    const Outcome r = run("plot QVENVADSR --in Gate=square:1:0.5 --in Attack=const:0.5 "
                          "--in Decay=const:0.5 --in Sustain=const:0.5 --in Release=const:0.6 "
                          "--in OutputLevel=const:1 --seconds 3 -o " +
                          path("adsr.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream png(path("adsr.png"), std::ios::binary);
    // A PNG starts with 8 signature bytes, and bytes 1 to 3 spell PNG.
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    EXPECT_GT(fs::file_size(path("adsr.png")), 5000u); // a drawing, not an empty frame
    // The event log shows the envelope's cycles.
    EXPECT_NE(r.out.find("Output         streaming"), std::string::npos) << r.out;

    // plot without -o is an error; any non-zero status is accepted.
    const Outcome missing = run("plot QVENVADSR --seconds 1");
    EXPECT_NE(missing.status, 0);
    // square:0 is refused before anything is drawn, so bad.png must not exist.
    const Outcome bad = run("plot QVENVADSR --in Gate=square:0 -o " + path("bad.png"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_FALSE(fs::exists(path("bad.png")));
}

TEST_F(QvhostTest, ArpeggiatesMessagesSentFromTheCommandLine)
{
    // Three note-ons arrive at frame 0. With Mode=1 and OctaveRange=1, the log must show them
    // rising, then an octave up, then again from the start.
    const Outcome r = run("render QVMIDIARPEGGIATOR --in ClockIn=clock:8 --set Mode=1 "
                          "--set OctaveRange=1 --send 0:MidiIn=90,3C,64 --send 0:MidiIn=90,40,64 "
                          "--send 0:MidiIn=90,43,64 --seconds 1 --midi-out MidiOut=" +
                          path("arp.mid"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> ons;
    int offs = 0;
    std::istringstream log(r.out);
    for (std::string line; std::getline(log, line);)
    {
        if (auto at = line.find("note-on ch 1 note "); at != std::string::npos)
            ons.push_back(std::stoi(line.substr(at + 18)));
        // A bool adds 0 or 1 to the count.
        offs += line.find("note-off ch 1") != std::string::npos;
    }
    // Eight notes in one second: 60, 64 and 67, the same three 12 higher, then 60 and 64 again.
    EXPECT_EQ(ons, (std::vector<int>{60, 64, 67, 72, 76, 79, 60, 64}));
    EXPECT_EQ(offs, 8);

    // The written file plays the same notes back into a converter.
    const Outcome back = run("render QVMIDITOCV --midi MidiIn=" + path("arp.mid") +
                             " --seconds 1 -o " + path("cv.wav"));
    ASSERT_EQ(back.status, 0) << back.err;
    int channels = 0, rate = 0;
    const auto cv = readWav("cv.wav", channels, rate);
    ASSERT_EQ(channels, 3);
    // Pitch (channel 2) at the fourth note (0.375 s + a little): note 72.
    EXPECT_NEAR(cv[(18000 + 100) * 3 + 1], 0.5 + (72 - 69) / 120.0, 1e-6);
    EXPECT_EQ(cv[(18000 + 100) * 3 + 0], 1.0f); // gate high
    // Frame 21000 is 0.4375 s, half a step into the fourth note, where its gate must already be
    // low.
    EXPECT_EQ(cv[(21000 + 100) * 3 + 0], 0.0f); // and low after its note-off
}

TEST_F(QvhostTest, RendersAsBeforeItRanOnThePatchEngine)
{
    // tests/qvhost/reference holds what these commands wrote when render had
    // a run loop of its own; on the engine every sample must stay the same.
    // (adsr_gates was written again when patches began to start before their
    // first frame: the square's first rise, at frame 0, now attacks.)
    const struct
    {
        const char* name;
        const char* command;
    } cases[] = {
        {"svf_sweep",
         R"(render QVFILTERSTATEVAR --in Input=noise:0.5 --in Pitch=ramp:0.2:0.9 --in Resonance=const:0.6 --set Slope=24dB --frames 4800)"},
        {"adsr_gates",
         R"(render QVENVADSR --in Gate=square:20:0.5 --in Attack=const:0.3 --in Release=const:0.4 --block 37 --frames 9600)"},
        {"cabinet_saw", R"(render "SE QVCMV48" --in Input=saw:110:0.4 --frames 4800)"},
        {"midi_to_cv",
         R"(render QVMIDITOCV --send 0:MidiIn=90,3C,64 --send 0.03:MidiIn=90,43,50 --send 0.06:MidiIn=80,43,00 --frames 4800)"},
        {"delay_network",
         R"(render DelayNetwork --in Audio_In=noise:0.3 --in "1: Delay Time=const:0.5" --in "Fbk:1>1 +/-10=const:0.5" --in "1: Damping 0-10=const:0.2" --frames 4800)"},
        {"biquad_at",
         R"(render QVFILTERBIQUAD --in Input=noise:0.5 --in Frequency=const:100 --at 0.04:FilterType=HighPass --frames 4800)"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case writes now.wav, replacing the previous case's file.
        const auto r = run(std::string(c.command) + " -o " + path("now.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        const std::string reference =
            std::string(QV_SOURCE_DIR) + "/tests/qvhost/reference/" + c.name + ".wav";
        // The reference lives in the source tree, so it is opened directly rather than through
        // readWav, which reads from the test folder.
        SNDFILE* f = sf_open(reference.c_str(), SFM_READ, &info);
        ASSERT_TRUE(f) << reference;
        std::vector<float> expected(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(f, expected.data(), info.frames);
        sf_close(f);
        int channels = 0, rate = 0;
        // Samples must match bit for bit, with no tolerance.
        EXPECT_EQ(readWav("now.wav", channels, rate), expected);
        EXPECT_EQ(channels, info.channels);
    }
}

TEST_F(QvhostTest, AValueSetLaterArrivesAtItsSample)
{
    // Switching the arpeggiator off at 0.3 s ends the note sounding then, at
    // frame 14400, between two clock edges.
    const auto r = run("render QVMIDIARPEGGIATOR --in ClockIn=clock:8 --set Mode=Up "
                       "--send 0:MidiIn=90,3C,64 --at 0.3:Mode=Off --seconds 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    // Frame 14400 is 0.3 × 48000, and the log row at that frame must be the note-off.
    EXPECT_NE(r.out.find("14400      0.300000     MidiOut        midi 80 3C 60"), std::string::npos)
        << r.out;
    // No note-on for the same key may follow, searching from the first 14400 in the log.
    EXPECT_EQ(r.out.find("90 3C 64", r.out.find("14400")), std::string::npos) << r.out;
}

TEST_F(QvhostTest, LogsIntOutputsIncludingTheirStartingValues)
{
    const Outcome r = run("render QVMIDICHORDNOTES --set Mode=3 --send 0:MidiIn=90,2D,64 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The last value logged for each string and level.
    std::map<std::string, int> last;
    std::istringstream log(r.out);
    for (std::string line; std::getline(log, line);)
    {
        // Lines without both a pin and a value are skipped.
        const auto pin = line.find(R"("pin":")");
        const auto value = line.find(R"("value":)");
        if (pin == std::string::npos || value == std::string::npos)
            continue;
        const auto end = line.find('"', pin + 7);
        // pin + 7 skips `"pin":"` and value + 8 skips `"value":`. stoi stops at the comma after
        // the number, and a later line for the same pin overwrites the earlier value.
        last[line.substr(pin + 7, end - pin - 7)] = std::stoi(line.substr(value + 8));
    }
    const int strings[6] = {0, 45, 52, 57, 61, 64};
    for (int k = 0; k < 6; ++k)
    {
        // StringNote1 must end at 0 while the other strings hold the listed notes, and every
        // string level must end at 100.
        EXPECT_EQ(last["StringNote" + std::to_string(k + 1)], strings[k]) << k;
        EXPECT_EQ(last["StringLevel" + std::to_string(k + 1)], 100) << k;
    }
    EXPECT_EQ(last["NoteOut"], 45);

    const Outcome described = run("describe QVMIDIROUTER16GTR");
    EXPECT_EQ(described.status, 0);
    EXPECT_NE(described.out.find("StringOut6"), std::string::npos);
}

TEST_F(QvhostTest, PlaysAStandardMidiFileWithItsTempoMap)
{
    const std::string melody = std::string(QV_SOURCE_DIR) + "/examples/melody.mid";
    const Outcome r = run("render QVMIDITOCV --midi MidiIn=" + melody + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The last note-off is two beats after the last note-on at 3.25 s, the
    // second beat at 90 bpm: 4.333 s, and the render runs half a second on.
    EXPECT_NE(r.out.find(R"("frame":208000,"index":1,"pin":"GateOut")"), std::string::npos)
        << r.out;
}

TEST_F(QvhostTest, ReadsRunningStatusAndSmpteTime)
{
    // One track, 25 fps x 40 ticks (1 ms per tick): note-on 60 at 100 ms, then
    // note-on 64 at 300 ms and note-off 60 at 500 ms by running status.
    const std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\xE7\x28", 14) +
                             std::string("MTrk\0\0\0\x11", 8) +
                             std::string("\x64\x90\x3C\x64" // +100: 90 3C 64
                                         "\x81\x48\x40\x64" // +200: (90) 40 64
                                         "\x81\x48\x3C\x00" // +200: (90) 3C 00
                                         "\x00\xFF\x2F\x00",
                                         16) +
                             std::string("\0", 1); // one byte of slack inside the chunk
    std::ofstream(path("rs.mid"), std::ios::binary) << file;
    const Outcome r = run("render QVMIDITOCV --midi MidiIn=" + path("rs.mid") + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // 100 ms and 300 ms at 48000 Hz are frames 4800 and 14400.
    EXPECT_NE(r.out.find(R"("frame":4800,"index":1,"pin":"GateOut")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("frame":14400,"index":2,"pin":"PitchOut")"), std::string::npos)
        << r.out;
}

// Tracks merged at one tick: a note that ends in one track where the same
// key starts in another must end first (else its note-off would end the new
// note), and a note of no length within one track keeps its own order.
TEST(MidiFileMerge, NoteOffsGoFirstAcrossTracksAndEachTrackKeepsItsOrder)
{
    auto track = [](const std::string& events)
    {
        const std::string body = events + std::string("\x00\xFF\x2F\x00", 4);
        // The track length is written as three zero bytes followed by one char, so a body must
        // stay under 256 bytes.
        return std::string("MTrk\0\0\0", 7) + static_cast<char>(body.size()) + body;
    };
    // Format 1, three tracks, 96 ticks per quarter note (120 bpm: 0.5 s).
    const std::string file = std::string("MThd\0\0\0\x06\0\x01\0\x03\0\x60", 14) +
                             track(std::string("\x60\x90\x3C\x64"
                                               "\x60\x80\x3C\x40",
                                               8)) + // 60 from the beat
                             track(std::string("\x00\x90\x3C\x64"
                                               "\x60\x90\x3C\x00",
                                               8)) + // 60 up to it
                             track(std::string("\x60\x90\x40\x64"
                                               "\x00\x80\x40\x40",
                                               8)); // 64 of no length
    const auto messages =
        qvhost::parseMidiFile(std::vector<uint8_t>(file.begin(), file.end()), "merge.mid");
    std::vector<std::vector<uint8_t>> onTheBeat;
    // 0.5 s is tick 96, the first beat; 1e-9 allows for rounding.
    for (const auto& m : messages)
        if (std::abs(m.time - 0.5) < 1e-9)
            onTheBeat.push_back(m.bytes);
    // A note-on with velocity 0 ends a note, so track 2's ending comes before track 1's start.
    // Track 3's start and end keep their own order.
    const std::vector<std::vector<uint8_t>> expected = {
        {0x90, 0x3C, 0x00}, {0x90, 0x3C, 0x64}, {0x90, 0x40, 0x64}, {0x80, 0x40, 0x40}};
    EXPECT_EQ(onTheBeat, expected);
}

TEST_F(QvhostTest, CorruptOrTruncatedMidiFilesAreClearErrors)
{
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/examples/melody.mid", std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    // The slicing and the byte edits below need a file at least this long.
    ASSERT_GT(good.size(), 60u);
    std::vector<std::string> bad = {"", "MThd", good.substr(0, 20), good.substr(0, good.size() - 7),
                                    "RIFF and then some text that is no MIDI file at all"};
    std::string scrambled = good;
    // Leaves the first 14 bytes as they were and spoils every third byte after them.
    for (size_t i = 14; i < scrambled.size(); i += 3)
        scrambled[i] = static_cast<char>(0xFF);
    bad.push_back(scrambled);
    std::string hugeLength = good;
    hugeLength[18] = hugeLength[19] = hugeLength[20] = hugeLength[21] = static_cast<char>(0x7F);
    bad.push_back(hugeLength);
    for (size_t i = 0; i < bad.size(); ++i)
    {
        // Each case overwrites bad.mid.
        std::ofstream(path("bad.mid"), std::ios::binary) << bad[i];
        const Outcome r = run("render QVMIDITOCV --midi MidiIn=" + path("bad.mid") +
                              " --seconds 1 -o " + path("out.wav"));
        EXPECT_EQ(r.status, 2) << "case " << i << ": " << r.err;
        EXPECT_NE(r.err.find("MIDI file"), std::string::npos) << r.err;
        // No output file may exist after a failed MIDI read; the remove still clears one so that a
        // case cannot spoil the next.
        EXPECT_FALSE(fs::exists(path("out.wav")));
        fs::remove(path("out.wav"));
    }
    // A byte value that is not hex is refused.
    const Outcome hex = run("render QVMIDITOCV --send 0:MidiIn=90,XY --seconds 1");
    EXPECT_EQ(hex.status, 2);
    EXPECT_NE(hex.err.find("hex values"), std::string::npos) << hex.err;
    // Messages can go only to a MIDI input, and GateOut is not one.
    const Outcome wrongPin = run("render QVMIDITOCV --send 0:GateOut=90 --seconds 1");
    EXPECT_EQ(wrongPin.status, 2);
    EXPECT_NE(wrongPin.err.find("not a MIDI input"), std::string::npos) << wrongPin.err;
}

TEST_F(QvhostTest, PlotsMagnitudeResponses)
{
    const Outcome one = run("plot \"SE QVCMV48\" --response -o " + path("cmv.png"));
    ASSERT_EQ(one.status, 0) << one.err;
    // 5000 bytes separates a drawn plot from an empty image.
    EXPECT_GT(fs::file_size(path("cmv.png")), 5000u);
    const Outcome many = run("plot QVFILTERBIQUAD --response --set FilterType=HighPass --compare "
                             "QVFILTERSTATEVAR -o " +
                             path("filters.png"));
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(fs::exists(path("filters.png")));
    // --compare without --response fails.
    const Outcome alone = run("plot QVMINVAL --compare QVMAXVAL -o " + path("x.png"));
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("--compare goes with --response"), std::string::npos) << alone.err;
    // A module with no audio path has no response to plot, and nothing is written.
    const Outcome noAudio = run("plot QVMIDITOPULSE --response -o " + path("x.png"));
    EXPECT_EQ(noAudio.status, 2);
    EXPECT_FALSE(fs::exists(path("x.png")));
}

TEST_F(QvhostTest, ReadsInputFilesAtTheirOwnRate)
{
    std::vector<float> ramp(1000);
    // The ramp rises 0.001 per frame, so frame 500 holds 0.5.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.001f * static_cast<float>(i);
    writeWav("ramp.wav", ramp, 44100);

    // --rate matches the file's 44100 Hz and no length is given, so the file's 1000 frames set the
    // length.
    const Outcome ok = run("render QVDBTOVOLT --rate 44100 --in Input=" + path("ramp.wav") +
                           " --in Reference=const:0.5 -o " + path("out.wav") + " --format pcm24");
    ASSERT_EQ(ok.status, 0) << ok.err;
    int channels = 0, rate = 0;
    const auto out = readWav("out.wav", channels, rate);
    ASSERT_EQ(out.size(), ramp.size()); // the file sets the length
    EXPECT_EQ(rate, 44100);
    // pcm24 quantizes the output, hence the 1e-5 tolerance.
    EXPECT_NEAR(out[500], 0.5 * std::pow(10.0, 0.5 * 0.05 * 10), 1e-5);

    // Asking for 48000 Hz with a 44100 Hz file fails, and the message names both rates.
    const Outcome mismatch = run("render QVDBTOVOLT --rate 48000 --in Input=" + path("ramp.wav") +
                                 " -o " + path("never.wav"));
    EXPECT_EQ(mismatch.status, 2);
    EXPECT_NE(mismatch.err.find("44100 Hz"), std::string::npos) << mismatch.err;
    EXPECT_NE(mismatch.err.find("48000 Hz"), std::string::npos) << mismatch.err;
    EXPECT_FALSE(fs::exists(path("never.wav")));
}

// One refused command line, with a piece of the one-line error it must print.
struct BadInput
{
    const char* args; // {dir} stands for the test folder
    const char* says;
};

TEST_F(QvhostTest, BadInputGetsOneClearLineAndNoOutputFile)
{
    // An empty WAV, a file that starts like RIFF but holds no readable audio, and a mono file for
    // the channel 2 case.
    writeWav("empty.wav", {}, 48000);
    std::ofstream(path("corrupt.wav")) << "RIFF\x10\0\0\0WAVEfmt garbage that is not audio";
    writeWav("mono.wav", std::vector<float>(100, 0.1f), 48000);

    const BadInput cases[] = {
        {"render NOSUCHMODULE", "unknown module \"NOSUCHMODULE\""},
        {"render QVMAXVAL --in C=const:1", "has no pin \"C\""},
        {"render QVMAXVAL --in Out=const:1", "Out is not an audio input"},
        {"render QVMAXVAL --set A=1", "A is an audio input"},
        {"render QVMAXVAL --in A=sine:abc", "\"abc\" is not a number"},
        {"render QVMAXVAL --in A=sine:-3", "above 0 Hz"},
        {"render QVMAXVAL --in A=square:100:1.5", "duty cycle"},
        {"render QVMAXVAL --in A=step:1:2", "step takes 3"},
        {"render QVMAXVAL --in A=const", "const takes 1"},
        {"render QVMAXVAL --in A", "expected PIN=VALUE"},
        {"render QVMAXVAL --in A={dir}/missing.wav", "cannot read sound file"},
        {"render QVMAXVAL --in A={dir}/empty.wav", "is empty"},
        {"render QVMAXVAL --in A={dir}/corrupt.wav", "cannot read sound file"},
        {"render QVMAXVAL --in A={dir}/mono.wav#2", "channel 2 was asked for"},
        {"render QVMAXVAL --in A=const:1 --in A=const:2", "given twice"},
        {"render QVMAXVAL --at 5:A=1 --seconds 1", "past the end"},
        {"render QVMAXVAL --at x:A=1", "expected T:PIN=VALUE"},
        {"render QVMAXVAL --format mp3", "--format must be"},
        {"render QVMAXVAL --frames 0", "--frames must be above 0"},
        {"render QVMAXVAL --seconds inf", "--seconds inf: the length must be below "},
        {"render QVMAXVAL --seconds 1e400", "--seconds inf: the length must be below "},
        {"render QVMAXVAL --seconds 1e300", "--seconds 1e+300: the length must be below "},
        {"render QVMAXVAL --seconds nan", "--seconds: the length is not a number"},
        {"render QVMAXVAL --block 0", "--block must lie"},
        {"render QVMAXVAL --rate 10", "--rate must lie"},
        {"render QVMAXVAL --connect A", "--connect: A is not an audio output"},
        {"render DelayNetwork --connect 33,Nowhere", "has no pin \"Nowhere\""},
    };
    for (const auto& c : cases)
    {
        std::string args = c.args;
        // Only the first {dir} is replaced; no case holds more than one.
        if (auto at = args.find("{dir}"); at != std::string::npos)
            args.replace(at, 5, dir.string());
        // Each case gets -o appended, so any out.wav left behind shows that output was written.
        const Outcome r = run(args + " -o " + path("out.wav"));
        SCOPED_TRACE(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline: the error is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
        // Only the top level of the folder is searched for partial files here.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().string().find("partial"), std::string::npos) << entry.path();
    }
}

// The event log shows what a module reported, each report once, and a MIDI
// message at its own length (the pack forwards messages as 4 bytes, the
// fourth a 0 that no 3-byte message has).
TEST_F(QvhostTest, TheEventLogShowsEachReportOnceAndMessagesAtTheirLength)
{
    // Each case gives the command, a piece of the log, and how many times that piece must appear.
    const struct
    {
        const char* args;
        const char* line;
        int times;
    } cases[] = {
        {"render QVMAXVAL --in A=sine:440 --in B=const:0 --frames 8", "Out            streaming",
         1},
        {"render QVMIDISW12 --send 0:MidiIn=90,43,69 --frames 64",
         "MidiOutA       midi 90 43 69  note-on ch 1 note 67 vel 105", 1},
        {"render QVMIDISW12 --send 0:MidiIn=90,43,69 --frames 64 --json", R"("bytes":[144,67,105])",
         1},
        {"render QVMIDISW12 --send 0:MidiIn=C0,05 --frames 64", "midi C0 05  program", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        int found = 0;
        // The search steps one character past each hit, so a report printed twice counts twice.
        for (size_t at = r.out.find(c.line); at != std::string::npos;
             at = r.out.find(c.line, at + 1))
            ++found;
        EXPECT_EQ(found, c.times) << r.out;
    }
}

TEST_F(QvhostTest, UnknownPackFolderIsReported)
{
    // --plugins names a folder that does not exist, so loading the pack fails with status 2.
    const Outcome r = run("--plugins " + path("nowhere") + " render QVMAXVAL --frames 8");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot load pack Comparators"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Patches

class QvhostPatchTest : public QvhostTest
{
protected:
    // Returns the full path of the written patch, for use on the command line.
    std::string writePatch(const std::string& name, const std::string& json)
    {
        std::ofstream(path(name)) << json;
        return path(name);
    }
};

TEST_F(QvhostPatchTest, ARunGivesWhatTheSameModuleRendersAndReadsFilesBesideThePatch)
{
    std::vector<float> input(4800);
    // A 4800-frame sine with amplitude 0.5.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    writeWav("in.wav", input, 48000);
    // B holds the output at 0.1 for ever: no tail, so the run ends with A.
    const auto patch = writePatch("max.json", R"({ "tail": 0,
      "nodes": { "a": { "signal": "in.wav" }, "b": { "signal": "const:0.1" },
                 "max": { "module": "QVMAXVAL" } },
      "connect": [ ["a.Output", "max.A"], ["b.Output", "max.B"] ],
      "outputs": [ { "file": "ignored.wav", "channels": ["max.Out"] } ] })");
    // -o replaces the output file the patch itself names.
    const auto ran = run("run " + patch + " -q -o " + path("patch.wav"));
    ASSERT_EQ(ran.status, 0) << ran.err << ran.out;
    const auto rendered = run("render QVMAXVAL --in A=" + path("in.wav") + " --in B=const:0.1 -o " +
                              path("render.wav"));
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    int channels = 0, rate = 0;
    const auto fromPatch = readWav("patch.wav", channels, rate);
    EXPECT_EQ(channels, 1);
    // The patch's output must equal, sample for sample, a render of the same module with the same
    // inputs.
    EXPECT_EQ(fromPatch, readWav("render.wav", channels, rate));
    EXPECT_FALSE(fs::exists("ignored.wav"));
}

// Every example patch runs as a fresh clone has it, from a folder of its own
// (so that no file an earlier run or script wrote can stand in for one it
// needs) and writes each output it names; a patch played live is checked.
TEST_F(QvhostPatchTest, EveryExamplePatchRunsFromAFreshSourceTree)
{
    const fs::path examples = fs::path(QV_SOURCE_DIR) / "examples" / "patches";
    const fs::path before = fs::current_path();
    // Runs from the test folder, so relative output names in each patch land there and are checked
    // there; the old folder is restored after the loop.
    fs::current_path(dir);
    int patches = 0;
    for (const auto& entry : fs::directory_iterator(examples))
    {
        if (entry.path().extension() != ".json")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++patches;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        // A patch that names "jack" is only checked, never run.
        const bool live = text.find("\"jack\"") != std::string::npos;
        const auto r = run((live ? "check " : "run -q ") + entry.path().string());
        EXPECT_EQ(r.status, 0) << r.err;
        // Every "file" value in the patch text must exist in the test folder after the run.
        const std::regex file(R"re("file"\s*:\s*"([^"]+)")re");
        for (std::sregex_iterator it(text.begin(), text.end(), file), end; !live && it != end; ++it)
            EXPECT_TRUE(fs::exists(dir / (*it)[1].str())) << (*it)[1];
    }
    fs::current_path(before);
    // At least five example patches are expected.
    EXPECT_GE(patches, 5);
}

// A sampler reads its file beside the patch: a stereo file is played as
// the mean of its channels, and a file recorded at half the patch's rate
// lasts twice as many frames. The run ends with each output's peak in dBFS
// (20 log10 of the largest magnitude) and its samples beyond full scale.
TEST_F(QvhostPatchTest, ASamplerPlaysItsFileAndTheRunEndsWithEachOutputsLevels)
{
    // 240 frames at 24 kHz, left 0.8 and right 0.4: 10 ms of 0.6.
    std::vector<float> stereo;
    for (int i = 0; i < 240; ++i)
        stereo.insert(stereo.end(), {0.8f, 0.4f});
    // 240 frames at 24000 Hz is 10 ms.
    writeWav("hit.wav", stereo, 24000, 2);
    const auto patch = writePatch("hit.json", R"({ "rate": 48000, "seconds": 0.1,
      "nodes": { "gate": { "signal": "step:0:0:1" },
                 "hit": { "host": "sampler", "set": { "File": "hit.wav" } },
                 "mix": { "host": "mixer", "set": { "Gain1": 2 } } },
      "connect": [ ["gate.Output", "hit.Gate"], ["hit.Output", "mix.Input1"] ],
      "outputs": [ { "file": "hit_out.wav", "channels": ["hit.Output", "mix.Output"] } ] })");
    const auto ran = run("run " + patch + " -o " + path("hit_out.wav"));
    ASSERT_EQ(ran.status, 0) << ran.err << ran.out;
    int channels = 0, rate = 0;
    const auto out = readWav("hit_out.wav", channels, rate);
    ASSERT_EQ(channels, 2);
    size_t whole = 0, sounding = 0;
    for (size_t f = 0; f < out.size() / 2; ++f)
    {
        // Only channel 0, hit.Output, is counted.
        whole += out[2 * f] == 0.6f;
        sounding += out[2 * f] != 0.0f;
    }
    // The last frame falls halfway between the last sample and the silence after.
    EXPECT_EQ(sounding, 480u);
    EXPECT_EQ(whole, 479u);
    // 0.6 is -4.4 dBFS; doubled, 1.2 is +1.6 dBFS and over full scale.
    EXPECT_NE(ran.out.find("qvhost: hit.Output -4.4 dBFS, 0 clipped\n"), std::string::npos)
        << ran.out;
    // 479 clipped matches the 479 frames where hit.Output is the full 0.6, doubled to 1.2.
    EXPECT_NE(ran.out.find("qvhost: mix.Output 1.6 dBFS, 479 clipped\n"), std::string::npos)
        << ran.out;
    // With -q, the level lines are not printed.
    const auto quiet = run("run " + patch + " -q -o " + path("hit_out.wav"));
    EXPECT_EQ(quiet.out.find("dBFS"), std::string::npos) << quiet.out;
}

TEST_F(QvhostPatchTest, CheckShowsTheRunOrderTheDelayedEdgeAndDrawsThePatch)
{
    // b's output feeds back into a, closing a cycle; check must report that edge as the delayed
    // one.
    const auto patch = writePatch("loop.json", R"({
      "nodes": { "src": { "signal": "sine:220" }, "a": { "host": "mixer" },
                 "b": { "host": "vca" } },
      "connect": [ ["src.Output", "a.Input1"], ["a.Output", "b.Input"],
                   ["b.Output", "a.Input2"] ] })");
    const auto checked = run("check " + patch + " --dot " + path("loop.dot"));
    ASSERT_EQ(checked.status, 0) << checked.err;
    // src has no inputs and comes first in the run order.
    EXPECT_NE(checked.out.find("1  src"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("b.Output -> a.Input2"), std::string::npos) << checked.out;
    std::ifstream dot(path("loop.dot"));
    const std::string drawing{std::istreambuf_iterator<char>(dot), {}};
    // rfind at position 0 tests that the drawing starts with this header.
    EXPECT_EQ(drawing.rfind("digraph patch {", 0), 0u);
    EXPECT_NE(drawing.find("style=dashed"), std::string::npos); // the delayed edge
}

TEST_F(QvhostPatchTest, PatchFaultsAreOneLineNamingFileNodeAndPinAndWriteNothing)
{
    // outputs also closes the patch object, so each JSON below that uses it leaves off its own
    // last brace.
    const std::string outputs = R"(, "outputs": [ { "file": ")" + path("never.wav") +
                                R"(", "channels": ["f.Output"] } ] })";
    const struct
    {
        const char* what;
        std::string json;
        const char* expected;
        // Extra arguments; most cases add none.
        const char* args = "";
    } cases[] = {
        {"unknown module", R"({ "nodes": { "f": { "module": "QVNOSUCH" } })" + outputs,
         "node \"f\""},
        {"unknown pin",
         R"({ "nodes": { "f": { "module": "QVMAXVAL", "set": { "Nope": 1 } } })" + outputs,
         "pin \"Nope\""},
        {"audio into MIDI",
         R"({ "nodes": { "s": { "signal": "sine:1" }, "f": { "module": "QVMIDITOCV" } },
              "connect": [ ["s.Output", "f.MidiIn"] ])" +
             outputs,
         "MidiIn"},
        {"not JSON", "{ nodes", "bad.json"},
        {"endless length", R"({ "nodes": { "f": { "module": "QVMAXVAL" } })" + outputs,
         "bad.json: the length must be below ", " --seconds inf"},
        {"no length", R"({ "nodes": { "f": { "module": "QVMAXVAL" } })" + outputs,
         "bad.json: the length is not a number", " --seconds nan"},
        {"endless tail", R"({ "nodes": { "f": { "module": "QVMAXVAL" } })" + outputs,
         "bad.json: the tail must be 0 seconds or more", " --tail inf"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every case writes over the same bad.json, so that is the name each error must cite.
        const auto patch = writePatch("bad.json", c.json);
        // The last three cases pass a length or tail on the command line, and the error must still
        // name bad.json.
        const auto r = run("run " + patch + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("bad.json"), std::string::npos) << r.err;
        // The message must hold no "::", as a C++ qualified name would.
        EXPECT_EQ(r.err.find("::"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // never.wav must not exist after any case.
        EXPECT_FALSE(fs::exists(path("never.wav")));
    }
}

} // namespace
