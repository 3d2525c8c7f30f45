// Values as people type them (units, labels, MIDI messages), the command
// line's mistakes and their exit status, the event log's words and plot's
// checks: qvhost run as a user runs it, and the shared value parser.
#include "descriptions.h"
#include "pin_values.h"

#include "qvhost_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

using qvtest::Outcome;

class ValuesTest : public qvtest::QvhostRun
{
protected:
    // The first printed sample of a one-frame render.
    double firstSample(const std::string& args) const
    {
        // Renders one frame with --print and --quiet, so stdout holds only a header line and the
        // line of frame 0.
        const Outcome r = run("render " + args + " --frames 1 --print --quiet");
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        // Finds the line of frame 0 by its leading "\n0 "; the value starts 3 characters later,
        // after the newline, the 0 and the space. For example, "frame Output\n0 0.5\n" gives 0.5.
        // With no such line the result is NaN, which fails any EXPECT_NEAR it meets.
        const auto line = r.out.find("\n0 ");
        return line == std::string::npos ? NAN : std::stod(r.out.substr(line + 3));
    }
};

// Looks a pin up by module id and pin name in loaded descriptions. EXPECT_TRUE names the module in
// the failure when the lookup finds nothing.
const qv::PinDescription& pinOf(const std::vector<qv::PackDescription>& packs,
                                const std::string& module, const std::string& pin)
{
    const auto found = qv::findModule(packs, module);
    EXPECT_TRUE(found) << module;
    return *found->module->findPin(pin);
}

// A typed unit is turned into volts and then into a sample value at one tenth of a volt, as the
// cases show. 440Hz is 440 V and so 44; 500mV is 0.5 V and so 0.05; 250ms on a 1 V per second pin
// is 0.25 V and so 0.025.
TEST(PinValues, UnitSuffixesBecomeSampleValues)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const struct
    {
        const char* module;
        const char* pin;
        const char* text;
        double sample;
    } cases[] = {
        {"QVFILTERBIQUAD", "Frequency", "1kHz", 100.0},
        {"QVFILTERBIQUAD", "Frequency", "440Hz", 44.0},
        {"QVFILTERBIQUAD", "Frequency", "2.5 kHz", 250.0},
        {"QVFILTERBIQUAD", "Frequency", "100", 100.0}, // a bare number is a sample value
        {"QVFILTERBIQUAD", "Frequency", "500V", 50.0}, // volts fit every audio pin
        {"QVFILTERBIQUAD", "Gain", "-6dB", -0.6},
        {"QVFILTERBIQUAD", "Q", "0.707", 0.707},
        {"QVFILTERBIQUAD", "Q", "7.07V", 0.707},
        {"QVTIMETOVOLT", "Input", "250ms", 0.025},
        {"QVTIMETOVOLT", "Input", "2s", 0.2},
        {"QVENVADSR", "Attack", "7.5V", 0.75},
        {"QVENVADSR", "Attack", "500mV", 0.05},
        {"QVFILTERSTATEVAR", "Pitch", "-4V", -0.4},
    };
    for (const auto& c : cases)
    {
        // Labels every failure in the loop with the pin and text it came from.
        SCOPED_TRACE(std::string(c.module) + "." + c.pin + " = " + c.text);
        EXPECT_NEAR(qv::parseSampleValue(pinOf(packs, c.module, c.pin), c.text), c.sample, 1e-12);
    }
}

