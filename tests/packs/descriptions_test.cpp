// Every module description matches its library: the pack creates every
// described identifier, accepts every described pin and refuses the next.
#include "descriptions.h"
#include "hosted_gui.h"
#include "module_library.h"
#include "module_start.h"
#include "pack_fixture.h"
#include "plugin_dir.h"

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>

namespace
{

// For each described pack, the library name must match the pack, and the interface kind the loaded
// library reports must match the description. For current-interface packs, every described GUI and
// DSP pin index must be accepted and the index equal to the pin count refused, which presumes the
// indices run from 0 without gaps.
TEST(Descriptions, MatchTheirLibraries)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    // Without any description the loop below would pass without checking anything.
    ASSERT_FALSE(packs.empty());
    for (const auto& desc : packs)
    {
        SCOPED_TRACE(desc.pack);
        EXPECT_EQ(desc.library, desc.pack);
        const std::string path = qvtest::pluginPath(desc.library);
        const auto library = qv::ModuleLibrary::load(path);
        // Hosts plan with the described interface before they load anything.
        EXPECT_EQ(library->interfaceKind(), desc.interfaceKind);
        // Legacy libraries still have their interface kind compared above before they are skipped.
        if (library->interfaceKind() == qv::ModuleInterface::Legacy)
            continue; // an older-interface module describes its own pins: compared elsewhere
        auto pack = qvtest::loadPack(path);
        ASSERT_TRUE(pack);
        qv::SharedTables tables;
        for (const auto& m : desc.modules)
        {
            SCOPED_TRACE(m.id);
            // Each GUI pin takes a four-element value, and a one-element value sent to the first
            // index past the list must fail.
            if (!m.guiPins.empty())
            {
                qv::HostedGui gui(*pack, qv::toUtf16(m.id));
                ASSERT_EQ(gui.createResult(), mp::ResultOk);
                for (const auto& pin : m.guiPins)
                    EXPECT_EQ(gui.transferPinValue(pin.index, {0, 0, 0, 0}), mp::ResultOk)
                        << pin.name;
                EXPECT_EQ(gui.transferPinValue(static_cast<int32_t>(m.guiPins.size()), {0}),
                          mp::ResultFail);
            }
            // For a module described without DSP, the factory must answer ResultNoSupport when
            // asked for a processing object, and nothing more is checked for it.
            if (!m.hasDsp)
            {
                void* object = nullptr;
                EXPECT_EQ(pack->factory()->createModuleObject(qv::toUtf16(m.id).c_str(), 0, nullptr,
                                                              &object),
                          mp::ResultNoSupport);
                continue;
            }
            ASSERT_FALSE(m.pins.empty());
            // The same tables object serves every module of the pack.
            qv::HostedModule module(*pack, qv::toUtf16(m.id), tables);
            ASSERT_EQ(module.createResult(), mp::ResultOk);
            std::vector<float> scratch(64);
            // All pins share one 64-float scratch buffer, since only the answer from attachBuffer
            // is checked.
            for (const auto& pin : m.pins)
                EXPECT_EQ(module.plugin()->attachBuffer(pin.index, scratch.data()), mp::ResultOk)
                    << pin.name;
            EXPECT_EQ(
                module.plugin()->attachBuffer(static_cast<int32_t>(m.pins.size()), scratch.data()),
                mp::ResultFail);
        }
    }
}

