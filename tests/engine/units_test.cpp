// Musicians' units on audio inputs, as a patch's "set" takes them: times,
// frequencies and gains reach each kind of pin as its own formula says, a
// value outside a pin's range is refused with the range in the unit typed,
// and a delay the delay network wraps around is reported where it lands.
#include "engine_fixture.h"

#include <cmath>
#include <cstring>
#include <string>

using qvtest::engineOf;
using qvtest::planOf;

namespace
{

// The envelopes' full-scale time T = 10^(0.4 V - 3) s, solved for V.
double decadeTimeVolts(double seconds)
{
    return (std::log10(seconds) + 3.0) / 0.4;
}

// 1 V per octave with 5 V at 440 Hz.
double octaveVolts(double hz)
{
    return 5.0 + std::log2(hz / 440.0);
}

// A gain of 1 is 10 V; decibels are 20 log10 of the ratio.
double gainVolts(double dB)
{
    return 10.0 * std::pow(10.0, dB / 20.0);
}

// The sample value a node's still input holds after planning.
float heldSample(const qv::engine::Plan& plan, const std::string& pin)
{
    const auto& node = plan.nodes.front();
    const int32_t index = qv::findPinByNameOrIndex(node.description, pin).index;
    for (const auto& [at, sample] : node.audioValues)
        if (at == index)
            return sample;
    ADD_FAILURE() << pin << " holds no value";
    return NAN;
}

std::string oneNode(const std::string& kind, const std::string& settings)
{
    return R"({ "rate": 48000, "nodes": { "n": { )" + kind + R"(, "set": { )" + settings +
           " } } } }";
}

// The node with other inputs set first, then the pin to the text.
std::string setting(const std::string& kind, const std::string& others, const std::string& pin,
                    const std::string& text)
{
    return oneNode(kind, others + " \"" + pin + "\": \"" + text + "\"");
}

struct UnitCase
{
    const char* kind;
    const char* pin;
    const char* text;
    const char* otherSettings; // inputs the unit depends on
    double volts;
};

const UnitCase kUnitCases[] = {
    {R"("module": "QVENVADSR")", "Attack", "1ms", "", decadeTimeVolts(0.001)},
    {R"("module": "QVENVADSR")", "Attack", "250ms", "", decadeTimeVolts(0.25)},
    {R"("module": "QVENVADSR")", "Release", "2s", "", decadeTimeVolts(2.0)},
    {R"("module": "QVENV4")", "Time2", "1.5 s", "", decadeTimeVolts(1.5)},
    {R"("module": "QVVOLTTOTIMEENV")", "Input", "250ms", "", decadeTimeVolts(0.25)},
    // T = 2^(V - 6.666666) s.
    {R"("module": "QVVOLTTOTIME")", "Input", "2s", "", 6.666666 + 1.0},
    // The delay network's delay: 1 V is 1 ms, 1 s or 1 sample by Time Mode.
    {R"("module": "DelayNetwork")", "1: Delay Time", "250ms", "", 250.0},
    {R"("module": "DelayNetwork")", "2: Delay Time", "2s", R"j("Time Mode": "Time(s)",)j", 2.0},
    {R"("module": "DelayNetwork")", "3: Delay Time", "1ms", R"("Time Mode": "Samples",)", 48.0},
    {R"("module": "QVFILTERSTATEVAR")", "Pitch", "440Hz", "", 5.0},
    {R"("module": "QVFILTERSTATEVAR")", "Pitch", "1kHz", "", octaveVolts(1000.0)},
    {R"("module": "QVFILTERSTATEVAR")", "Pitch", "1khz", "", octaveVolts(1000.0)}, // as typed
    {R"("module": "QVENVADSR")", "Decay", "5MS", "", decadeTimeVolts(0.005)},
    {R"("module": "QVVOLTTOHZ")", "Input", "110 Hz", "", 3.0},
    {R"("host": "oscillator")", "Pitch", "250Hz", "", octaveVolts(250.0)},
    // A linear Hz pin: 1 V per Hz.
    {R"("module": "QVFILTERBIQUAD")", "Frequency", "440Hz", "", 440.0},
    // A linear dB pin: 1 V per dB.
    {R"("module": "QVFILTERBIQUAD")", "Gain", "-6dB", "", -6.0},
    {R"("module": "DelayNetwork")", "1: Send Level +/-10", "-6dB", "", gainVolts(-6.0)},
    {R"("module": "DelayNetwork")", "Fbk:2>1", "-20 dB", "", gainVolts(-20.0)},
    {R"("module": "QVENVADSR")", "OutputLevel", "0dB", "", 10.0},
    {R"("module": "QVENV4")", "Level2", "-12dB", "", gainVolts(-12.0)},
    {R"("host": "vca")", "Gain", "-6dB", "", gainVolts(-6.0)},
    // Volts and bare sample values keep working beside the units.
    {R"("module": "QVENVADSR")", "Attack", "7.5V", "", 7.5},
    {R"("module": "QVENVADSR")", "Attack", "0.5", "", 5.0},
};

TEST(Units, EachKindOfPinTakesItsUnitsThroughItsFormula)
{
    for (const auto& c : kUnitCases)
    {
        SCOPED_TRACE(std::string(c.kind) + " " + c.pin + " = " + c.text);
        const auto plan = planOf(setting(c.kind, c.otherSettings, c.pin, c.text));
        EXPECT_NEAR(heldSample(plan, c.pin), c.volts / 10.0, 1e-6 * std::fabs(c.volts) + 1e-7);
    }
}

TEST(Units, AValueOutsideThePinsRangeIsRefusedWithTheRangeInTheUnitTyped)
{
    const struct
    {
        const char* kind;
        const char* pin;
        const char* text;
        const char* otherSettings;
        const char* message;
    } cases[] = {
        // 0 .. 10 V on T = 10^(0.4 V - 3) s.
        {R"("module": "QVENVADSR")", "Attack", "20s", "", "Attack takes 1 ms .. 10 s; got 20 s"},
        {R"("module": "QVENVADSR")", "Decay", "500us", "",
         "takes a sample value (1.0 = 10 V) or a "
         "number with s, ms, V"},
        {R"("module": "QVENVADSR")", "Attack", "11V", "", "Attack takes 0 V .. 10 V; got 11 V"},
        {R"("module": "QVENVADSR")", "Attack", "2", "",
         "Attack takes 0 .. 1 as a sample value; got 2"},
        // -4 .. 11 V at 1 V per octave, 5 V = 440 Hz: 440/2^9 .. 440 x 2^6 Hz.
        {R"("module": "QVFILTERSTATEVAR")", "Pitch", "30kHz", "",
         "Pitch takes 0.859375 Hz .. 28.16 kHz; got 30 kHz"},
        {R"("module": "QVFILTERSTATEVAR")", "Pitch", "-5Hz", "",
         "Pitch takes 0.859375 Hz .. 28.16 kHz; got -5 Hz"},
        {R"("host": "oscillator")", "Pitch", "0Hz", "",
         "pin Pitch takes a frequency above 0; got 0 Hz"},
        {R"("module": "QVFILTERBIQUAD")", "Frequency", "5Hz", "",
         "Frequency takes 20 Hz .. 20 kHz; got 5 Hz"},
        // A level of 0 .. 10 V is a gain of at most 1.
        {R"("module": "QVENVADSR")", "OutputLevel", "+6dB", "",
         "OutputLevel takes up to 0 dB; got 6 dB"},
        // 0 .. 1000 V, a volt being a second in this mode.
        {R"("module": "DelayNetwork")", "1: Delay Time", "20min", R"j("Time Mode": "Time(s)",)j",
         "1: Delay Time takes 0 s .. 1000 s while Time Mode makes 1 V 1 s; got 1200 s"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " " + c.pin + " = " + c.text);
        try
        {
            planOf(setting(c.kind, c.otherSettings, c.pin, c.text));
            ADD_FAILURE() << "accepted";
        }
        catch (const qv::Error& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// At 48 kHz the default Max Delay (0.170) holds 8192 frames: a delay of
// 250 ms (12000 frames) is read 12000 - 8192 = 3808 frames back.
TEST(Units, ADelayPastTheBufferWrapsAndTheEngineSaysWhereItLands)
{
    auto run = engineOf(R"({
        "rate": 48000, "block": 64, "seconds": 0.2,
        "nodes": { "click": { "signal": "impulse" },
                   "fdn": { "module": "DelayNetwork",
                            "set": { "1: Delay Time": "250ms", "2: Feed Level": 0,
                                     "3: Feed Level": 0, "4: Feed Level": 0 } } },
        "connect": [ ["click.Output", "fdn.Audio_In"] ],
        "outputs": [ { "channels": ["fdn.(*Combined) Dly_Out:1"] } ] })");
    const auto& notices = run->engine->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("fdn.1: Delay Time: 250 ms is longer than the 170.667 ms that "
                              "Max Delay(s) holds at 48 kHz; it wraps around to 79.3333 ms"),
              std::string::npos)
        << notices[0];
    run->engine->run();
    const auto& out = run->sinks.at(0)->samples.at(0);
    size_t first = 0;
    while (first < out.size() && out[first] == 0.0f)
        ++first;
    EXPECT_EQ(first, 3808u);
}

TEST(Units, ADelayWithinTheBufferRaisesNoNotice)
{
    const auto plan = planOf(oneNode(R"("module": "DelayNetwork")",
                                     R"j("Max Delay(s)": "0.680", "1: Delay Time": "250ms")j"));
    EXPECT_TRUE(plan.notices.empty());
}

} // namespace

namespace
{

// A mixer's gain is a float control of which 1 is unity.
TEST(Units, AMixersGainTakesDecibels)
{
    const auto plan = planOf(oneNode(R"("host": "mixer")", R"("Gain2": "-6dB", "Gain3": 0.25)"));
    const auto& values = plan.nodes.front().initialValues;
    auto gainOf = [&](int32_t pin)
    {
        for (const auto& [at, bytes] : values)
            if (at == pin && bytes.size() == sizeof(float))
            {
                float value = 0;
                std::memcpy(&value, bytes.data(), sizeof value);
                return value;
            }
        ADD_FAILURE() << "pin " << pin << " holds no float";
        return NAN;
    };
    EXPECT_NEAR(gainOf(5), std::pow(10.0, -6.0 / 20.0), 1e-6); // Gain2
    EXPECT_FLOAT_EQ(gainOf(6), 0.25f);                         // Gain3, a plain number
    EXPECT_THROW(planOf(oneNode(R"("host": "mixer")", R"("Gain1": "5V")")), qv::Error);
}

} // namespace