// Each case types a unit the pin does not take, or a bare unit with no number ("s"). The error
// must list the units the pin does take, in the order given.
TEST(PinValues, AUnitThePinDoesNotTakeIsRefusedWithTheOnesItDoes)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const struct
    {
        const char* module;
        const char* pin;
        const char* text;
        const char* offers;
    } cases[] = {
        {"QVFILTERBIQUAD", "Frequency", "-6dB", "Hz, kHz, V"},
        {"QVFILTERBIQUAD", "Gain", "1kHz", "dB, V"},
        {"QVENVADSR", "Attack", "440Hz", "s, ms, V"},
        {"QVFILTERSTATEVAR", "Pitch", "1s", "Hz, kHz, V"},
        {"QVTIMETOVOLT", "Input", "3 parsecs", "s, ms, V"},
        {"QVTIMETOVOLT", "Input", "s", "s, ms, V"},
        {"SE QVCMV48", "Input", "1kHz", "V"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.module) + "." + c.pin + " = " + c.text);
        // Returning without an exception is itself a failure; only a qv::Error counts as a
        // refusal.
        try
        {
            qv::parseSampleValue(pinOf(packs, c.module, c.pin), c.text);
            ADD_FAILURE() << "accepted";
        }
        catch (const qv::Error& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.offers), std::string::npos) << e.what();
        }
    }
}

// A sample is a float: more would reach the module as infinity.
TEST(PinValues, AValueBeyondAFloatSampleIsRefused)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    // The pin has no range of its own, so the only limit that applies here is that of a float.
    const auto& frequency = pinOf(packs, "QVHZTOVOLT", "Input"); // a Hz pin without a range
    // 1e39 and -4e39 lie beyond the largest float, about 3.4e38. 1e300kHz overflows even before
    // its unit is applied.
    for (const char* text : {"1e300kHz", "1e39", "-4e39 V"})
        EXPECT_THROW(qv::parseSampleValue(frequency, text), qv::Error) << text;
    // 3e38 is just under the float limit, so it is accepted as the bare sample value it is.
    EXPECT_NEAR(qv::parseSampleValue(frequency, "3e38"), 3e38, 1e24); // still a float
}

TEST(PinValues, ALabelledControlTakesOnlyItsLabelsOrTheirNumbers)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const auto& type = pinOf(packs, "QVFILTERBIQUAD", "FilterType");
    const auto& unlabelled = pinOf(packs, "QVMIDIMUNGER", "Data1OutHigh");
    // A label and its number encode the same: Notch is 3.
    EXPECT_EQ(qv::encodeControlValue(type, "Notch"), qv::encodeControlValue(type, "3"));
    // Without labels any integer is taken, and 300 encodes to 4 bytes.
    EXPECT_EQ(qv::encodeControlValue(unlabelled, "300").size(), 4u); // no labels: any integer
    // The texts refused are a number past the last label, a negative number, a name that is not a
    // label, and a number that is not an integer.
    for (const char* text : {"7", "-1", "Bandpass", "2.5"})
    {
        SCOPED_TRACE(text);
        try
        {
            qv::encodeControlValue(type, text);
            ADD_FAILURE() << "accepted";
        }
        catch (const qv::Error& e)
        {
            // The refusal lists every label with its number, from 0=LowPass through 6=HighShelf.
            EXPECT_NE(std::string(e.what()).find("0=LowPass"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("6=HighShelf"), std::string::npos) << e.what();
        }
    }
}

