// The library as a host meets it: the two exports, the pin table, the
// dispatcher, the process-descriptor record, routine changes, output states
// at open and the GUI object.
#include "delay_network_fixture.h"
#include "legacy_gui.h"
#include "library.h"

#include <cstring>

namespace
{

using namespace dn;

// The about text must come back verbatim: it is compared with EXPECT_STREQ, so any changed
// character, including the line breaks, fails the properties test.
constexpr const char* kAbout =
    "Feedback Delay Network : Multiple Models\nVer:5.00\n\n"
    "If only Dly_Out1 is connected, all outputs are combined into one signal\n"
    "This is the standard usage and uses less CPU\n"
    "However, multi-outs can be used for Stereo+ applications or further spatial processing\n\n"
    "Features:\n"
    "Delay time in (s), (ms) or Samples: Minimum delay time allowed 1 sample\n"
    "Accuracy Mode:- specifies the accuracy of the Delay times:-\n"
    "   Sample: Ideal For most applications - reverb/shaping/modelling etc (Lowest CPU use)\n"
    "   Fractional(econ): Interpolated delay times. Block rate Modulation (Bit more CPU than "
    "Sample)\n"
    "   Fractional(Full): As above but supports Realtime Delay Modulation (Higher CPU use)\n"
    "FDN Model:-\n   Normal = linear : standard usage\n"
    "   Others: Function as indicated followed by a 100% Limiter\n"
    "   Hpf1 or Hpf2 indicates the Damping unit on the specified channel(1 or 2) is HPF instead "
    "of the normal LPF\n"
    "ON/OFF activity switch\n"
    "Variable Max Delay Time (*)Samples(sm) size presumes 44.1Khz sample rate\n"
    "Supports Sample Rates to 384Khz\nAdaptive Processing\n"
    "Gate(Poly Reset): Link if used in a Polyphonic chain";

// Opens the plugin as a plain library, apart from the legacy pack, and looks up the two exports by
// name; SetUp asserts both resolved before any test calls them.
class Exports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = qv::DynamicLibrary::open(qvtest::pluginPath("DelayNetwork"));
        properties =
            reinterpret_cast<se::GetModulePropertiesFn>(library->symbol("getModuleProperties"));
        make = reinterpret_cast<se::MakeModuleFn>(library->symbol("makeModule"));
        ASSERT_TRUE(properties && make);
    }
    std::unique_ptr<qv::DynamicLibrary> library;
    se::GetModulePropertiesFn properties = nullptr;
    se::MakeModuleFn make = nullptr;
};

TEST_F(Exports, PropertiesOfModuleZeroOnly)
{
    se::ModuleInfoRecord record;
    // The 0xA5 pattern shows any write: a record filled the same way serves as the copy to compare
    // with after the rejected calls.
    std::memset(&record, 0xA5, sizeof record);
    // Module indexes other than 0, and a null record, answer 0 and must leave the record byte for
    // byte as it was.
    EXPECT_EQ(properties(1, &record), 0);
    EXPECT_EQ(properties(-1, &record), 0);
    EXPECT_EQ(properties(0, nullptr), 0);
    se::ModuleInfoRecord untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);

    // Index 0 answers 1 and fills in the strings and flags, while the two unused words keep the
    // 0xA5 pattern, so the library never writes them.
    ASSERT_EQ(properties(0, &record), 1);
    EXPECT_STREQ(record.name, "DO_1Za_DOR4_Ozoze");
    EXPECT_STREQ(record.id, "Divava_Zerozuda_Zadad_Evadeda_4Zevoz_OV2006");
    EXPECT_STREQ(record.about, kAbout);
    EXPECT_EQ(record.flags, 0x8C0);
    EXPECT_EQ(record.unused12, untouched.unused12);
    EXPECT_EQ(record.unused16, untouched.unused16);
}

