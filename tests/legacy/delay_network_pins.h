// The delay network's pins by role, from its generated pin names: for its
// tests and its benchmark.
#pragma once

#include "DelayNetwork_pins.h"

#include <cstdint>

namespace dn
{

namespace pin = pins::DelayNetwork;

// Pin indexes: the lines' pins are runs from line 1's, and each line's block
// (delay time, damping, four gains) follows the one before.
constexpr int32_t kLineStride = pin::p2_Delay_Time - pin::p1_Delay_Time;
constexpr int32_t kInput = pin::Audio_In;
constexpr int32_t feedPin(int j)
{
    return pin::p1_Feed_Level_10 + j;
}
constexpr int32_t delayPin(int j)
{
    return pin::p1_Delay_Time + kLineStride * j;
}
constexpr int32_t dampingPin(int j)
{
    return pin::p1_Damping_0_10 + kLineStride * j;
}
// The gain from line i into line j.
constexpr int32_t feedbackPin(int i, int j)
{
    return pin::Fbk_1_1_10 + kLineStride * j + i;
}
constexpr int32_t sendPin(int j)
{
    return pin::p1_Send_Level_10 + j;
}
constexpr int32_t outPin(int j)
{
    return pin::Combined_Dly_Out_1 + j;
}
constexpr int32_t kTimeMode = pin::Time_Mode;
constexpr int32_t kAccuracy = pin::Accuracy;
constexpr int32_t kActive = pin::Active;
constexpr int32_t kMaxDelay = pin::Max_Delay_s;
constexpr int32_t kModel = pin::FDN_Model;
constexpr int32_t kMonoMode = pin::Midi_to_CV_Mono_Mode_Poly_Reset;
constexpr int32_t kGate = pin::Midi_to_CV_Gate_Poly_Reset;
constexpr int32_t kPinCount = pin::kCount;

} // namespace dn
