// DelayNetwork: a four-line feedback delay network with a full 4x4 feedback
// matrix, one-pole damping per line and an optional nonlinear line 1 with a
// limiter. The module switches the host's process entry to one specialised
// routine per combination of settings whenever a pin changes.
#pragma once

#include "network_state.h"

#include "se/gui_base.h"
#include "se/module_base.h"

#include <cstdint>

class DelayNetwork final : public se::SEModule_base
{
public:
    DelayNetwork(se::HostCallback callback, void* hostHandle);
    ~DelayNetwork() override;

    void onPinStatus(se::SEPin& pin) override;
    void onOpen() override;
    bool describePin(int32_t index, se::SEPinProperties& properties) override;
    void onNotify() override;

    static delay_network::NetworkState& networkOf(void* object)
    {
        return static_cast<DelayNetwork*>(fromObject(object))->m_net;
    }
    // The routine while the module is off (or has no buffer): zeros on the
    // outputs, then a sleep request once a block's worth has passed.
    static void SE_CDECL idleRoutine(void* object, int32_t firstSample, int32_t count);

private:
    // Where the host writes pin index's value; null past the pin table.
    void* pinVariable(int32_t index);

    void decideRouting();
    void resetState();
    void trackPin(const se::SEPin& pin, bool& delaysChanged, bool& controlsChanged);
    void updateStates(bool delaysChanged, bool controlsChanged);
    void selectRoutine();

    void onTimeMode();
    void onActive(bool& delaysChanged, bool& controlsChanged);
    void onMaxDelay();
    void onGate(const se::SEPin& gate);
    void switchOn();
    void switchOff();
    bool allocateBuffer();
    void releaseBuffer();
    void reportOutputs(int32_t status, bool allFour);

    delay_network::NetworkState m_net;
    // 0 or 1 per pin: feed 1-4, send 1-4, the sixteen feedback gains,
    // damping 1-4, delay time 1-4.
    int32_t m_streaming[32] = {};
    // Damping selection values: 1 while a damping pin streams, else its value
    // at its last status change. Damping units run while any is non-zero.
    float m_selection[delay_network::kLines] = {};

    const se::SEPin* m_outputs[delay_network::kLines] = {};
    float m_secondsFactor = 0.0f;
    float m_millisecondsFactor = 0.0f;
    float m_openRate = 44100.0f;
    int32_t m_idleLength = 0;
    int32_t m_idleCountdown = 0;
    int32_t m_resetPending = 0; // 0 or -1

    // Settings; the enumeration pins' variables are written by the host.
    bool m_combined = true;
    int16_t m_maxDelayPin = 6;
    int16_t m_maxDelayIndex = 6; // the last index inside the list
    int16_t m_active = 0;
    int16_t m_allocatedIndex = -1;
    int16_t m_timeMode = 0;
    int16_t m_accuracy = 0;
    int16_t m_model = 0;
    int16_t m_monoMode = 0;
};

// The GUI side does nothing.
class GuiDelayNetwork final : public se::SEGUI_base
{
public:
    explicit GuiDelayNetwork(void* hostHandle) : SEGUI_base(hostHandle) {}
    ~GuiDelayNetwork() override = default;
};
