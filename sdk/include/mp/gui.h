// The graphical side of a module: a GUI object holding GUI pins. The host
// delivers values (transferPinValue) and then notifies (pinValueArrived),
// which runs the pin's callback in the GUI class; a value the GUI class
// assigns to a pin goes to the host. The GUI and DSP objects of a module
// share no memory.
#pragma once

#include "mp/interfaces.h"

#include <cstring>
#include <map>
#include <string>
#include <type_traits>

namespace mp
{

class MpGuiBase;
class MpGuiPinBase;

// A member operation of the GUI class that a pin calls on notification.
using GuiPinCallback = void (MpGuiBase::*)();

class MpGuiBase : public IMpUserInterface
{
public:
    // Asks host for IMpGuiHost; throws std::runtime_error ("host Interfaces not
    // supported") when the host has none.
    explicit MpGuiBase(IMpUnknown* host);

    int32_t MP_STDCALL queryInterface(const MpGuid& iid, void** outObject) override;
    int32_t MP_STDCALL addRef() override { return ++refCount_; }
    int32_t MP_STDCALL release() override;

    int32_t MP_STDCALL initialize() override { return ResultOk; }
    int32_t MP_STDCALL transferPinValue(int32_t pinIndex, int32_t voice, int32_t size,
                                        const void* data) override;
    int32_t MP_STDCALL pinValueArrived(int32_t pinIndex, int32_t voice) override;
    int32_t MP_STDCALL acceptMessage(int32_t, int32_t, int32_t) override { return ResultOk; }
    int32_t MP_STDCALL acceptSignal() override { return ResultOk; }
    int32_t MP_STDCALL acceptSetting(int32_t) override { return ResultOk; }

    // Gives the host interface back, so the host's reference count balances.
    virtual ~MpGuiBase();

    IMpGuiHost* guiHost() const { return host_; }
    // Called by GUI pins as they are initialised.
    void enterPin(int32_t pinIndex, MpGuiPinBase& pin) { pins_[pinIndex] = &pin; }

private:
    MpGuiPinBase* findPin(int32_t pinIndex) const;

    IMpGuiHost* host_ = nullptr;
    int32_t refCount_ = 0;
    std::map<int32_t, MpGuiPinBase*> pins_; // not owned: pins are members of the GUI class
};

class MpGuiPinBase
{
public:
    MpGuiPinBase() = default;
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;
    virtual ~MpGuiPinBase() = default;
    // Stores a value from the host; returns whether it changed. voice is ignored.
    virtual bool assignRaw(int32_t voice, int32_t size, const void* data) = 0;
    // Runs the pin's callback, if it has one.
    virtual void notify(int32_t voice) = 0;
    virtual int32_t datatypeCode() const = 0;
};

class MpGuiPinSimpleBase : public MpGuiPinBase
{
};

template <class T> class MpGuiPin : public MpGuiPinSimpleBase
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::u16string>);
    // Bools keep the byte they were given, as DSP pins do.
    using Storage = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

public:
    bool assignRaw(int32_t, int32_t size, const void* data) override
    {
        static const uint8_t kNothing[1] = {};
        if (size < 0 || !data)
        {
            size = 0;
            data = kNothing; // the byte functions below never get a null pointer
        }
        if constexpr (std::is_same_v<T, float>)
        {
            if (size == 4 && std::memcmp(&value_, data, 4) == 0)
                return false;
            std::memcpy(&value_, data, static_cast<size_t>(size < 4 ? size : 4));
        }
        else if constexpr (std::is_same_v<T, bool>)
        {
            const auto* bytes = static_cast<const uint8_t*>(data);
            if (size == 1 && bytes[0] == value_)
                return false;
            if (size == 4)
            {
                int32_t word;
                std::memcpy(&word, data, 4);
                value_ = word != 0;
            }
            else
            {
                value_ = size > 0 ? bytes[0] : 0;
            }
        }
        else
        {
            if (static_cast<size_t>(size) == 2 * value_.size() &&
                std::memcmp(value_.data(), data, static_cast<size_t>(size)) == 0)
                return false;
            value_.resize(static_cast<size_t>(size) / 2);
            std::memcpy(value_.data(), data, value_.size() * 2);
        }
        return true;
    }

    void notify(int32_t) override
    {
        if (callback_)
            (owner_->*callback_)();
    }

    int32_t datatypeCode() const override
    {
        if constexpr (std::is_same_v<T, float>)
            return DatatypeFloat;
        else if constexpr (std::is_same_v<T, bool>)
            return DatatypeBool;
        else
            return DatatypeText;
    }

    // Binds the pin to its GUI object and index, with the callback its
    // notifications run (may be null). The value starts empty.
    virtual void initialize(MpGuiBase* owner, int32_t pinIndex, GuiPinCallback callback)
    {
        value_ = Storage{};
        owner_ = owner;
        pinIndex_ = pinIndex;
        callback_ = callback;
        owner->enterPin(pinIndex, *this);
    }
    // Unused slot; does nothing.
    virtual void reserved(int32_t, int32_t, int32_t) {}
    virtual int32_t rawSize() const
    {
        if constexpr (std::is_same_v<T, std::u16string>)
            return static_cast<int32_t>(value_.size() * 2);
        else
            return static_cast<int32_t>(sizeof(value_));
    }
    virtual const void* rawData() const
    {
        if constexpr (std::is_same_v<T, std::u16string>)
            return value_.data();
        else
            return &value_;
    }
    virtual int32_t reservedQuery() const { return 0; }

    decltype(auto) currentValue() const
    {
        if constexpr (std::is_same_v<T, bool>)
            return value_ != 0;
        else
            return (value_);
    }

    // A different value is stored and sent to the host; an equal one sends
    // nothing. The pin's own callback does not run.
    MpGuiPin& operator=(const T& v)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            const uint8_t stored = v ? 1 : 0;
            if (value_ == stored)
                return *this;
            value_ = stored;
        }
        else
        {
            if (value_ == v)
                return *this;
            value_ = v;
        }
        owner_->guiHost()->transferPinValue(pinIndex_, rawSize(), rawData(), 0);
        return *this;
    }

private:
    int32_t pinIndex_ = -1;
    MpGuiBase* owner_ = nullptr;
    Storage value_{};
    GuiPinCallback callback_ = nullptr;
};

using GuiFloatPin = MpGuiPin<float>;
using GuiBoolPin = MpGuiPin<bool>;
using GuiTextPin = MpGuiPin<std::u16string>;

// Registers a GUI class's callback member for initialize().
template <class GuiClass> GuiPinCallback guiCallback(void (GuiClass::*callback)())
{
    return static_cast<GuiPinCallback>(callback);
}

} // namespace mp