// The valid cases cover the lengths their status asks for. Note-on, note-off, control change and
// pitch bend take two data bytes. Program change and channel pressure take one. A clock byte (F8)
// takes none. A system exclusive message runs from F0 to F7 with any length between.
TEST(PinValues, MidiMessagesHaveTheLengthTheirStatusAsks)
{
    const struct
    {
        std::vector<uint8_t> bytes;
        const char* fault; // nullptr: a whole message
    } cases[] = {
        {{0x90, 0x3C, 0x64}, nullptr},
        {{0x80, 0x3C, 0x00}, nullptr},
        {{0xB5, 0x7B, 0x00}, nullptr},
        {{0xC0, 0x05}, nullptr},
        {{0xD3, 0x40}, nullptr},
        {{0xE0, 0x00, 0x40}, nullptr},
        {{0xF0, 0x7E, 0x01, 0xF7}, nullptr},
        {{0xF8}, nullptr},
        {{0x90, 0x3C}, "status 90 takes 2 data bytes; got 1"},
        {{0x90, 0x3C, 0x64, 0x00}, "status 90 takes 2 data bytes; got 3"},
        {{0xC0, 0x05, 0x06}, "status C0 takes 1 data byte; got 2"},
        {{0xF8, 0x00}, "status F8 takes 0 data bytes; got 1"},
        {{0x3C, 0x64}, "starts with a status byte"},
        {{0x90, 0x90, 0x64}, "byte 2 is a status byte"},
        {{0xF0, 0x7E, 0x01}, "F0 to F7"},
        {{}, "starts with a status byte"},
    };
    for (const auto& c : cases)
    {
        // PrintToString shows the message's bytes in the trace of a failure.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        try
        {
            qv::checkMidiMessage(c.bytes);
            // Reaching this line means the message was accepted, which only the whole-message
            // cases allow.
            EXPECT_EQ(c.fault, nullptr) << "accepted";
        }
        catch (const qv::Error& e)
        {
            // ASSERT ends the test here, since a case with no fault text has nothing to look for
            // in the message.
            ASSERT_NE(c.fault, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
}

TEST_F(ValuesTest, UnitsWorkOnInputsAndInPatches)
{
    // 440 Hz on a 1 V per Hz input is 440 V. The module's output of 0.5 here is checked against a
    // tolerance of 1e-5.
    EXPECT_NEAR(firstSample("QVHZTOVOLT --in Input=const:440Hz"), 0.5, 1e-5);
    EXPECT_NEAR(firstSample("QVHZTOVOLT --in Input=const:0.44kHz"), 0.5, 1e-5);
    EXPECT_NEAR(firstSample("QVTIMETOVOLTENV --in Input=const:100ms"), 0.5, 1e-5);
    EXPECT_NEAR(firstSample("QVDBTOVOLT --in Input=const:20dB"), 10.0, 1e-4);
    EXPECT_NEAR(firstSample("QVVOLTTOHZ --in Input=const:5V"), 44.0, 1e-4);
    // A bare 0.5 is already a sample value, the same as 5V: 5 V divided by 10.
    EXPECT_NEAR(firstSample("QVVOLTTOHZ --in Input=const:0.5"), 44.0, 1e-4);

    // A Hz value on a dB input exits with status 2, and the message names dB, the unit the input
    // takes.
    const Outcome wrong = run("render QVDBTOVOLT --in Input=const:-6Hz --frames 1");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("dB"), std::string::npos) << wrong.err;

    // A patch sets an audio input in its unit too.
    std::ofstream(path("p.json")) << R"({"rate": 48000, "seconds": 0.01,
        "nodes": {"conv": {"module": "QVDBTOVOLT", "set": {"Input": "-20dB", "Reference": "5V"}}},
        "outputs": [{"file": "out.wav", "channels": ["conv.Output"]}]})";
    const Outcome patch = run("run '" + path("p.json") + "' -q -o '" + path("out.wav") + "'");
    ASSERT_EQ(patch.status, 0) << patch.err;
    std::ofstream(path("bad.json")) << R"({"rate": 48000, "seconds": 0.01,
        "nodes": {"conv": {"module": "QVDBTOVOLT", "set": {"Input": "-20Hz"}}},
        "outputs": [{"file": "out.wav", "channels": ["conv.Output"]}]})";
    // The patch that sets -20Hz on a dB input fails the same way, with exit 2, and quotes the
    // offending text.
    const Outcome bad = run("run '" + path("bad.json") + "' -q -o '" + path("out2.wav") + "'");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("-20Hz"), std::string::npos) << bad.err;
}

