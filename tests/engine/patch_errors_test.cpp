// Every fault of a patch is reported before anything runs, naming the patch
// file, the node and the pin.
#include "engine_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using qvtest::planOf;

namespace
{

// One faulty patch: the two fragments are spliced into a JSON skeleton, and the message is what
// the resulting error must report, always beginning with the file name test.json.
struct ErrorCase
{
    // Shown through SCOPED_TRACE, so a failing case is named in the test output instead of by its
    // position in the table.
    const char* what;
    const char* nodes;   // the "nodes" object's inside
    const char* connect; // the "connect" list's inside
    const char* message; // expected in the error
};

// Four correct nodes with no trailing comma: a MIDI source with one note-on at time 0 and four
// modules. The connection cases reuse it so that the connection is the only fault in the patch.
const char* const kVoice = R"("keys": { "midi": [[0, "90,3C,64"]] },
    "cv": { "module": "QVMIDITOCV" }, "hz": { "module": "QVVOLTTOHZ" },
    "chord": { "module": "QVMIDICHORDNOTES" }, "trig": { "module": "QVMIDIEVNTMSGTRG" })";

// Connection faults name the node and pin exactly as typed (e.g. "Inptu"). Type faults name both
// ends, e.g. an audio output into a midi input. In "int into int twice" the first connection into
// trig.Trigger is accepted and the second one is refused.
const ErrorCase kCases[] = {
    {"unknown module", R"("f": { "module": "QVNOSUCH" })", "",
     R"(test.json: node "f": unknown module "QVNOSUCH")"},
    {"unknown host node", R"("o": { "host": "theremin" })", "",
     R"(test.json: node "o": unknown host node "theremin" (oscillator, vca, mixer, pan, sampler, )"
     R"(follower, offset or attenuverter))"},
    {"no kind", R"("o": { "set": {} })", "", R"(test.json: node "o": give exactly one of)"},
    {"unknown pin in a connection", kVoice, R"(["cv.GateOut", "hz.Inptu"])",
     R"(test.json: node "hz", pin "Inptu": QVVOLTTOHZ has no pin "Inptu" (its pins: Input, Output))"},
    {"unknown node in a connection", kVoice, R"(["cv.GateOut", "nobody.Input"])",
     R"(test.json: node "nobody": no node of this name)"},
    {"audio into MIDI", kVoice, R"(["cv.GateOut", "chord.MidiIn"])",
     R"(test.json: node "chord", pin "MidiIn": is a midi input but cv.GateOut is a audio output)"},
    {"output to output", kVoice, R"(["cv.GateOut", "hz.Output"])",
     R"(test.json: node "hz", pin "Output": is an output; a connection ends at an input)"},
    {"input to input", kVoice, R"(["hz.Input", "cv.MidiIn"])",
     R"(test.json: node "hz", pin "Input": is an input; a connection starts at an output)"},
    {"int into int twice", kVoice,
     R"(["chord.NoteOut", "trig.Trigger"], ["chord.StringNote1", "trig.Trigger"])",
     R"(test.json: node "trig", pin "Trigger": a control input takes one connection)"},
    {"set and connected",
     R"("chord": { "module": "QVMIDICHORDNOTES" },
        "trig": { "module": "QVMIDIEVNTMSGTRG", "set": { "Trigger": 1 } })",
     R"(["chord.NoteOut", "trig.Trigger"])",
     R"(test.json: node "trig", pin "Trigger": is both set and connected)"},
    {"bad setting", R"("chord": { "module": "QVMIDICHORDNOTES", "set": { "Mode": "Loud" } })", "",
     R"(test.json: node "chord", pin "Mode": pin Mode (int) takes one of its labels (0=PowerChord, 1=FullPacked, 2=PowerChordLow, 3=FullOnStrings); got "Loud")"},
    {"setting a MIDI input", R"("chord": { "module": "QVMIDICHORDNOTES", "set": { "MidiIn": 1 } })",
     "", R"(test.json: node "chord", pin "MidiIn": only inputs that hold a value are set)"},
    {"bad generator", R"("s": { "signal": "sine:-3" })", "",
     R"(test.json: node "s": "sine:-3": frequencies must be above 0 Hz)"},
    {"generator level beyond a sample", R"("s": { "signal": "const:1e80" })", "",
     R"(test.json: node "s": "const:1e80": "1e80" is beyond 1e30)"},
    {"sweep whose frequency ratio overflows", R"("s": { "signal": "sweep:1e-300:1e9" })", "",
     R"(test.json: node "s": "sweep:1e-300:1e9": frequencies lie from 1e-06 Hz to 1 GHz)"},
    {"step past the run's clock", R"("s": { "signal": "step:1e20:0:1" })", "",
     R"(test.json: node "s": "step:1e20:0:1": the step time must be 0 or later)"},
    {"typo in a key", R"("s": { "signal": "sine:3", "sett": {} })", "",
     R"(test.json: node "s": unknown key "sett")"},
    {"bad MIDI bytes", R"("k": { "midi": [[0, "90,3G"]] })", "",
     R"(test.json: node "k": "90,3G": MIDI bytes are hex values)"},
    {"short MIDI message", R"("k": { "midi": [[0, "90,3C"]] })", "",
     R"(test.json: node "k": status 90 takes 2 data bytes; got 1)"},
    {"a setting past the run's clock",
     R"("f": { "module": "QVFILTERBIQUAD", "at": [[1e300, "FilterType", "Peaking"]] })", "",
     R"(test.json: node "f", pin "FilterType": a time in seconds, 0 or later and below )"},
    {"a MIDI message past the run's clock", R"("k": { "midi": [[1e18, "90,3C,64"]] })", "",
     R"(test.json: node "k": a MIDI message's time must be below )"},
    {"malformed connection", kVoice, R"("cv.GateOut -> hz.Input")",
     R"(test.json: connect: each connection is ["node.output", "node.input"])"},
    {"connection without a pin", kVoice, R"(["cv.GateOut", "hz."])",
     R"(test.json: "hz." is not of the form node.pin)"},
    {"output without a node", kVoice, R"(["GateOut", "hz.Input"])",
     R"(test.json: "GateOut" is not of the form node.pin)"},
};

} // namespace

