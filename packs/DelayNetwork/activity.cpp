// Time mode, the "Active" switch with its idle routine, the delay buffer and
// the gate reset.
#include "delay_network.h"

#include <algorithm>
#include <iterator>
#include <new>

using namespace delay_network;

namespace
{

// Frames per maximum-delay index at rates up to 48 kHz.
constexpr uint32_t kFrames[] = {524288, 262144, 131072, 65536, 32768, 16384,
                                8192,   4096,   2048,   1024,  512,   256};
constexpr int16_t kMaxDelayIndexes = static_cast<int16_t>(std::size(kFrames));

uint32_t rateScale(float rate)
{
    if (rate > 192000.0f)
        return 8;
    if (rate > 96000.0f)
        return 4;
    if (rate > 48000.0f)
        return 2;
    return 1;
}

constexpr se::ProcessRoutine kIdleRoutine{DelayNetwork::idleRoutine, 0, 0};

} // namespace

void DelayNetwork::onTimeMode()
{
    switch (m_timeMode)
    {
    case 0:
        m_net.timeFactor = m_secondsFactor;
        break;
    case 1:
        m_net.timeFactor = m_millisecondsFactor;
        break;
    case 2:
        m_net.timeFactor = 10.0f;
        break;
    default:
        break; // outside the list: the factor stays
    }
}

void DelayNetwork::onActive(bool& delaysChanged, bool& controlsChanged)
{
    if (m_active == 0)
    {
        switchOff();
        return;
    }
    delaysChanged = true;
    controlsChanged = true;
    switchOn();
}

void DelayNetwork::switchOn()
{
    if (!m_net.buffer.frames && !allocateBuffer())
    {
        switchOff();
        return;
    }
    reportOutputs(se::PinStreaming, !m_combined);
}

// Also the state after a failed allocation: silent outputs that the host may
// stop calling after a block.
void DelayNetwork::switchOff()
{
    releaseBuffer();
    setProcessRoutine(kIdleRoutine);
    m_idleCountdown = m_idleLength;
    reportOutputs(se::PinChanged, true);
}

void DelayNetwork::reportOutputs(int32_t status, bool allFour)
{
    for (int j = 0; j < (allFour ? kLines : 1); ++j)
        if (m_outputs[j])
            setPinStatus(*m_outputs[j], status);
}

void DelayNetwork::onMaxDelay()
{
    // An index outside the list is ignored; the buffer keeps its size.
    if (m_maxDelayPin >= 0 && m_maxDelayPin < kMaxDelayIndexes)
        m_maxDelayIndex = m_maxDelayPin;
    if (m_active == 0 || m_maxDelayIndex == m_allocatedIndex)
        return;
    const bool wasSilent = currentRoutine().entry == kIdleRoutine.entry;
    if (!allocateBuffer())
        switchOff();
    else if (wasSilent)
        reportOutputs(se::PinStreaming, !m_combined);
}

bool DelayNetwork::allocateBuffer()
{
    releaseBuffer();
    m_allocatedIndex = m_maxDelayIndex;
    const uint32_t frames = kFrames[m_maxDelayIndex] * rateScale(m_openRate);
    const uint32_t floats = frames * kLines;
    // Zero-filled; on failure the module goes silent instead of throwing
    // through the host.
    float* buffer = new (std::nothrow) float[floats]();
    if (!buffer)
        return false;
    m_net.buffer = {buffer, frames - 1, 0, static_cast<int32_t>(floats)};
    return true;
}

void DelayNetwork::releaseBuffer()
{
    delete[] m_net.buffer.frames;
    m_net.buffer = {};
}

void DelayNetwork::onGate(const se::SEPin& gate)
{
    if (m_monoMode != 0 && m_resetPending == 0)
        return;
    if (!(pinValueNow(gate) > 0.0f))
        return;
    m_resetPending = 0;
    if (m_active == 0 || !m_net.buffer.frames)
        return;
    std::fill_n(m_net.buffer.frames, m_net.buffer.floats, 0.0f);
    std::fill_n(m_net.dampState, kLines, 0.0f);
}

void SE_CDECL DelayNetwork::idleRoutine(void* object, int32_t firstSample, int32_t count)
{
    auto& module = *static_cast<DelayNetwork*>(fromObject(object));
    if (count > 0)
        for (float* out : module.m_net.pins.out)
            if (out)
                std::fill_n(out + firstSample, count, 0.0f);
    // Held at 0 once it runs out, so that a long sleep cannot overflow it.
    module.m_idleCountdown = std::max(0, module.m_idleCountdown - std::max(0, count));
    if (module.m_idleCountdown <= 0)
        module.askHost(se::CbRequestSleep);
}