// The converters apply the same curves as the envelopes and filters, so what
// they put out shows what a typed time or pitch became at the module.
TEST_F(ValuesTest, TimesAndPitchesReachTheModuleOnTheirCurves)
{
    // Out: 1 V per Hz, so 1 kHz is 1000 V, the sample value 100.
    EXPECT_NEAR(firstSample("QVVOLTTOHZ --in Input=const:1kHz"), 100.0, 1e-3);
    // Out: 1 V per second, so 250 ms is 0.25 V.
    EXPECT_NEAR(firstSample("QVVOLTTOTIMEENV --in Input=const:250ms"), 0.025, 1e-6);
    EXPECT_NEAR(firstSample("QVVOLTTOTIME --in Input=const:2s"), 0.2, 1e-6);

    // 20 s is past the Attack range of 1 ms to 10 s, so it is refused before rendering, with the
    // range and the value in seconds.
    const Outcome tooLong = run("render QVENVADSR --in Attack=const:20s --frames 1");
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_NE(tooLong.err.find("Attack takes 1 ms .. 10 s; got 20 s"), std::string::npos)
        << tooLong.err;
    // 5 ms lies inside that range and renders normally.
    const Outcome fine = run("render QVENVADSR --in Attack=const:5ms --frames 64 --print -q");
    EXPECT_EQ(fine.status, 0) << fine.err;
}

// At 48 kHz the default Max Delay holds 8192 frames (170.667 ms): 250 ms
// wraps around to 12000 - 8192 frames, 79.333 ms. Said once, on stderr.
TEST_F(ValuesTest, ADelayTheModuleWrapsIsReportedOnce)
{
    const std::string wraps = "wraps around to 79.3333 ms";
    // The pin name holds a space and a colon, so the whole --in argument is quoted as one.
    const Outcome rendered =
        run("render DelayNetwork --in '1: Delay Time=const:250ms' --frames 256 -o '" +
            path("d.wav") + "'");
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_NE(rendered.err.find(wraps), std::string::npos) << rendered.err;
    // When the message is present, its first and last positions agree only if it appears exactly
    // once.
    EXPECT_EQ(rendered.err.find(wraps), rendered.err.rfind(wraps)) << rendered.err;

    std::ofstream(path("fdn.json")) << R"({"rate": 48000, "seconds": 0.05,
        "nodes": {"fdn": {"module": "DelayNetwork", "set": {"1: Delay Time": "250ms"}}},
        "outputs": [{"file": "out.wav", "channels": ["fdn.33"]}]})";
    const Outcome patch = run("run '" + path("fdn.json") + "' -o '" + path("out.wav") + "'");
    ASSERT_EQ(patch.status, 0) << patch.err;
    // A patch run without -q logs each value it set, with the unit, on stderr.
    EXPECT_NE(patch.err.find("fdn.1: Delay Time: 250 ms"), std::string::npos) << patch.err;
    // This check holds when the text is absent as well. Here it only rules out the message
    // appearing twice.
    EXPECT_EQ(patch.err.find(wraps), patch.err.rfind(wraps)) << patch.err;

    // In seconds mode a volt is a second: 250 ms fits in no buffer shorter than 0.340 s.
    const Outcome seconds = run("render DelayNetwork --set 'Time Mode=Time(s)' --set "
                                "'Max Delay(s)=0.340' --in '1: Delay Time=const:250ms' "
                                "--frames 256 -o '" +
                                path("e.wav") + "'");
    ASSERT_EQ(seconds.status, 0) << seconds.err;
    // No "wraps" text at all means the delay fit within the 0.340 s buffer.
    EXPECT_EQ(seconds.err.find("wraps"), std::string::npos) << seconds.err;
}

