// The bytes of a value a pin carries, read back as the value: what a host
// receives from a module, or a host node from its inputs. Bytes missing from
// a short value read as 0 and bytes past the value are ignored, so nothing
// outside what was sent is ever read. Int, float and bool allocate nothing.
// bytesOf writes a value the other way, as a host sends it (it allocates).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv
{

// A plain value's bytes in this machine's order, as pins carry them.
template <class T> std::vector<uint8_t> bytesOf(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

inline int32_t intOfBytes(const uint8_t* data, size_t size)
{
    int32_t v = 0;
    if (data && size > 0)
        std::memcpy(&v, data, std::min(size, sizeof v));
    return v;
}

inline float floatOfBytes(const uint8_t* data, size_t size)
{
    float v = 0;
    if (data && size > 0)
        std::memcpy(&v, data, std::min(size, sizeof v));
    return v;
}

// Any byte set is true, whatever width the sender chose.
inline bool boolOfBytes(const uint8_t* data, size_t size)
{
    return std::any_of(data, data + size, [](uint8_t b) { return b != 0; });
}

// UTF-16 code units; an odd last byte is no whole unit and is dropped.
inline std::u16string textOfBytes(const uint8_t* data, size_t size)
{
    std::u16string text(size / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * 2);
    return text;
}

} // namespace qv