// One block's worth of input on pin: moving audio that starts and stops
// streaming, MIDI notes and a control, or a new control value.
void drive(qv::ModuleInstance& module, const qv::PinDescription& pin, int block)
{
    // Sends the value at sample block * 3 (block 4 at sample 12), with its size in bytes: 4 for
    // the int and the float, 1 for the bool byte.
    auto update = [&](const auto& value)
    { module.pinUpdate(block * 3, pin.index, &value, static_cast<int32_t>(sizeof value)); };
    switch (pin.type)
    {
    case qv::PinType::Audio:
    {
        float* b = module.buffer(pin.index);
        // A seven-step ramp from 0 to 0.3 * 6/7, shifted by one step each block so the input
        // differs between blocks.
        for (int i = 0; i < 64; ++i)
            b[i] = 0.3f * static_cast<float>((i + block) % 7) / 7.0f;
        // Blocks 2 and 5 stop the stream, at a sample offset equal to the block number; every
        // other block starts it.
        block % 3 == 2 ? module.streamStop(block, pin.index) : module.streamStart(block, pin.index);
        break;
    }
    case qv::PinType::Midi:
        // A note on at sample 5, controller 7 set to 64 at sample 9, and at sample 20 a note off
        // for 47 + block, which is the note the previous block started; in block 0 that note was
        // never started.
        module.midi(5, pin.index, {0x90, static_cast<uint8_t>(48 + block), 100});
        module.midi(9, pin.index, {0xB0, 7, 64});
        module.midi(20, pin.index, {0x80, static_cast<uint8_t>(47 + block), 0});
        break;
    case qv::PinType::Int:
        update(int32_t{block % 2});
        break;
    case qv::PinType::Float:
        update(0.25f * static_cast<float>(block));
        break;
    case qv::PinType::Bool:
        update(static_cast<uint8_t>(block % 2 == 0));
        break;
    case qv::PinType::Text:
    {
        const std::u16string text = u"a text of some length, past SSO";
        // The text is sent as UTF-16 without a terminator, at size times two bytes.
        module.pinUpdate(block * 3, pin.index, text.data(),
                         static_cast<int32_t>(text.size() * sizeof(char16_t)));
        break;
    }
    }
}

// Creates and opens every module that has DSP, then runs six 64-sample blocks. Inputs are driven
// before each process, start(0) comes just before the first process, and the module must report
// zero allocations for every block.
TEST(Descriptions, NoModuleAllocatesWhileProcessing)
{
    // Every module, driven the way a host drives it: opening state, the start
    // event, streaming inputs, MIDI on every MIDI input and later changes.
    for (const auto& desc : qv::loadDescriptions(QV_DESCRIPTION_DIR))
    {
        const auto library = qv::ModuleLibrary::load(qvtest::pluginPath(desc.library));
        qv::SharedTables tables;
        for (const auto& m : desc.modules)
        {
            SCOPED_TRACE(m.id);
            if (!m.hasDsp)
                continue; // GUI objects have no process
            std::unique_ptr<qv::ModuleInstance> module;
            ASSERT_NO_THROW(module = library->createModule(m, tables, {}));
            ASSERT_NO_THROW(qv::openModule(*module, m, {}));
            for (int block = 0; block < 6; ++block)
            {
                for (const auto& pin : m.pins)
                    if (pin.isInput)
                        drive(*module, pin, block);
                if (block == 0)
                    module->start(0);
                module->process(64);
                // The count covers only the last process call, so each of the six blocks is
                // checked on its own.
                EXPECT_EQ(module->allocationsInLastProcess(), 0u) << "block " << block;
            }
        }
    }
}

// The gain of a fixed impulse response at f hertz, in dB. The phasor turns
// by one multiplication per sample (its drift over 512 samples is near 1e-13,
// far below the dB asked for), not by a sine and cosine each: this runs 24
// times 4001 frequencies, also under an emulated processor.
double gainDb(const std::vector<float>& h, double f, double rate)
{
    // step is e^(-i 2 pi f / rate), so after n samples phasor is e^(-i 2 pi f n / rate) and sum is
    // the response's transform at f. A response that sums to zero gives minus infinity from the
    // log, which never wins the peak search.
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    std::complex<double> phasor = 1.0, sum = 0;
    for (float sample : h)
    {
        sum += static_cast<double>(sample) * phasor;
        phasor *= step;
    }
    return 20.0 * std::log10(std::abs(sum));
}

