// The graphical side of a module: a GUI object holding GUI pins. The host
// delivers values (transferPinValue) and then notifies (pinValueArrived),
// which runs the pin's callback in the GUI class; a value the GUI class
// assigns to a pin goes to the host. The GUI and DSP objects of a module
// share no memory.
#pragma once

#include "mp/interfaces.h"
#include "mp/raw_value.h"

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

public:
    // An identical wire form is no change; anything else is stored.
    bool assignRaw(int32_t, int32_t size, const void* data) override
    {
        if (value_.sameAsWire(size, data))
            return false;
        value_.assignWire(size, data);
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
        value_.clear();
        owner_ = owner;
        pinIndex_ = pinIndex;
        callback_ = callback;
        owner->enterPin(pinIndex, *this);
    }
    // Unused slot; does nothing.
    virtual void reserved(int32_t, int32_t, int32_t) {}
    virtual int32_t rawSize() const { return value_.size(); }
    virtual const void* rawData() const { return value_.data(); }
    virtual int32_t reservedQuery() const { return 0; }

    decltype(auto) currentValue() const { return value_.get(); }

    // A different value is stored and sent to the host; an equal one sends
    // nothing. The pin's own callback does not run.
    MpGuiPin& operator=(const T& v)
    {
        if (value_.assign(v))
            owner_->guiHost()->transferPinValue(pinIndex_, rawSize(), rawData(), 0);
        return *this;
    }

private:
    int32_t pinIndex_ = -1;
    MpGuiBase* owner_ = nullptr;
    RawValue<T> value_;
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
