// What a pin's status change means to the module.
#pragma once

#include "DelayNetwork_pins.h"

#include <cstdint>

namespace delay_network
{

enum class PinRole
{
    Other, // input, outputs, model, mono mode
    Control,
    Damping,
    DelayTime,
    TimeMode,
    Accuracy,
    Active,
    MaxDelay,
    Gate,
};

// Slots of the streaming flags: feed 1-4, send 1-4, the sixteen feedback
// gains, damping 1-4, delay time 1-4.
inline constexpr int kSendFlags = 4;
inline constexpr int kFeedbackFlags = 8;
inline constexpr int kDampingFlags = 24;
inline constexpr int kDelayFlags = 28;
inline constexpr int kFlagCount = 32;

struct PinUse
{
    PinRole role = PinRole::Other;
    int flag = -1; // streaming flag slot, -1 for none
    int line = -1; // damping pins: their line
};

namespace pin = pins::DelayNetwork;

// Each line's block of pins: delay time, damping, then the gains from lines
// 1 to 4.
inline constexpr int32_t kPinsPerLine = pin::p2_Delay_Time - pin::p1_Delay_Time;
static_assert(kPinsPerLine == 6 && pin::p1_Damping_0_10 == pin::p1_Delay_Time + 1 &&
              pin::Fbk_1_1_10 == pin::p1_Delay_Time + 2 &&
              pin::Fbk_4_4 == pin::p4_Delay_Time + kPinsPerLine - 1);
static_assert(pin::p4_Feed_Level == pin::p1_Feed_Level_10 + 3 &&
              pin::p4_Send_Level == pin::p1_Send_Level_10 + 3 &&
              pin::Dly_Out_4 == pin::Combined_Dly_Out_1 + 3);

constexpr PinUse pinUse(int32_t index)
{
    if (index >= pin::p1_Feed_Level_10 && index <= pin::p4_Feed_Level)
        return {PinRole::Control, index - pin::p1_Feed_Level_10};
    if (index >= pin::p1_Delay_Time && index <= pin::Fbk_4_4)
    {
        const int line = (index - pin::p1_Delay_Time) / kPinsPerLine;
        const int slot = (index - pin::p1_Delay_Time) % kPinsPerLine;
        if (slot == 0)
            return {PinRole::DelayTime, kDelayFlags + line};
        if (slot == 1)
            return {PinRole::Damping, kDampingFlags + line, line};
        return {PinRole::Control, kFeedbackFlags + 4 * line + slot - 2};
    }
    if (index >= pin::p1_Send_Level_10 && index <= pin::p4_Send_Level)
        return {PinRole::Control, kSendFlags + index - pin::p1_Send_Level_10};
    switch (index)
    {
    case pin::Time_Mode:
        return {PinRole::TimeMode};
    case pin::Accuracy:
        return {PinRole::Accuracy};
    case pin::Active:
        return {PinRole::Active};
    case pin::Max_Delay_s:
        return {PinRole::MaxDelay};
    case pin::Midi_to_CV_Gate_Poly_Reset:
        return {PinRole::Gate};
    default:
        return {};
    }
}

} // namespace delay_network
