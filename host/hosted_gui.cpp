/*
 * Creates a GUI object from a pack as sub-type 1, passing itself as that object's host, and holds
 * the object's IMpUserInterface reference until releaseGui or destruction. Values the host
 * delivers reach the object through transferPinValue and then pinValueArrived. Values the object
 * sends back arrive through the private callback overload and collect in sent_. The host's
 * reference count moves only through addRef and release, so hostReferences shows what the object
 * still holds.
 */
#include "hosted_gui.h"

namespace qv
{

HostedGui::HostedGui(const Pack& pack, const std::u16string& id, bool offerGuiHost)
    : offerGuiHost_(offerGuiHost)
{
    void* object = nullptr;
    createResult_ = pack.createObject(id, 1, static_cast<mp::IMpGuiHost*>(this), &object);
    if (createResult_ != mp::ResultOk || !object)
        return;
    void* gui = nullptr;
    static_cast<mp::IMpUnknown*>(object)->queryInterface(mp::IID_IMpUserInterface, &gui);
    // The creation reference is dropped whatever the query returned; gui_ keeps only the reference
    // handed back by queryInterface, or stays null.
    static_cast<mp::IMpUnknown*>(object)->release();
    gui_ = static_cast<mp::IMpUserInterface*>(gui);
    if (!gui_)
        createResult_ = mp::ResultNoSupport;
    else
        gui_->initialize();
}

HostedGui::~HostedGui()
{
    releaseGui();
}

void HostedGui::releaseGui()
{
    if (gui_)
        gui_->release();
    gui_ = nullptr;
}

int32_t HostedGui::queryInterface(const mp::MpGuid& iid, void** outObject)
{
    // IMpGuiHost is offered only when offerGuiHost_ is set, so with false the object's own query
    // answers ResultNoSupport.
    if (iid == mp::IID_IMpUnknown || (offerGuiHost_ && iid == mp::IID_IMpGuiHost))
    {
        *outObject = static_cast<mp::IMpGuiHost*>(this);
        addRef();
        return mp::ResultOk;
    }
    *outObject = nullptr;
    return mp::ResultNoSupport;
}

int32_t HostedGui::transferPinValue(int32_t pin, const std::vector<uint8_t>& bytes)
{
    return gui_->transferPinValue(pin, 0, static_cast<int32_t>(bytes.size()), bytes.data());
}

int32_t HostedGui::pinValueArrived(int32_t pin)
{
    return gui_->pinValueArrived(pin, 0);
}

int32_t HostedGui::deliver(int32_t pin, const std::vector<uint8_t>& bytes)
{
    const int32_t result = transferPinValue(pin, bytes);
    return result != mp::ResultOk ? result : pinValueArrived(pin);
}

int32_t HostedGui::transferPinValue(int32_t pinIndex, int32_t size, const void* data, int32_t)
{
    GuiSent item{pinIndex, {}};
    if (size > 0 && data)
        item.data.assign(static_cast<const uint8_t*>(data),
                         static_cast<const uint8_t*>(data) + size);
    sent_.push_back(std::move(item));
    return mp::ResultOk;
}

} // namespace qv
