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

} // namespace qv
