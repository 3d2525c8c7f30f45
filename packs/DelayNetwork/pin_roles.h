// What a pin's status change means to the module.
#pragma once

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

constexpr PinUse pinUse(int32_t index)
{
    if (index >= 1 && index <= 4)
        return {PinRole::Control, index - 1};
    if (index >= 5 && index <= 28)
    {
        // Six pins per line: delay time, damping, then four feedback gains.
        const int line = (index - 5) / 6;
        const int slot = (index - 5) % 6;
        if (slot == 0)
            return {PinRole::DelayTime, kDelayFlags + line};
        if (slot == 1)
            return {PinRole::Damping, kDampingFlags + line, line};
        return {PinRole::Control, kFeedbackFlags + 4 * line + slot - 2};
    }
    if (index >= 29 && index <= 32)
        return {PinRole::Control, kSendFlags + index - 29};
    switch (index)
    {
    case 37:
        return {PinRole::TimeMode};
    case 38:
        return {PinRole::Accuracy};
    case 39:
        return {PinRole::Active};
    case 40:
        return {PinRole::MaxDelay};
    case 43:
        return {PinRole::Gate};
    default:
        return {};
    }
}

} // namespace delay_network
