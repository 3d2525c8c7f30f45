// The value of a control pin or GUI pin and its wire form: int32, float,
// bool (kept as the byte it was given, so 02 stays 02 and reads true) or
// UTF-16 text (two bytes per code unit, no terminator).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace mp
{

template <class T> class RawValue
{
    static constexpr bool kText = std::is_same_v<T, std::u16string>;
    static constexpr bool kBool = std::is_same_v<T, bool>;
    using Storage = std::conditional_t<kBool, uint8_t, T>;

public:
    RawValue()
    {
        if constexpr (kText)
            value_.reserve(kTextReserve); // assignments within it allocate nothing
    }

    // Sets the value from its wire form: int32 and float copy at most their
    // width; bool takes a 4-byte word as (word != 0) and otherwise the first
    // byte as is; text keeps size / 2 code units. An empty payload leaves
    // int, float and bool as they are.
    void assignWire(int32_t size, const void* data)
    {
        if (size < 0 || !data)
        {
            size = 0;
            data = &kNothing; // the byte functions below never get a null pointer
        }
        if constexpr (kText)
        {
            value_.resize(static_cast<size_t>(size) / 2);
            std::memcpy(value_.data(), data, value_.size() * 2);
        }
        else if constexpr (kBool)
        {
            if (size == 4)
            {
                int32_t word;
                std::memcpy(&word, data, 4);
                value_ = word != 0;
            }
            else if (size > 0)
            {
                std::memcpy(&value_, data, 1);
            }
        }
        else
        {
            const size_t n = static_cast<size_t>(size) < sizeof(T) ? size : sizeof(T);
            std::memcpy(&value_, data, n);
        }
    }

    // Whether the wire form is exactly the stored one (same size, same bytes).
    bool sameAsWire(int32_t size, const void* data) const
    {
        if (!data || size != this->size())
            return false;
        return size == 0 || std::memcmp(this->data(), data, static_cast<size_t>(size)) == 0;
    }

    // Stores v when it differs (a float NaN always differs); returns whether
    // it did.
    bool assign(const T& v)
    {
        if constexpr (kBool)
        {
            const uint8_t stored = v ? 1 : 0;
            if (value_ == stored)
                return false;
            value_ = stored;
        }
        else
        {
            if (value_ == v)
                return false;
            value_ = v;
        }
        return true;
    }

    void clear() { value_ = Storage{}; }

    // The wire form: byte count and address.
    int32_t size() const
    {
        if constexpr (kText)
            return static_cast<int32_t>(value_.size() * 2);
        else
            return static_cast<int32_t>(sizeof(value_));
    }
    const void* data() const
    {
        if constexpr (kText)
            return value_.data();
        else
            return &value_;
    }

    decltype(auto) get() const
    {
        if constexpr (kBool)
            return value_ != 0;
        else
            return (value_);
    }

private:
    static constexpr size_t kTextReserve = 256;
    static constexpr uint8_t kNothing = 0;

    Storage value_{};
};

} // namespace mp
