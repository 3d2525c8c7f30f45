#include "module_instance.h"

#include <algorithm>
#include <cstring>

namespace qv
{

int32_t SentItem::asInt() const
{
    int32_t v = 0;
    if (!data.empty())
        std::memcpy(&v, data.data(), std::min<size_t>(data.size(), sizeof v));
    return v;
}

float SentItem::asFloat() const
{
    float v = 0;
    if (!data.empty())
        std::memcpy(&v, data.data(), std::min<size_t>(data.size(), sizeof v));
    return v;
}

bool SentItem::asBool() const
{
    return std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; });
}

std::u16string SentItem::asText() const
{
    std::u16string text(data.size() / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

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