// Loads the pack holding SE QVCMV48 and requires 24 modules. For each module it records a
// 512-sample impulse response and compares the peak it finds with the stated passband gain and
// frequency.
TEST(Descriptions, CabinetsStateTheRateTheyAreMadeForAndTheirPassbandGain)
{
    // Measured from each module's impulse response: the peak of its magnitude
    // response between 20 Hz and half the rate it is made for.
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const auto found = qv::findModule(packs, "SE QVCMV48");
    ASSERT_TRUE(found);
    const auto library = qv::ModuleLibrary::load(qvtest::pluginPath(found->pack->library));
    const std::map<std::string, double> rates = {
        {"44", 44100}, {"48", 48000}, {"88", 88200}, {"96", 96000}};
    qv::SharedTables tables;
    ASSERT_EQ(found->pack->modules.size(), 24u);
    for (const auto& m : found->pack->modules)
    {
        SCOPED_TRACE(m.id);
        // The last two characters of the id pick the rate: SE QVCMV48 gives 48 and so 48000. An
        // unknown suffix makes at() throw, which fails the test.
        const double rate = rates.at(m.id.substr(m.id.size() - 2));
        EXPECT_EQ(m.madeForRate, rate);
        std::unique_ptr<qv::ModuleInstance> module;
        ASSERT_NO_THROW(module = library->createModule(m, tables, {}));
        // Input 0 is declared streaming from the start, so the first block's impulse is processed
        // as moving audio.
        const qv::InputStart impulseStreams[] = {qv::InputStart::Streams};
        qv::FirstEvents first;
        first.inputs = impulseStreams;
        ASSERT_NO_THROW(qv::startModule(*module, m, {}, first));
        std::vector<float> h;
        for (int block = 0; block < 8; ++block)
        {
            // Each block clears input 0 and sets only sample 0 of block 0 to 1, so the eight
            // blocks collect h[0] to h[511].
            std::fill_n(module->buffer(0), 64, 0.0f);
            module->buffer(0)[0] = block == 0 ? 1.0f : 0.0f;
            module->process(64);
            h.insert(h.end(), module->buffer(1), module->buffer(1) + 64);
        }
        double peakDb = -1e9, peakHz = 0;
        for (int k = 0; k <= 4000; ++k)
        {
            // There are 4001 frequencies spaced evenly on a log scale: k = 0 gives 20 Hz and k =
            // 4000 gives rate/2. At 48 kHz, k = 2000 gives 20 * sqrt(1200), about 692.8 Hz.
            const double f = 20.0 * std::pow(rate / 2 / 20.0, k / 4000.0);
            if (const double db = gainDb(h, f, rate); db > peakDb)
                peakDb = db, peakHz = f;
        }
        // The stated gain must lie within 0.06 dB of the measured peak and the stated frequency
        // within 1% of it.
        EXPECT_NEAR(m.passbandGainDb, peakDb, 0.06);
        EXPECT_NEAR(m.passbandPeakHz, peakHz, 0.01 * peakHz);
    }
}

// Every file in the plugin directory must be some described library's name plus the platform
// suffix; described libraries that were not built are not checked here.
TEST(Descriptions, EveryBuiltPackIsDescribed)
{
    std::set<std::string> described;
    for (const auto& desc : qv::loadDescriptions(QV_DESCRIPTION_DIR))
        described.insert(desc.library + qvtest::pluginSuffix());
    for (const auto& entry : std::filesystem::directory_iterator(qvtest::pluginDir()))
        EXPECT_TRUE(described.count(entry.path().filename().string())) << entry.path();
}

// Reads README.md and takes the text from the pack table's header to the next blank line. It
// counts the rows that start with a backquoted name, requires one row per described pack, and
// requires each pack to appear as | `name` |.
TEST(Descriptions, TheReadmePackTableListsEveryPack)
{
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/README.md");
    const std::string readme{std::istreambuf_iterator<char>(in), {}};
    const auto table = readme.find("| pack | modules |");
    ASSERT_NE(table, std::string::npos);
    // If no blank line follows, find returns npos and substr takes the rest of the file.
    const std::string rows = readme.substr(table, readme.find("\n\n", table) - table);
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    size_t listed = 0;
    // Each row begins after a newline with | and a backquote, so the header and separator rows are
    // not counted.
    for (size_t at = rows.find("\n| `"); at != std::string::npos; at = rows.find("\n| `", at + 1))
        ++listed;
    EXPECT_EQ(listed, packs.size()) << rows;
    for (const auto& desc : packs)
        EXPECT_NE(rows.find("| `" + desc.pack + "` |"), std::string::npos) << desc.pack;
}

// One description text with a single fault, and a piece of text the resulting error message must
// contain.
struct FaultCase
{
    const char* text;
    const char* mentions;
};