TEST_F(Exports, MakeModuleCreatesOnlyTypesOneAndTwoOfModuleZero)
{
    // The first argument is the module index and the second the type: types 0 and 3 of module 0,
    // and any type of module 1, give null.
    EXPECT_EQ(make(0, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(make(0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(make(1, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(make(1, 2, nullptr, nullptr), nullptr);

    // Without a callback every question to the host answers 0: no pins, and
    // the empty routine runs.
    int handle = 0;
    // The fourth argument comes back as hostHandle; a local's address is passed only so that it
    // can be recognised.
    auto* record = static_cast<se::HostModuleRecord*>(make(0, 1, nullptr, &handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x5345507B);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->hostHandle, &handle);
    EXPECT_EQ(record->zero16, 0);
    for (int32_t word : record->reserved)
        EXPECT_EQ(word, 0);
    // Opening answers 0 and closing 1; the event and process calls in between need only return.
    EXPECT_EQ(record->dispatcher(record, se::OpOpen, 0, 0, nullptr, 0.0f), 0);
    se::HostEvent event{0, se::EventPinStatus, se::PinChanged, 0, kActive};
    record->event(record->object, &event);
    record->process(record->object, 0, 16);
    EXPECT_EQ(record->dispatcher(record, se::OpClose, 0, 0, nullptr, 0.0f), 1);
}

// Opcode 1 closes the GUI object: it answers 1, and ok() is false afterwards, while every other
// opcode tried answers 0.
TEST(DelayNetworkGui, EveryOpcodeAnswersZeroAndOneCloses)
{
    ASSERT_TRUE(loadedPack());
    qv::LegacyHostedGui gui(*loadedPack());
    ASSERT_TRUE(gui.ok());
    EXPECT_EQ(gui.record()->magic, 0x5345504D);
    EXPECT_EQ(gui.record()->version, 1);
    for (int32_t opcode : {0, 2, 3, 6, 10, 12, 13, 99, -1})
        EXPECT_EQ(gui.dispatch(opcode), 0) << opcode;
    EXPECT_EQ(gui.dispatch(1), 1);
    EXPECT_FALSE(gui.ok());
}

// One pin's expected description; a null string means the field is absent and is compared as
// "(none)" against the optional's fallback.
struct PinRow
{
    int32_t index;
    int32_t direction;
    int32_t datatype;
    const char* defaultValue;
    const char* extra;
};

// Names, directions and kinds are compared with the description by the
// descriptions' own test.
TEST_F(DelayNetworkTest, DescribesItsFortyFourPins)
{
    create(Patch{});
    const auto& pins = module->pins();
    ASSERT_EQ(pins.size(), static_cast<size_t>(kPinCount));
    for (int32_t i = 0; i < kPinCount; ++i)
    {
        // Every pin has zero flags and a variable pointer; the rows below check only a sample of
        // pins by raw index.
        EXPECT_EQ(pins[i].flags, 0) << i;
        EXPECT_NE(pins[i].variable, nullptr) << i;
    }
    for (const auto& row : {
             PinRow{0, 0, 5, "0", nullptr},
             PinRow{1, 0, 5, "10.000", "10,-10,10,-10"},
             PinRow{23, 0, 5, "100", "100,0,100,0"},
             PinRow{24, 0, 5, "0.0", "10,0,10,0"},
             PinRow{28, 0, 5, "0.000", "10,-10,10,-10"},
             PinRow{33, 1, 5, nullptr, nullptr},
             PinRow{37, 0, 0, "1", "Time(s)=0, Time(ms),Samples"},
             PinRow{38, 0, 0, "0", "Sample,Fraction(econ),Fraction(full)"},
             PinRow{39, 0, 0, "1", "OFF,ON"},
             PinRow{40, 3, 0, "6",
                    "10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085 (4096sm),0.040 "
                    "(2048sm),0.020 (1024sm),0.010 (512sm),0.005 (256sm)"},
             PinRow{41, 0, 0, "0",
                    "Normal,(n^2)-n,(n^2)-n:Hpf1,(n^2)-n:Hpf2,(-n^3),(-n^3):Hpf1,(-n^3):Hpf2,(n^"
                    "3)-n,(n^3)-n:Hpf1,(n^3)-n:Hpf2"},
             PinRow{42, 0, 0, "0", "On=1,Off=0"},
             PinRow{43, 0, 5, "0", nullptr},
         })
    {
        SCOPED_TRACE(row.index);
        const auto& pin = pins[row.index];
        EXPECT_EQ(pin.direction, row.direction);
        EXPECT_EQ(pin.datatype, row.datatype);
        EXPECT_EQ(pin.defaultValue.value_or("(none)"),
                  row.defaultValue ? row.defaultValue : "(none)");
        EXPECT_EQ(pin.extra.value_or("(none)"), row.extra ? row.extra : "(none)");
    }
    // items() splits the list text; entry 11 is the 256-frame size that kIndexOf256Frames picks.
    EXPECT_EQ(pins[kMaxDelay].items().at(11), "0.005 (256sm)");
    // "On=1,Off=0" gives explicit values, so the map keys are those values, not list positions.
    EXPECT_EQ(pins[kMonoMode].items(), (std::map<int32_t, std::string>{{1, "On"}, {0, "Off"}}));

    se::SEPinProperties past;
    // Indexes past the last pin, or below zero, answer 0 and set the name to null even over a
    // record pre-filled with 0xA5.
    for (int32_t index : {44, 1000, -1})
    {
        std::memset(&past, 0xA5, sizeof past);
        EXPECT_EQ(module->describePin(index, past), 0) << index;
        EXPECT_EQ(past.name, nullptr);
    }
    // With a null properties pointer, describing an index that exists still answers 0.
    EXPECT_EQ(module->dispatch(se::OpDescribePin, 3, 0, nullptr), 0);
}

TEST_F(DelayNetworkTest, UnsupportedAndUnknownOpcodesAnswerZero)
{
    create(Patch{});
    run(16);
    // The second run checks that the instance still processes after these calls.
    for (int32_t opcode : {7, 10, 4, 5, 9, 11, 14, 99, -5})
        EXPECT_EQ(module->dispatch(opcode, 1, 2, nullptr, 3.0f), 0) << opcode;
    EXPECT_EQ(module->dispatch(se::OpHook12, 1, 2, nullptr), 0);
    run(16);
}

// One static record for every instance, pointing at the descriptor of the
// instance asked last.
TEST_F(DelayNetworkTest, ProcessDescriptorRecordIsSharedByAllInstances)
{
    create(Patch{});
    run(16);
    qv::LegacyHostedModule other(*loadedPack());
    ASSERT_TRUE(other.ok());
    ASSERT_NO_THROW(qv::openModule(other, description(), {}));

    // The dispatcher returns the record's address as an integer.
    const auto first = module->dispatch(se::OpGetProcessDescriptor);
    ASSERT_NE(first, 0);
    const auto* record = reinterpret_cast<const se::ProcessDescriptorRecord*>(first);
    EXPECT_EQ(record->one, 1);
    EXPECT_EQ(record->size, 12);
    EXPECT_EQ(record->zero, 0);
    // mine keeps the descriptor pointer read now, so the later comparison shows whether the shared
    // record was rewritten.
    const se::ProcessRoutine* mine = record->descriptor;
    EXPECT_EQ(mine->entry, module->record()->process);
    EXPECT_EQ(mine->zero1, 0);
    EXPECT_EQ(mine->zero2, 0);

    // The second instance gets the same address, and the record now points at its descriptor
    // instead of the first one's.
    EXPECT_EQ(other.dispatch(se::OpGetProcessDescriptor), first);
    EXPECT_NE(record->descriptor, mine);
    EXPECT_EQ(record->descriptor->entry, other.record()->process);
}

TEST_F(DelayNetworkTest, TheHostHearsOfARoutineChangeOnlyWhenTheRoutineDiffers)
{
    create(Patch{});
    run(16);
    // Clearing leaves only the messages of the runs that follow.
    module->clearSent();
    module->setStatus(0, feedPin(0), se::PinChanged);
    // A status change plus the model the instance already has picks the routine it is running, so
    // nothing is sent.
    module->setValue(0, kModel, 0);
    run(16);
    EXPECT_EQ(count(qv::SentItem::Kind::RoutineChange), 0u);

    // The two events split the block into calls over [0,3), [3,9) and [9,16); the first keeps the
    // old routine, and the second event picks the same new one, so the host hears one change.
    module->setValue(3, kModel, 4);
    module->setValue(9, kModel, 4);
    run(16);
    EXPECT_EQ(count(qv::SentItem::Kind::RoutineChange), 1u);
    ASSERT_EQ(module->lastCalls().size(), 3u);
    EXPECT_NE(module->lastCalls()[0].entry, module->lastCalls()[1].entry);
    EXPECT_EQ(module->lastCalls()[1].entry, module->lastCalls()[2].entry);
}

struct RoutingCase
{
    bool separate;
    std::vector<int32_t> idleAtOpen;  // outputs reported PinChanged at open
    std::vector<int32_t> streamingOn; // outputs reported streaming on activation
};

TEST_F(DelayNetworkTest, OutputsAtOpenAndOnActivationFollowTheRouting)
{
    // Combined routing reports outputs 2 to 4 as not streaming at open and streams only output 1;
    // separate routing reports nothing at open and streams all four.
    for (const auto& c :
         {RoutingCase{false, {34, 35, 36}, {33}}, RoutingCase{true, {}, {33, 34, 35, 36}}})
    {
        SCOPED_TRACE(c.separate);
        Patch s;
        s.separate = c.separate;
        create(s);
        std::vector<int32_t> idle;
        for (const auto& item : module->sent())
            if (item.kind == qv::SentItem::Kind::Streaming)
            {
                EXPECT_FALSE(item.streaming);
                idle.push_back(item.pin);
            }
        EXPECT_EQ(idle, c.idleAtOpen);
        module->clearSent();
        run(16);
        std::vector<int32_t> streaming;
        for (const auto& item : module->sent())
            if (item.kind == qv::SentItem::Kind::Streaming && item.streaming)
                streaming.push_back(item.pin);
        EXPECT_EQ(streaming, c.streamingOn);
    }
}

// The routing is decided at open: a connection made later changes nothing.
TEST_F(DelayNetworkTest, ALaterConnectionKeepsTheCombinedRouting)
{
    Patch s;
    s.controls = singleLine(0.1f);
    create(s);
    // Output 3 is connected after open and marked with 5.0, so any write by the network would
    // show.
    module->setConnected(outPin(2), true);
    module->setStatus(0, feedPin(0), se::PinChanged);
    fill(outPin(2), 5.0f);
    const auto out = runThrough(std::vector<float>(64, 0.5f));
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(module->buffer(outPin(2))[63], 5.0f);
}

struct CaptureCase
{
    int32_t status;  // of the feed pin
    float laterFeed; // what output 1 follows after a change without an event
};

// A control pin's value counts from its status change, at the change's
// sample; while it streams it is read again at every call.
TEST_F(DelayNetworkTest, ControlValuesAreReadAtTheirChangeOrOnEveryCallWhileStreaming)
{
    for (const auto& c : {CaptureCase{se::PinChanged, 0.25f}, CaptureCase{se::PinStreaming, 0.75f}})
    {
        SCOPED_TRACE(c.status);
        Patch s;
        s.controls = singleLine(0.1f); // one sample
        create(s);
        fill(kInput, 1.0f);
        run(64);
        float* feed = module->buffer(feedPin(0));
        std::fill(feed + 20, feed + 64, 0.25f);
        // The feed changes at sample 20; out[20] still reads what sample 19 wrote, and out[21]
        // reads the 0.25 written at 20.
        module->setStatus(20, feedPin(0), c.status);
        run(64);
        const float* out = module->buffer(outPin(0));
        EXPECT_EQ(out[20], 1.0f);
        EXPECT_EQ(out[21], 0.25f);
        // No event comes with this change: a changed pin keeps 0.25, while a streaming pin is read
        // again and writes 0.75 at sample 0, which comes out at sample 1.
        std::fill(feed, feed + 64, 0.75f);
        run(64);
        EXPECT_EQ(out[1], c.laterFeed);
    }
}

} // namespace