TEST_F(ValuesTest, DescribeShowsUnitsDefaultsBothWaysAndCabinetLevels)
{
    const Outcome biquad = run("describe QVFILTERBIQUAD");
    ASSERT_EQ(biquad.status, 0) << biquad.err;
    // Describe must show the units column, each pin's accepted units, and defaults in both forms:
    // the unit value and its sample value.
    for (const char* text : {" units ", " Hz, kHz, V ", "1 kHz = 100", " dB, V ", "0 dB = 0",
                             "1 V per Hz (1kHz = 100)"})
        EXPECT_NE(biquad.out.find(text), std::string::npos) << text;
    const Outcome adsr = run("describe QVENVADSR");
    EXPECT_NE(adsr.out.find("10^(0.4 V - 3) s"), std::string::npos) << adsr.out;
    // 3 V on T = 10^(0.4 V - 3) s is 10^-1.8 s.
    EXPECT_NE(adsr.out.find("15.8489 ms = 3 V = 0.3"), std::string::npos) << adsr.out;
    EXPECT_NE(adsr.out.find(" s, ms, V "), std::string::npos) << adsr.out;

    // The cabinet lines are checked against the descriptions themselves. Every module in the pack
    // holding SE QVCMV48 must print its own gain and rate.
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const auto found = qv::findModule(packs, "SE QVCMV48");
    ASSERT_TRUE(found);
    for (const auto& cabinet : found->pack->modules)
    {
        SCOPED_TRACE(cabinet.id);
        const Outcome r = run("describe '" + cabinet.id + "'");
        char expected[96];
        // %+.1f always prints a sign and one decimal, so a gain of 0 appears as "+0.0 dB".
        std::snprintf(expected, sizeof expected, "passband gain %+.1f dB", cabinet.passbandGainDb);
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
        std::snprintf(expected, sizeof expected, "made for %g Hz", cabinet.madeForRate);
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    }
}

