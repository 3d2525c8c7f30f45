/*
 * SentItem's accessors decode its stored bytes with the value_bytes helpers. queueEvent replays a
 * HostEvent kept as data by passing it, according to its kind, to the instance's matching queuing
 * call.
 */
#include "module_instance.h"

#include "value_bytes.h"

namespace qv
{

int32_t SentItem::asInt() const
{
    return intOfBytes(data.data(), data.size());
}

float SentItem::asFloat() const
{
    return floatOfBytes(data.data(), data.size());
}

bool SentItem::asBool() const
{
    return boolOfBytes(data.data(), data.size());
}

std::u16string SentItem::asText() const
{
    return textOfBytes(data.data(), data.size());
}

// Only Value and Midi pass the bytes along, and Start drops the pin.
void queueEvent(ModuleInstance& instance, const HostEvent& e)
{
    switch (e.kind)
    {
    case HostEvent::Kind::Value:
        instance.pinUpdate(e.time, e.pin, e.bytes.data(), static_cast<int32_t>(e.bytes.size()));
        break;
    case HostEvent::Kind::StreamStart:
        instance.streamStart(e.time, e.pin);
        break;
    case HostEvent::Kind::StreamStop:
        instance.streamStop(e.time, e.pin);
        break;
    case HostEvent::Kind::Midi:
        instance.midi(e.time, e.pin, e.bytes);
        break;
    case HostEvent::Kind::Start:
        instance.start(e.time);
        break;
    }
}

} // namespace qv
