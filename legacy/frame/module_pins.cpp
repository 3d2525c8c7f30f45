// The pin array a module builds at open, and the pin operations that ask
// the host about a pin.
#include "se/module_base.h"

#include <new>

namespace se
{

void SEModule_base::destroyPins()
{
    delete[] m_pins;
    m_pins = nullptr;
    m_pinCount = 0;
}

void SEModule_base::onOpen()
{
    m_openBlockSize = m_blockSize;
    buildPins();
}

void SEModule_base::buildPins()
{
    destroyPins();
    // A count beyond any real patch is a host fault; refusing it keeps a
    // wild value from taking all memory.
    constexpr SeInt kMostPins = 65536;
    const SeInt reported = askHost(CbGetPinCount);
    if (reported <= 0 || reported > kMostPins)
        return;
    const auto n = static_cast<int32_t>(reported);
    m_pins = new (std::nothrow) SEPin[static_cast<size_t>(n)];
    if (!m_pins)
        return; // no pins: every lookup answers null and the module stays idle
    m_pinCount = n;

    int32_t i = 0;
    SEPinProperties last{};
    bool lastUsed = false;
    for (int32_t j = 0; i < n; ++j)
    {
        SEPinProperties properties{};
        if (!describePin(j, properties))
            break;
        // UI-communication pins belong to the GUI side unless marked dual.
        lastUsed =
            !((properties.flags & IO_UI_COMMUNICATION) && !(properties.flags & IO_UI_DUAL_FLAG));
        last = properties;
        if (lastUsed)
            setUpPin(i++, properties);
    }
    if (lastUsed && (last.flags & IO_AUTODUPLICATE))
        setUpRemainingPins(i, last.datatype);
}

void SEModule_base::setUpPin(int32_t i, const SEPinProperties& properties)
{
    SEPin& p = m_pins[i];
    p.m_module = this;
    p.index = i;
    p.m_datatype = properties.datatype;
    p.status = PinIdle;
    p.valueAddress = properties.variableAddress;
    if (p.valueAddress)
        return;
    p.inlineValue = 0;
    switch (properties.datatype)
    {
    case DT_ENUM:
    case DT_BOOL:
    case DT_PTR6:
    case DT_PTR8:
        p.valueAddress = &p.inlineValue;
        break;
    case DT_FSAMPLE:
        p.inlineValue = askHost(CbGetPinBuffer, i);
        p.valueAddress = &p.inlineValue;
        break;
    default:
        break;
    }
}

void SEModule_base::setUpRemainingPins(int32_t from, int32_t datatype)
{
    SEPinProperties repeated{};
    repeated.datatype = datatype;
    for (int32_t i = from; i < m_pinCount; ++i)
        setUpPin(i, repeated);
}

SEPin* SEModule_base::pinAt(SeInt index) const
{
    // Checked at full width: a large value must not wrap onto a real pin.
    if (index < 0 || index >= m_pinCount)
        return nullptr;
    return pin(static_cast<int32_t>(index));
}

SEPin* SEModule_base::pin(int32_t index) const
{
    if (!m_pins || index < 0 || index >= m_pinCount)
        return nullptr;
    return &m_pins[index];
}

float SEModule_base::pinValueNow(const SEPin& p)
{
    if (p.m_datatype != DT_FSAMPLE || !p.valueAddress)
        return 0.0f;
    const float* buffer = *static_cast<float* const*>(p.valueAddress);
    // The clock is a 32-bit count that wraps: the offset is taken modulo 2^32.
    const auto now = static_cast<uint32_t>(SampleClock());
    const auto start = static_cast<uint32_t>(askHost(CbGetPinBufferClock, p.index));
    const auto offset = static_cast<int32_t>(now - start);
    if (!buffer || offset < 0 || offset >= m_openBlockSize)
        return 0.0f;
    return buffer[offset];
}

bool SEModule_base::isConnected(const SEPin& p)
{
    return askHost(CbIsPinConnected, p.index) != 0;
}

void SEModule_base::setPinStatus(const SEPin& p, int32_t status)
{
    // The sample clock travels in the pointer argument.
    askHost(CbSetPinStatus, p.index, status, reinterpret_cast<void*>(SeInt{SampleClock()}));
}

} // namespace se
