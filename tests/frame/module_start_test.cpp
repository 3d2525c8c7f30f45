// The one way a host starts a module: buffers and connections before open,
// then the first events in the order the frames expect, an older module
// settling them at once. A module that writes down every call shows the order.
#include "module_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

using qv::InputStart;

// Writes down each call a host makes, in order.
class CallLog final : public qv::ModuleInstance
{
public:
    // settles sets what settlesAtStart answers, refusedPin is the one pin whose attachAudio fails
    // with -1, and openResult is what open returns.
    explicit CallLog(bool settles = false, int32_t refusedPin = -1, int32_t openResult = 0)
        : settles_(settles), refusedPin_(refusedPin), openResult_(openResult)
    {
    }

    // The log of every call, in the order the host made them; the tests compare it with expected
    // lists.
    std::vector<std::string> calls;

    bool ok() const override { return true; }
    int32_t attachAudio(int32_t pin) override
    {
        calls.push_back("attach " + std::to_string(pin));
        if (pin == refusedPin_)
            return -1;
        // A pin has a buffer only once it is attached; buffer returns nullptr for any other pin.
        buffers_[pin].assign(kBlock, 0.0f);
        return 0;
    }
    float* buffer(int32_t pin) override
    {
        auto it = buffers_.find(pin);
        return it == buffers_.end() ? nullptr : it->second.data();
    }
    void setConnected(int32_t pin, bool connected) override
    {
        calls.push_back("connected " + std::to_string(pin) + (connected ? " yes" : " no"));
    }
    int32_t open() override
    {
        calls.push_back("open");
        return openResult_;
    }
    int32_t blockSize() const override { return kBlock; }
    void pinUpdate(int32_t time, int32_t pin, const void* data, int32_t size) override
    {
        int32_t value = 0;
        // At most four bytes are copied, and never more than size, into a zeroed int. For example,
        // the 4-byte kMode gives the value 3.
        std::memcpy(&value, data, std::min<size_t>(sizeof value, static_cast<size_t>(size)));
        // A time of 0 adds no prefix, so every expected entry below without an "@" was delivered
        // at time 0.
        calls.push_back(at(time) + "value " + std::to_string(pin) + " = " + std::to_string(value));
    }
    void streamStart(int32_t time, int32_t pin) override
    {
        calls.push_back(at(time) + "stream " + std::to_string(pin));
    }
    void streamStop(int32_t time, int32_t pin) override
    {
        // A stream stop is logged as "still".
        calls.push_back(at(time) + "still " + std::to_string(pin));
    }
    void midi(int32_t, int32_t, const std::vector<uint8_t>&) override {}
    void start(int32_t time) override { calls.push_back(at(time) + "start"); }
    bool hasPendingEvents() const override { return false; }
    int32_t process(int32_t frames) override
    {
        calls.push_back("process " + std::to_string(frames));
        return 0;
    }
    void skip(int32_t) override {}
    bool asleep() const override { return false; }
    const std::vector<qv::SentItem>& sent() const override { return sent_; }
    void clearSent() override {}
    size_t allocationsInLastProcess() const override { return 0; }
    // When true, the start sequence ends with a block of no frames, which is how an older module
    // settles its first events.
    bool settlesAtStart() const override { return settles_; }

    static constexpr int32_t kBlock = 8;

private:
    static std::string at(int32_t time) { return time == 0 ? "" : "@" + std::to_string(time); }

    bool settles_;
    int32_t refusedPin_;
    int32_t openResult_;
    std::map<int32_t, std::vector<float>> buffers_;
    std::vector<qv::SentItem> sent_;
};

qv::PinDescription pin(int32_t index, const char* name, bool isInput, qv::PinType type)
{
    qv::PinDescription p;
    // The comma operator assigns all four fields in a single statement.
    p.index = index, p.name = name, p.isInput = isInput, p.type = type;
    return p;
}

// Three audio inputs (one held, one fed by a connected output, one the host
// streams into), a control input, an audio output and a MIDI input.
qv::ModuleDescription sample()
{
    qv::ModuleDescription module;
    module.id = "SAMPLE";
    module.pins = {
        pin(0, "Held", true, qv::PinType::Audio),     pin(1, "Fed", true, qv::PinType::Audio),
        pin(2, "Streamed", true, qv::PinType::Audio), pin(3, "Mode", true, qv::PinType::Int),
        pin(4, "Out", false, qv::PinType::Audio),     pin(5, "Notes", true, qv::PinType::Midi)};
    return module;
}

// One entry per pin index, in order: pins 0 and 3 are unconnected and the others connected,
// matching the yes and no answers in kOpening.
const std::vector<uint8_t> kConnected = {0, 1, 1, 0, 1, 1};
// One entry per audio input, in pin order: pins 0, 1 and 2.
const std::vector<InputStart> kInputs = {InputStart::Held, InputStart::Fed, InputStart::Streams};
// One value per audio input; only the held input, pin 0, writes its value into a buffer.
const std::vector<float> kHeld = {0.25f, 0.5f, 0.75f};
const int32_t kMode = 3;
// A single first value, for pin 3, pointing at the four bytes of kMode; it is logged as "value 3 =
// 3".
const qv::FirstValue kValues[] = {{3, &kMode, sizeof kMode}};

// Pins are visited in index order. Only audio pins (0, 1, 2 and 4) are attached, every pin is
// given its connected state, and open comes last.
const std::vector<std::string> kOpening = {"attach 0",
                                           "connected 0 no",
                                           "attach 1",
                                           "connected 1 yes",
                                           "attach 2",
                                           "connected 2 yes",
                                           "connected 3 no",
                                           "attach 4",
                                           "connected 4 yes",
                                           "connected 5 yes",
                                           "open"};

