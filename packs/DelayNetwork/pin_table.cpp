// The module's 44 pins as the host learns them, and the variable each pin's
// value is written to.
#include "delay_network.h"
#include "pin_roles.h"

#include <iterator>

namespace
{

using namespace se;

// One row per pin, in index order. describePin hands these fields to the host as they stand, and
// output rows carry nullptr for both defaultValue and extra.
struct PinRow
{
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* defaultValue;
    const char* extra;
};

// These extra strings are shared by the level, delay-time and damping input rows.
constexpr const char* kLevel = "10,-10,10,-10";
constexpr const char* kDelay = "100,0,100,0";
constexpr const char* kDamping = "10,0,10,0";

// Lines 2 to 4 repeat line 1's block of six pins under shorter names.
constexpr PinRow kPins[] = {
    {"Audio_In", DR_IN, DT_FSAMPLE, "0", nullptr},
    {"1: Feed Level +/-10", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"2: Feed Level", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"3: Feed Level", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"4: Feed Level", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"1: Delay Time", DR_IN, DT_FSAMPLE, "100", kDelay},
    {"1: Damping 0-10", DR_IN, DT_FSAMPLE, "0.0", kDamping},
    {"Fbk:1>1 +/-10", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:2>1", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:3>1", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:4>1", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"2: Delay Time", DR_IN, DT_FSAMPLE, "100", kDelay},
    {"2: Damping 0-10", DR_IN, DT_FSAMPLE, "0.0", kDamping},
    {"Fbk:1>2 +/-10", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:2>2", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:3>2", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:4>2", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"3: Delay Time", DR_IN, DT_FSAMPLE, "100", kDelay},
    {"3: Damping 0-10", DR_IN, DT_FSAMPLE, "0.0", kDamping},
    {"Fbk:1>3 +/-10", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:2>3", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:3>3", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:4>3", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"4: Delay Time", DR_IN, DT_FSAMPLE, "100", kDelay},
    {"4: Damping 0-10", DR_IN, DT_FSAMPLE, "0.0", kDamping},
    {"Fbk:1>4 +/-10", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:2>4", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:3>4", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"Fbk:4>4", DR_IN, DT_FSAMPLE, "0.000", kLevel},
    {"1: Send Level +/-10", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"2: Send Level", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"3: Send Level", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"4: Send Level", DR_IN, DT_FSAMPLE, "10.000", kLevel},
    {"(*Combined) Dly_Out:1", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"Dly_Out:2", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"Dly_Out:3", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"Dly_Out:4", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"Time Mode", DR_IN, DT_ENUM, "1", "Time(s)=0, Time(ms),Samples"},
    {"Accuracy", DR_IN, DT_ENUM, "0", "Sample,Fraction(econ),Fraction(full)"},
    {"Active", DR_IN, DT_ENUM, "1", "OFF,ON"},
    {"Max Delay(s)", DR_PARAMETER, DT_ENUM, "6",
     "10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085 (4096sm),0.040 (2048sm),0.020 "
     "(1024sm),0.010 (512sm),0.005 (256sm)"},
    {"FDN Model", DR_IN, DT_ENUM, "0",
     "Normal,(n^2)-n,(n^2)-n:Hpf1,(n^2)-n:Hpf2,(-n^3),(-n^3):Hpf1,(-n^3):Hpf2,(n^3)-n,(n^3)-n:"
     "Hpf1,(n^3)-n:Hpf2"},
    {"Midi_to_CV:Mono Mode(Poly Reset)", DR_IN, DT_ENUM, "0", "On=1,Off=0"},
    {"Midi_to_CV:Gate(Poly Reset)", DR_IN, DT_FSAMPLE, "0", nullptr},
};

// Ties the table's length to the pin enum's count, so a row added on one side only stops the
// build.
constexpr int32_t kPinCount = static_cast<int32_t>(std::size(kPins));
static_assert(kPinCount == delay_network::pin::kCount);

} // namespace

// Fills properties for one pin from its kPins row and the address pinVariable returns; flags and
// reserved are always zero.
bool DelayNetwork::describePin(int32_t index, SEPinProperties& properties)
{
    // Any index outside 0 to 43, negatives included, returns false and leaves properties
    // untouched, which also keeps the call to pinVariable within its range.
    if (index < 0 || index >= kPinCount)
        return false;
    const PinRow& row = kPins[index];
    properties.variableAddress = pinVariable(index);
    properties.direction = row.direction;
    properties.datatype = row.datatype;
    properties.name = row.name;
    properties.defaultValue = row.defaultValue;
    properties.extra = row.extra;
    properties.flags = 0;
    properties.reserved = 0;
    return true;
}

// Maps a pin index to the variable the host writes that pin's value to. Sample pins get a buffer
// pointer in m_net.pins, and the setting pins get their m_ variables.
void* DelayNetwork::pinVariable(int32_t index)
{
    using delay_network::kLines;
    using delay_network::kPinsPerLine;
    namespace pin = delay_network::pin;
    delay_network::PinBuffers& p = m_net.pins;
    if (index == pin::Audio_In)
        return &p.input;
    // After Audio_In, each test checks only an upper bound because earlier tests have already
    // removed the lower indexes. This relies on the pin enum keeping kPins' order.
    if (index <= pin::p4_Feed_Level)
        return &p.feed[index - pin::p1_Feed_Level_10];
    if (index <= pin::Fbk_4_4)
    {
        const int32_t line = (index - pin::p1_Delay_Time) / kPinsPerLine;
        const int32_t slot = (index - pin::p1_Delay_Time) % kPinsPerLine;
        if (slot == 0)
            return &p.delay[line];
        if (slot == 1)
            return &p.damping[line];
        return &p.feedback[kLines * line + slot - 2];
    }
    if (index <= pin::p4_Send_Level)
        return &p.send[index - pin::p1_Send_Level_10];
    // Combined_Dly_Out_1 to Dly_Out_4 index out[0] to out[3].
    if (index <= pin::Dly_Out_4)
        return &p.out[index - pin::Combined_Dly_Out_1];
    switch (index)
    {
    case pin::Time_Mode:
        return &m_timeMode;
    case pin::Accuracy:
        return &m_accuracy;
    case pin::Active:
        return &m_active;
    case pin::Max_Delay_s:
        return &m_maxDelayPin;
    case pin::FDN_Model:
        return &m_model;
    case pin::Midi_to_CV_Mono_Mode_Poly_Reset:
        return &m_monoMode;
    case pin::Midi_to_CV_Gate_Poly_Reset:
        // The gate is a sample-stream pin, so like the other streams it gets a buffer pointer in
        // PinBuffers.
        return &p.gate;
    default:
        // Indexes that fall through every case get nullptr.
        return nullptr;
    }
}
