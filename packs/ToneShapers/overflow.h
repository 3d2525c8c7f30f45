// What the filters do after a blow-up: a recursion whose state left the float
// range gives infinity or NaN from then on. The filters restart from rest at
// the end of the call, and the samples from the first one that overflowed up
// to that restart become silence, so nothing but finite values leaves them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tone_shapers
{

// Watches the samples a filter loop writes for one that overflowed, inside
// the loop but off its chain of dependent operations, and with integer
// operations on general-purpose registers, which leave the vector units to
// the recursion and the design: the same check in vector registers, or a
// pass over the output after the loop, made the call several per cent
// slower. In a float's bits, adding one to an exponent of all ones (infinity
// or NaN) carries into the top bit. I holds one float's bits (uint32_t) or
// two (uint64_t).
template <class I = uint32_t> class OverflowWatch
{
public:
    // Sees one float; returns it.
    [[gnu::always_inline]] float see(float y)
    {
        uint32_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        seen_ |= (bits & kExponent) + kCarry; // a second float's place gets no top bit
        return y;
    }

    // Sees the count floats at p, a whole number of I's.
    [[gnu::always_inline]] void look(const float* p, int32_t count)
    {
        constexpr int32_t floats = sizeof(I) / sizeof(float);
        for (int32_t i = 0; i < count; i += floats)
        {
            I bits;
            std::memcpy(&bits, p + i, sizeof bits);
            seen_ |= (bits & kExponent) + kCarry;
        }
    }

    bool overflowed() const { return (seen_ & kTop) != 0; }

private:
    static_assert(std::is_same_v<I, uint32_t> || std::is_same_v<I, uint64_t>);
    static constexpr I kEach = static_cast<I>(-1) / 0xffffffffu; // 1 in every float's place
    static constexpr I kExponent = 0x7f800000u * kEach, kCarry = 0x00800000u * kEach,
                       kTop = 0x80000000u * kEach;
    I seen_ = 0;
};

// Silences the count samples at out from the first infinite or NaN one on;
// returns whether there was one. Called only after a watch saw one.
inline bool silenceOverflow(float* out, int32_t count)
{
    float* first = std::find_if(out, out + count, [](float y) { return !std::isfinite(y); });
    std::fill(first, out + count, 0.0f);
    return first != out + count;
}

} // namespace tone_shapers