TEST(PatchErrors, EachFaultIsNamedWithFileNodeAndPin)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.what);
        // An empty connect gives an empty list, e.g. { "nodes": { "f": { "module": "QVNOSUCH" } },
        // "connect": [  ] } for the first case.
        const std::string json =
            std::string(R"({ "nodes": { )") + c.nodes + R"( }, "connect": [ )" + c.connect + " ] }";
        // The lambda defers planOf so that expectError, not this loop, runs the patch and catches
        // what it throws.
        qvtest::expectError([&] { planOf(json); }, c.message);
    }
}

// A caller that points at the fault (an editor, a drawing of the patch) reads
// the place from the error, not from its text.
TEST(PatchErrors, TheErrorCarriesTheFileNodeAndPin)
{
    // A faulty patch and the node and pin its error must carry as fields. An empty string means
    // the error names no node or no pin.
    struct Place
    {
        const char* nodes;
        const char* connect;
        const char* node;
        const char* pin;
    };
    // The third place is a setting fault, which carries its pin. The fourth is a connection with
    // only one end, a fault of the connect list as a whole, so it carries neither a node nor a
    // pin.
    const Place places[] = {
        {R"("f": { "module": "QVNOSUCH" })", "", "f", ""},
        {kVoice, R"(["cv.GateOut", "hz.Inptu"])", "hz", "Inptu"},
        {R"("f": { "module": "QVVOLTTOHZ", "set": { "Input": "loud" } })", "", "f", "Input"},
        {kVoice, R"(["cv.GateOut"])", "", ""},
    };
    for (const auto& p : places)
    {
        SCOPED_TRACE(std::string(p.nodes) + " / " + p.connect);
        try
        {
            planOf(std::string(R"({ "nodes": { )") + p.nodes + R"( }, "connect": [ )" + p.connect +
                   " ] }");
            // Reached only when planOf accepted the patch.
            ADD_FAILURE() << "no error";
        }
        catch (const qv::Error& e)
        {
            // Each check streams e.what() so that a mismatch prints the whole message next to the
            // field that differs.
            EXPECT_EQ(e.file(), "test.json") << e.what();
            EXPECT_EQ(e.node(), p.node) << e.what();
            EXPECT_EQ(e.pin(), p.pin) << e.what();
        }
    }
}