// Descriptions with one fault each, and what the error must mention.
const FaultCase kFaultCases[] = {
    {"{", "parse"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":1,"name":"A","direction":"in","type":"audio"}]}]})",
     "indices"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":1e30,"name":"A","direction":"in","type":"audio"}]}]})",
     "whole number, not 1e+30"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0.5,"name":"A","direction":"in","type":"audio"}]}]})",
     "whole number, not 0.5"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"sideways","type":"audio"}]}]})",
     "direction"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"colour"}]}]})",
     "colour"},
    {R"({"pack":"P","modules":[]})", "library"},
    {R"({"pack":"P","library":"P","interface":"future","modules":[]})",
     R"("interface" is "current" or "legacy", not "future")"},
    {R"({"pack":"P","library":"P","lv2Class":7,"modules":[]})", "lv2Class 7"},
    {R"({"pack":"P","library":"P","lv2Class":"Filter","modules":[]})", "lv2Class \"Filter\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"audio","unit":"furlong"}]}]})",
     "furlong"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"int","unit":"Hz"}]}]})",
     "unit belongs to an audio pin"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"audio","unit":"Hz","voltsPerUnit":0}]}]})",
     "voltsPerUnit"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"out","type":"audio","signal":true}]}]})",
     "carries a signal"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"audio","controlVoltage":true}]}]})",
     "control voltage"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"audio","range":[3,1]}]}]})",
     "range"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"int","default":0,"labels":{"x":"Up"}}]}]})",
     "label key \"x\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"audio","default":"loud"}]}]})",
     "default \"loud\" is not a number"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"bool","default":"maybe"}]}]})",
     "default \"maybe\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","pins":[
        {"index":0,"name":"A","direction":"in","type":"int","default":5,"labels":{"0":"Up"}}]}]})",
     "default \"5\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","family":"F","pins":[
        {"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "family"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","lv2":{"ports":{"B":{"name":"b"}}},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "\"B\" is no pin"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","lv2":{"ports":{"A":{"symbol":"a b"}}},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "no C identifier"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","lv2":{"ports":{"A":{"asAudio":true}}},
        "pins":[{"index":0,"name":"A","direction":"in","type":"int","default":0}]}]})",
     "only a setting input"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","lv2":{"variants":[{"title":"T",
        "leaveOut":["Z"]}]},"pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "\"Z\" is no pin"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","lv2":{"presets":[{"name":"N",
        "settings":{"Q":"1"}}]},"pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "preset N"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","manual":{"about":"a","tryit":"b"},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "unknown key \"tryit\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","manual":{"plots":[]},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "about"},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","manual":{"about":"a","plots":[
        {"caption":"c","args":["--in","Gat=sine:1"]}]},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "no pin \"Gat\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","manual":{"about":"a","plots":[
        {"caption":"c","args":["--show","A,B"]}]},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "no pin \"B\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","manual":{"about":"a","plots":[
        {"caption":"c","args":["--send","0.5:Midi=90,3C,64"]}]},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "no pin \"Midi\""},
    {R"({"pack":"P","library":"P","modules":[{"id":"X","manual":{"about":"a","plots":[
        {"caption":"c","args":["-o","x.png"]}]},
        "pins":[{"index":0,"name":"A","direction":"in","type":"audio"}]}]})",
     "generator's to name"},
};

// Writes each fault case to P.json in a temporary directory. Loading it must throw qv::Error with
// a message containing both the case's expected text and the file name; loading it without a throw
// counts as a failure.
TEST(Descriptions, FaultsNameTheFileAndTheProblem)
{
    const auto dir = std::filesystem::temp_directory_path() / "qv-desc-test";
    std::filesystem::create_directories(dir);
    for (const auto& c : kFaultCases)
    {
        // Every case reuses the same file name, so each write replaces the previous case.
        const auto file = dir / "P.json";
        {
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before it is loaded.
            std::ofstream(file) << c.text;
        }
        try
        {
            qv::loadPackDescription(file.string());
            ADD_FAILURE() << "accepted: " << c.text;
        }
        catch (const qv::Error& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("P.json"), std::string::npos) << e.what();
        }
    }
    // Removes the directory together with the P.json left by the last case.
    std::filesystem::remove_all(dir);
}

} // namespace
