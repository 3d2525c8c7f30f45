/*
 * Forms the base of a module's GUI side: it obtains the GUI host interface at construction and
 * routes each host call that names a pin index to the pin declared for it. transferPinValue stores
 * a value in the pin and pinValueArrived notifies it. Either call answers ResultFail for an index
 * that has no pin.
 */
#include "mp/gui.h"

#include <stdexcept>

namespace mp
{

// The constructor throws when there is no host or the host gives no IMpGuiHost, so every object
// that gets built holds a host reference, which the destructor releases.
MpGuiBase::MpGuiBase(IMpUnknown* host)
{
    void* guiHost = nullptr;
    if (host)
        host->queryInterface(IID_IMpGuiHost, &guiHost);
    if (!guiHost)
        throw std::runtime_error("host Interfaces not supported");
    host_ = static_cast<IMpGuiHost*>(guiHost);
}

MpGuiBase::~MpGuiBase()
{
    pins_.clear();
    if (host_)
        host_->release();
}

int32_t MpGuiBase::queryInterface(const MpGuid& iid, void** outObject)
{
    if (iid == IID_IMpUnknown || iid == IID_IMpUserInterface)
    {
        *outObject = static_cast<IMpUserInterface*>(this);
        addRef();
        return ResultOk;
    }
    *outObject = nullptr;
    return ResultNoSupport;
}

// At a count of zero the object deletes itself, so nothing may touch it after a call that returns
// 0.
int32_t MpGuiBase::release()
{
    if (--refCount_ == 0)
    {
        delete this;
        return 0;
    }
    return refCount_;
}

MpGuiPinBase* MpGuiBase::findPin(int32_t pinIndex) const
{
    auto it = pins_.find(pinIndex);
    return it == pins_.end() ? nullptr : it->second;
}

int32_t MpGuiBase::transferPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data)
{
    MpGuiPinBase* pin = findPin(pinIndex);
    if (!pin)
        return ResultFail;
    pin->assignRaw(voice, size, data); // whether it changed does not matter here
    return ResultOk;
}

int32_t MpGuiBase::pinValueArrived(int32_t pinIndex, int32_t voice)
{
    MpGuiPinBase* pin = findPin(pinIndex);
    if (!pin)
        return ResultFail;
    pin->notify(voice); // on every arrival, changed or not
    return ResultOk;
}

} // namespace mp