TEST(PatchErrors, BadJsonAndMissingFileAreReported)
{
    // Truncated JSON must surface as qv::Error; EXPECT_THROW also fails if a different exception
    // type escapes.
    EXPECT_THROW(qv::engine::parsePatch("{ \"nodes\": ", "broken.json"), qv::Error);
    // A number beyond a double is a JSON fault like any other.
    EXPECT_THROW(qv::engine::parsePatch("{ \"rate\": 1e400 }", "huge.json"), qv::Error);
    // Reading a file under a directory that does not exist must fail with qv::Error, not return an
    // empty patch.
    try
    {
        qv::engine::readPatchFile("/nonexistent/patch.json");
        ADD_FAILURE() << "no error";
    }
    catch (const qv::Error& e)
    {
        // The whole text is compared: the path, then the fault, with no node or pin in the
        // message.
        EXPECT_STREQ(e.what(), "/nonexistent/patch.json: cannot read the patch file");
    }
}

// A caller that may choose the rate (qvhost run: the rate of the sound files)
// learns from the patch whether its file gave one.
TEST(PatchFormat, SaysWhetherTheFileGivesTheRate)
{
    // The fragment closes the outer object itself, so either prefix turns it into whole JSON: one
    // prefix names the rate and the other does not.
    const char* const nodes = R"("nodes": { "s": { "signal": "sine:1" } } })";
    const auto given = qv::engine::parsePatch(std::string(R"({ "rate": 48000, )") + nodes, "a");
    const auto left = qv::engine::parsePatch(std::string("{ ") + nodes, "b");
    EXPECT_TRUE(given.namesRate);
    EXPECT_FALSE(left.namesRate);
    // Given 48000 and equal to the default, the default is 48000 too, so only namesRate tells the
    // two patches apart.
    EXPECT_EQ(given.sampleRate, left.sampleRate); // the default is the rate a file may give
}

// A patch made in code (qvhost render's) names pins by index, which is
// checked like a name.
TEST(PatchErrors, PinsGivenByIndexAreChecked)
{
    // The patch is built field by field with no JSON, and its file "made" becomes the prefix of
    // every message.
    qv::engine::Patch patch;
    patch.file = "made";
    patch.nodes.resize(2);
    patch.nodes[0].name = "s";
    patch.nodes[0].signal = "const:0.5";
    patch.nodes[1].name = "hz";
    patch.nodes[1].module = "QVVOLTTOHZ"; // pins: 0 Input, 1 Output
    // Each end is {node, pin name, pin index}; the input end leaves the name empty and gives index
    // 0.
    patch.connections.push_back({{"s", "Output"}, {"hz", "", 0}});
    // One sink whose only channel is hz pin 1, its Output, given by index.
    patch.sinks.push_back({"", {{"hz", "", 1}}, {}});
    const auto plan = qv::engine::makePlan(patch, qvtest::packDescriptions());
    // PinRef{1, 0} is node 1 (hz, second in patch.nodes) and pin 0 (Input), the same pair the name
    // would give.
    EXPECT_EQ(plan.edges.at(0).to, (qv::engine::PinRef{1, 0}));
    EXPECT_EQ(plan.sinks.at(0).channels.at(0), (qv::engine::PinRef{1, 1}));

    // Index 2 lies past QVVOLTTOHZ's two pins, 0 and 1; the message writes the index where a pin
    // name would go.
    patch.sinks[0].channels[0].index = 2;
    try
    {
        qv::engine::makePlan(patch, qvtest::packDescriptions());
        ADD_FAILURE() << "no error";
    }
    catch (const qv::Error& e)
    {
        EXPECT_STREQ(e.what(), R"(made: node "hz", pin "2": no pin of this index)");
    }
}

// The example in docs/PATCHES.md is a patch that runs and makes sound.
TEST(PatchFormat, DocumentedExampleRuns)
{
    // If the file cannot be opened, text is empty and the find below returns npos, so the ASSERT
    // stops the test.
    std::ifstream doc(std::string(QV_SOURCE_DIR) + "/docs/PATCHES.md");
    const std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
    // The first json fence opens the example; begin + 8 skips the eight characters of "```json\n".
    const auto begin = text.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    // The length end - begin - 8 is the text between the fences. If there is no closing fence, end
    // is npos and substr keeps the rest of the file.
    const auto end = text.find("```", begin + 8);
    auto run = qvtest::engineOf(text.substr(begin + 8, end - begin - 8));
    run->engine->run();
    const auto& out = run->sinks.at(0)->samples.at(0);
    // 4 s at 48000 Hz is 192000 samples, so this holds only if the example runs four seconds at
    // that rate.
    EXPECT_EQ(out.size(), 4u * 48000u);
    // Only the positive peak is checked: some sample must rise above 0.01, so silence fails.
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
}
