// Opening, pin tracking and routine selection.
#include "delay_network.h"

#include "pin_roles.h"
#include "routines.h"

#include <cmath>

using namespace delay_network;

namespace
{

constexpr se::ProcessRoutine kEmptyRoutine{se::emptyRoutine, 0, 0};

} // namespace

DelayNetwork::DelayNetwork(se::HostCallback callback, void* hostHandle)
    : SEModule_base(callback, hostHandle)
{
}

DelayNetwork::~DelayNetwork()
{
    releaseBuffer();
}

void DelayNetwork::onOpen()
{
    SEModule_base::onOpen();
    const bool hasRun = currentRoutine().entry != kEmptyRoutine.entry;
    m_idleLength = storedBlockSize();
    m_openRate = storedSampleRate();
    m_secondsFactor = m_openRate * 10.0f;
    m_millisecondsFactor = static_cast<float>(m_openRate * 0.01);
    decideRouting();
    // A second open starts over as the first did, switched off until the
    // host sends the pin values again. Outputs it may have reported streaming
    // are silenced and reported changed, so that the host may let it sleep.
    resetState();
    if (hasRun)
        switchOff();
    else
    {
        releaseBuffer();
        setProcessRoutine(kEmptyRoutine);
    }
}

// Outputs 2 to 4 connected at open mean separate outputs for the life of the
// instance; otherwise the four sends are summed into output 1.
void DelayNetwork::decideRouting()
{
    m_combined = true;
    for (int j = 0; j < kLines; ++j)
        m_outputs[j] = pin(pin::Combined_Dly_Out_1 + j);
    for (int j = 1; j < kLines; ++j)
        if (m_outputs[j] && isConnected(*m_outputs[j]))
            m_combined = false;
    if (!m_combined)
        return;
    for (int j = 1; j < kLines; ++j)
        if (m_outputs[j])
            setPinStatus(*m_outputs[j], se::PinChanged);
}

void DelayNetwork::resetState()
{
    for (int j = 0; j < kLines; ++j)
    {
        m_net.dampState[j] = 0.0f;
        m_net.delay[j] = 0;
        m_net.fraction[j] = 0.0f;
        m_selection[j] = 0.0f;
    }
    m_net.timeFactor = 0.0f;
    m_timeMode = 0;
    m_accuracy = 0;
    m_model = 0;
    m_monoMode = 0;
    m_maxDelayPin = 6;
    m_maxDelayIndex = 6;
    m_active = 0;
    m_allocatedIndex = -1;
    m_resetPending = 0;
    for (int32_t& flag : m_streaming)
        flag = 0;
    m_net.coefficientUpdate = UpdateNone;
    m_net.delayUpdate = UpdateNone;
}

void DelayNetwork::onNotify()
{
    SEModule_base::onNotify();
    if (m_monoMode != 0)
        m_resetPending = -1;
}

void DelayNetwork::onPinStatus(se::SEPin& pin)
{
    if (pinUse(pin.index).role == PinRole::Gate)
    {
        onGate(pin);
        return;
    }
    bool delaysChanged = false;
    bool controlsChanged = false;
    trackPin(pin, delaysChanged, controlsChanged);
    if (m_active == 0)
        return;
    updateStates(delaysChanged, controlsChanged);
    selectRoutine();
}

void DelayNetwork::trackPin(const se::SEPin& pin, bool& delaysChanged, bool& controlsChanged)
{
    const PinUse use = pinUse(pin.index);
    const bool streaming = pin.streaming();
    if (use.flag >= 0)
        m_streaming[use.flag] = streaming ? 1 : 0;
    switch (use.role)
    {
    case PinRole::Damping:
        m_selection[use.line] = streaming ? 1.0f : pinValueNow(pin);
        controlsChanged = true;
        break;
    case PinRole::Control:
        controlsChanged = true;
        break;
    case PinRole::DelayTime:
        delaysChanged = true;
        break;
    case PinRole::TimeMode:
        onTimeMode();
        delaysChanged = true;
        break;
    case PinRole::Accuracy:
        // Recompute the block-rate delays for the new reading, so that its
        // fractions never come from an older time-mode or delay value.
        delaysChanged = true;
        break;
    case PinRole::Active:
        onActive(delaysChanged, controlsChanged);
        break;
    case PinRole::MaxDelay:
        onMaxDelay();
        break;
    default:
        break;
    }
}

void DelayNetwork::updateStates(bool delaysChanged, bool controlsChanged)
{
    auto anyStreaming = [this](int from, int to)
    {
        for (int i = from; i < to; ++i)
            if (m_streaming[i])
                return true;
        return false;
    };
    if (delaysChanged)
        m_net.delayUpdate = anyStreaming(kDelayFlags, kFlagCount) ? UpdateEveryCall : UpdateOnce;
    if (controlsChanged)
        m_net.coefficientUpdate = anyStreaming(0, kDelayFlags) ? UpdateEveryCall : UpdateOnce;
}

void DelayNetwork::selectRoutine()
{
    // Without a buffer the current routine (empty or idle) stays: a network
    // routine never runs on a missing buffer.
    if (!m_net.buffer.frames)
        return;
    if (m_accuracy < 0 || m_accuracy > 2 || m_model < 0 || m_model >= kModelCount)
        return;
    int reading = m_accuracy;
    if (m_accuracy == 2 && m_net.delayUpdate != UpdateEveryCall)
        reading = kReadBlockFraction;
    const float damping = std::fabs(m_selection[0]) + std::fabs(m_selection[1]) +
                          std::fabs(m_selection[2]) + std::fabs(m_selection[3]);
    setProcessRoutine(networkRoutine(m_combined, reading, damping != 0.0f, m_model));
}