std::vector<std::string> opened(std::vector<std::string> then)
{
    std::vector<std::string> calls = kOpening;
    calls.insert(calls.end(), then.begin(), then.end());
    return calls;
}

TEST(ModuleStart, CallsComeInTheOrderTheFramesExpect)
{
    struct Case
    {
        const char* what;
        bool start;
        bool settles;
        std::vector<std::string> calls;
    };
    // After open, each audio input gets a "still", then the start event if one was asked for, then
    // the first values, then "stream" for the streamed input only. A settling module adds "process
    // 0" at the end.
    const Case cases[] = {
        {"a current module keeps its events for its first block", true, false,
         opened({"still 0", "still 1", "still 2", "start", "value 3 = 3", "stream 2"})},
        {"a patch without the start event", false, false,
         opened({"still 0", "still 1", "still 2", "value 3 = 3", "stream 2"})},
        {"an older module takes them at once, in a block of no frames", true, true,
         opened(
             {"still 0", "still 1", "still 2", "start", "value 3 = 3", "stream 2", "process 0"})},
    };
    const auto description = sample();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CallLog module(c.settles);
        qv::startModule(module, description, kConnected, {kInputs, kHeld, c.start, kValues});
        EXPECT_EQ(module.calls, c.calls);
    }
}

// Only a held input's buffer is written: a fed one gets its samples from the
// output connected to it, a streamed one from the host.
TEST(ModuleStart, OnlyAHeldInputHoldsItsSampleFromTheStart)
{
    const auto description = sample();
    CallLog module;
    qv::startModule(module, description, kConnected, {kInputs, kHeld, true, kValues});
    auto holds = [&](int32_t pin, float value)
    {
        const float* b = module.buffer(pin);
        // The buffer must hold the value in every one of its kBlock samples.
        return std::all_of(b, b + CallLog::kBlock, [&](float s) { return s == value; });
    };
    EXPECT_TRUE(holds(0, 0.25f));
    EXPECT_TRUE(holds(1, 0.0f));
    EXPECT_TRUE(holds(2, 0.0f));
}

// Pins past the end of the caller's tables: not connected, fed.
TEST(ModuleStart, ShortTablesLeavePinsUnconnectedAndFed)
{
    const auto description = sample();
    CallLog module;
    // With empty tables, no pin counts as connected, no input is held or streamed, and the default
    // options still send the start event.
    qv::startModule(module, description, {}, {});
    EXPECT_EQ(module.calls,
              std::vector<std::string>({"attach 0", "connected 0 no", "attach 1", "connected 1 no",
                                        "attach 2", "connected 2 no", "connected 3 no", "attach 4",
                                        "connected 4 no", "connected 5 no", "open", "still 0",
                                        "still 1", "still 2", "start"}));
}

TEST(ModuleStart, AFailedStepNamesTheModuleAndStopsTheStart)
{
    const auto description = sample();
    {
        // Pin 2's buffer is refused, so openModule throws an error naming the module and the pin,
        // and never calls open.
        CallLog module(false, 2);
        try
        {
            qv::openModule(module, description, kConnected);
            FAIL() << "a refused buffer started the module";
        }
        catch (const qv::Error& e)
        {
            EXPECT_STREQ(e.what(), "SAMPLE refused a buffer for pin Streamed (its description "
                                   "does not match the library)");
        }
        EXPECT_EQ(std::count(module.calls.begin(), module.calls.end(), "open"), 0);
    }
    {
        // An open that returns -1 also makes openModule throw.
        CallLog module(false, -1, -1);
        EXPECT_THROW(qv::openModule(module, description, kConnected), qv::Error);
    }
    {
        CallLog module(false, -1, -1); // a validator lets it, to watch what follows
        EXPECT_NO_THROW(
            qv::openModule(module, description, kConnected, qv::OpenFailure::Tolerated));
        EXPECT_EQ(module.calls, kOpening);
    }
}

// A module nothing feeds: each audio input holds its default in its buffer,
// each control input gets its default value; a MIDI input and the outputs
// get nothing.
TEST(ModuleStart, DefaultsHoldEveryInputAtItsDescriptionsDefault)
{
    auto description = sample();
    description.pins[0].defaultValue = "0.25";
    // With no default for pin 2, its buffer holds 0.0, as the check below expects.
    description.pins[1].defaultValue = "0.5"; // no defaults for pin 2: 0
    description.pins[3].defaultValue = "2";
    for (const bool start : {false, true})
    {
        SCOPED_TRACE(start);
        CallLog module;
        qv::openModule(module, description, {});
        // The log is cleared after opening, so only the first events are compared.
        module.calls.clear();
        qv::queueFirstEvents(module, description,
                             qv::DefaultFirstEvents(description).events(start));
        std::vector<std::string> expected = {"still 0", "still 1", "still 2", "value 3 = 2"};
        // When requested, the start event comes after the three "still" entries and before the
        // control input's value.
        if (start)
            expected.insert(expected.begin() + 3, "start");
        EXPECT_EQ(module.calls, expected);
        // Each audio input's buffer holds its parsed default; this includes the fed pin 1, which
        // in the earlier start test stayed at 0.
        for (const auto& [pin, value] : std::map<int32_t, float>{{0, 0.25f}, {1, 0.5f}, {2, 0.0f}})
        {
            const float* b = module.buffer(pin);
            EXPECT_TRUE(std::all_of(b, b + CallLog::kBlock, [&](float s) { return s == value; }))
                << "pin " << pin;
        }
    }
}

} // namespace