TEST_F(ValuesTest, ControlsAndMessagesOutsideWhatAPanelSendsAreRefused)
{
    const struct
    {
        const char* args;
        const char* mentions;
    } cases[] = {
        {"render QVFILTERBIQUAD --set FilterType=7 --frames 4", "0=LowPass"},
        {"render QVFILTERBIQUAD --at 0.001:Slope=4 --frames 480", "3=48dB"},
        {"render QVMIDITOCV --send 0:MidiIn=90,3C --frames 64", "takes 2 data bytes"},
        {"render QVMIDITOCV --send 0:MidiIn=C0,01,02 --frames 64", "takes 1 data byte"},
        {"render QVMIDITOCV --send 0:MidiIn=3C,64 --frames 64", "status byte"},
        {"render QVMIDITOCV --send 0.5:MidiIn=90,3C,64 --seconds 0.25", "past the end"},
        {"render QVMIDITOCV --send 0.25:MidiIn=90,3C,64 --seconds 0.25", "past the end"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    }
    // A send at 0.2 s inside the render, and a label typed by name, are accepted.
    EXPECT_EQ(run("render QVMIDITOCV --send 0.2:MidiIn=90,3C,64 --seconds 0.25 -q").status, 0);
    EXPECT_EQ(run("render QVFILTERBIQUAD --set FilterType=HighShelf --frames 4 -q").status, 0);
}

TEST_F(ValuesTest, EveryUserErrorExitsTwo)
{
    // Every case must end with status 2 and some text on stderr. This holds for parsing faults of
    // the command line and for faults qvhost finds itself.
    const char* cases[] = {
        "",                                         // no command
        "frobnicate",                               // no such command
        "describe",                                 // a missing argument
        "render QVMAXVAL --bogus",                  // no such option
        "render QVMAXVAL --frames many",            // not a number
        "render QVMAXVAL --seconds 1 --frames 10",  // excluded together
        "plot QVENVADSR --seconds 1",               // -o missing
        "render QVMAXVAL --in A=warble --frames 4", // ours: an unknown source
        "describe QVMAXVALL",                       // ours: an unknown module
    };
    for (const char* args : cases)
    {
        SCOPED_TRACE(args);
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // Help alone is not an error and exits 0, both at the top level and for a command.
    EXPECT_EQ(run("--help").status, 0);
    EXPECT_EQ(run("render --help").status, 0);
}

// A broken description is not the user's typing: the commands that name a
// module say it lies in the module descriptions; a patch names the file like
// any other file of its run. Either way the exit status is that of bad input.
TEST_F(ValuesTest, AFaultInTheDescriptionsIsNamedAsOne)
{
    std::filesystem::create_directories(dir / "bad");
    // A lone "{" is a description file that cannot be parsed.
    std::ofstream(dir / "bad" / "Broken.json") << "{";
    std::ofstream(path("patch.json")) << R"({ "nodes": { "m": { "module": "QVMAXVAL" } } })";
    const std::string broken = (dir / "bad" / "Broken.json").string();
    const struct
    {
        std::string args;
        std::string before; // what precedes the file's name
    } cases[] = {
        {"list", "qvhost: module descriptions: "},
        {"describe QVMAXVAL", "qvhost: module descriptions: "},
        {"render QVMAXVAL --frames 4 -q", "qvhost: module descriptions: "},
        {"run '" + path("patch.json") + "' -q", "qvhost: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        // --descriptions comes before the command and points every case at the folder with the
        // broken file.
        const Outcome r = run("--descriptions '" + (dir / "bad").string() + "' " + c.args);
        EXPECT_EQ(r.status, 2);
        // rfind with start 0 only matches at position 0, so stderr must begin with the prefix, the
        // file's full path and ": ".
        EXPECT_EQ(r.err.rfind(c.before + broken + ": ", 0), 0u) << r.err;
    }
}

// The suggestions cover a missing "SE " prefix, wrong letter case, an extra or swapped letter, a
// wrong character, and a misspelt --compare module. A name near none of them points to qvhost list
// instead.
TEST_F(ValuesTest, RenderAndPlotSuggestTheModuleMeant)
{
    const struct
    {
        const char* args;
        const char* meant;
    } cases[] = {
        {"render QVCMV48 --frames 4", "did you mean SE QVCMV48?"},
        {"render 'se qvcfb44' --frames 4", "did you mean SE QVCFB44?"},
        {"render qvmaxval --frames 4", "did you mean QVMAXVAL?"},
        {"render QVMAXVALL --frames 4", "did you mean QVMAXVAL?"},
        {"plot QVENVADRS -o x.png", "did you mean QVENVADSR?"},
        {"plot QVCMJ96 --response -o x.png", "did you mean SE QVCMJ96?"},
        {"plot 'SE QVCMJ96' --response --compare QVCMV96 -o x.png", "did you mean SE QVCMV96?"},
        {"describe QVCM148", "did you mean SE QVCM148?"},
        {"render ZZZZZZZZ --frames 4", "qvhost list shows every module"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const Outcome r = run(std::string(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.meant), std::string::npos) << r.err;
    }
}

TEST_F(ValuesTest, TheEventLogSaysStreamingOrStillAndGivesMidiBytes)
{
    const Outcome text = run("render QVMIDITOCV --send 0.001:MidiIn=90,3C,64 --frames 256");
    ASSERT_EQ(text.status, 0) << text.err;
    // The text log of a MIDI-to-CV render must say "still" and must not contain "stream o".
    EXPECT_NE(text.out.find("still"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("stream o"), std::string::npos) << text.out;

    const Outcome json =
        run("render QVMIDIMUNGER --send 0.001:MidiIn=90,3C,64 --frames 256 --json");
    ASSERT_EQ(json.status, 0) << json.err;
    // In JSON the MIDI bytes are decimal: 90 3C 64 in hex is 144, 60, 100.
    EXPECT_NE(json.out.find(R"("bytes":[144,60,100])"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("event":"midi")"), std::string::npos) << json.out;

    // A gate rising at 1 ms sets the envelope streaming and it later goes still; both events must
    // be logged.
    const Outcome envelope = run("render QVENVADSR --in Gate=step:0.001:0:1 --frames 480 --json");
    EXPECT_NE(envelope.out.find(R"("event":"streaming")"), std::string::npos) << envelope.out;
    EXPECT_NE(envelope.out.find(R"("event":"still")"), std::string::npos) << envelope.out;

    // With -q or --quiet nothing at all is written to stdout, events included.
    for (const char* args : {"render QVMIDIMUNGER --send 0.001:MidiIn=90,3C,64 --frames 256 -q",
                             "render QVENVADSR --in Gate=step:0.001:0:1 --frames 480 --quiet"})
    {
        SCOPED_TRACE(args);
        const Outcome quiet = run(args);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.out, "");
    }
}

// The largest magnitude a --print render shows in a column, from a frame on.
double peakOf(const std::string& printed, int column, long fromFrame)
{
    // Expects the --print layout: one header line, then one line per frame with the frame number
    // followed by the columns.
    std::istringstream lines(printed);
    std::string line;
    std::getline(lines, line); // the header
    double peak = 0;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        long frame = 0;
        fields >> frame;
        double value = 0;
        // Reads the first column values in turn, so value ends as the one in the requested column.
        // For "205 0.1 -0.525" and column 2, that is -0.525.
        for (int c = 0; c < column; ++c)
            fields >> value;
        // Frames before fromFrame are skipped, which lets a caller measure only after a change has
        // settled. The peak starts at 0, so no lines give 0.
        if (frame >= fromFrame)
            peak = std::max(peak, std::fabs(value));
    }
    return peak;
}

TEST_F(ValuesTest, WhatTheModuleNotesSayIsWhatTheModulesDo)
{
    // Each claim as describe states it, and a run that shows it.
    const struct
    {
        const char* module;
        const char* note;
        const char* args;
        const char* shows; // in the event log; nullptr: not in it
        const char* absent;
    } logged[] = {
        {"QVMIDIMUNGER", "note-on of velocity 0 is rescaled",
         "--set Data2OutLow=10 --send 0.001:MidiIn=90,3C,00 --frames 256", "midi 90 3C 0A",
         nullptr},
        {"QVMIDIARPEGGIATOR", "MIDI channel 1 at velocity 100 (note-offs at 96)",
         "--in ClockIn=clock:8 --set Mode=Up --send 0:MidiIn=94,3C,1E --seconds 0.2",
         "midi 90 3C 64", "midi 94"},
        {"QVMIDIARPEGGIATOR", "note-offs at 96",
         "--in ClockIn=clock:8 --set Mode=Up --send 0:MidiIn=94,3C,1E --seconds 0.2",
         "midi 80 3C 60", nullptr},
    };
    for (const auto& c : logged)
    {
        SCOPED_TRACE(std::string(c.module) + " " + c.args);
        EXPECT_NE(run(std::string("describe ") + c.module).out.find(c.note), std::string::npos);
        const Outcome r = run(std::string("render ") + c.module + " " + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
        // The absence check runs only for rows that name something to be absent.
        if (c.absent)
        {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
        }
    }

    // Press 72, 60, 64, release 64: back to 72, the highest held, not to 60.
    EXPECT_NE(run("describe QVMIDITOCV").out.find("highest note still held"), std::string::npos);
    const Outcome cv = run("render QVMIDITOCV --send 0.001:MidiIn=90,48,64 --send "
                           "0.002:MidiIn=90,3C,64 --send 0.003:MidiIn=90,40,64 --send "
                           "0.004:MidiIn=80,40,00 --frames 240 --print -q");
    ASSERT_EQ(cv.status, 0) << cv.err;
    // Column 2 from frame 200 is after the release at 0.004 s (frame 192 at 48 kHz), so the peak
    // there is the held note's value.
    EXPECT_NEAR(peakOf(cv.out, 2, 200), 0.525, 1e-6) << cv.out;

    // A gate high from the start (held by a constant) is ignored until its
    // next rise; a square wave starts with the patch's first frame, so its
    // first rise is there.
    EXPECT_NE(run("describe QVENVADSR").out.find("waits for its next rise"), std::string::npos);
    const std::string envelope = "render QVENVADSR --seconds 0.9 --print -q --in Gate=";
    // A constant gate is high from the first frame and never rises, so the envelope stays at
    // exactly 0.
    EXPECT_EQ(peakOf(run(envelope + "const:1").out, 1, 0), 0.0);
    EXPECT_NEAR(peakOf(run(envelope + "square:1:0.5").out, 1, 0), 1.0, 1e-6);
    EXPECT_NEAR(peakOf(run(envelope + "sine:1").out, 1, 0), 1.0, 1e-6);

    // Near full resonance a 1 V sine at the cutoff comes out near 600 V.
    EXPECT_NE(run("describe QVFILTERSTATEVAR").out.find("625 times louder"), std::string::npos);
    const Outcome ring = run("render QVFILTERSTATEVAR --in Input=sine:440:0.1 --in "
                             "Resonance=const:10V --seconds 2 --print -q");
    // From frame 48000, one second in at 48 kHz, the ring has built up. Multiplying by 10 turns
    // the sample value back into volts, checked to within 20 V of 600.
    EXPECT_NEAR(peakOf(ring.out, 1, 48000) * 10, 600.0, 20.0);

    // Which channel numbers start at 0 and which at 1.
    const struct
    {
        const char* module;
        const char* from;
    } channels[] = {
        {"QVMIDIEVNTMSGTRG", "numbered from 0"},   {"QVMIDIFILTERPLUS", "numbered from 0"},
        {"QVMIDINOTERETRIG02", "numbered from 0"}, {"QVMIDIMUNGER", "numbered from 1"},
        {"QVMIDISW12", "numbered from 1"},         {"QVMIDISW31", "numbered from 1"}};
    // Only the describe text is checked for these modules' channel numbering.
    for (const auto& c : channels)
        EXPECT_NE(run(std::string("describe ") + c.module).out.find(c.from), std::string::npos)
            << c.module;
}

// The PNG's height from its header: the plot grows by a panel per series.
uint32_t pngHeight(const std::string& file)
{
    // A PNG starts with an 8-byte signature and the IHDR chunk's length, type and width. Its
    // height is the big-endian 32-bit value in bytes 20 to 23. A file too short to fill the buffer
    // leaves zeros, which read as height 0.
    std::ifstream png(file, std::ios::binary);
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    return (uint32_t{header[20]} << 24) | (uint32_t{header[21]} << 16) |
           (uint32_t{header[22]} << 8) | header[23];
}

TEST_F(ValuesTest, PlotChecksItsOutputAndWhatItCanMeasureAndShowsInputs)
{
    const struct
    {
        const char* args;
        const char* mentions;
    } refused[] = {
        {"plot QVENVADSR --seconds 1 -o /nonexistent-folder/a.png", "no folder"},
        {"plot QVENVADSR --seconds 1 -o DIR", "it is a folder"},
        {"plot QVENVADSR --response -o DIR/r.png", "no audio signal input"},
        {"plot QVVOLTTOHZ --response -o DIR/r.png", "no audio signal input"},
        {"plot 'SE QVCMV48' --response --compare QVMIDITOCV -o DIR/r.png", "QVMIDITOCV has no"},
        {"plot QVENVADSR --seconds 1 --show Attack2 -o DIR/a.png", "no pin"},
        {"plot QVENVADSR --seconds 1 --show Output -o DIR/a.png", "not an audio input"},
        {"plot QVENVADSR --response --show Gate -o DIR/a.png", "--show"},
    };
    for (const auto& c : refused)
    {
        std::string args = c.args;
        // Replaces every DIR in the case with the test's own folder, so the paths point at a real
        // folder.
        for (auto at = args.find("DIR"); at != std::string::npos; at = args.find("DIR"))
            args.replace(at, 3, dir.string());
        SCOPED_TRACE(args);
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    }
    // None of the refused response plots may have written a file.
    EXPECT_FALSE(fs::exists(path("r.png")));

    const Outcome alone = run("plot QVENVADSR --in Gate=sine:1 --seconds 1 -q -o " + path("a.png"));
    ASSERT_EQ(alone.status, 0) << alone.err;
    const Outcome shown = run(
        "plot QVENVADSR --in Gate=sine:1 --seconds 1 -q --show Gate,Trigger -o " + path("b.png"));
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Each series named by --show adds a panel 260 pixels tall; two series add 520.
    EXPECT_EQ(pngHeight(path("b.png")), pngHeight(path("a.png")) + 2 * 260); // two more panels
}

} // namespace
