// One GUI object driven by our host: it implements the GUI host interface
// the object talks to, delivers pin values and notifications, and records
// the values the object sends.
#pragma once

#include "pack.h"

#include <mp/interfaces.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv
{

struct GuiSent
{
    int32_t pin;
    std::vector<uint8_t> data;
};

class HostedGui final : private mp::IMpGuiHost
{
public:
    // Creates the GUI object (sub-type 1) of id. offerGuiHost false: the host
    // lacks IMpGuiHost (creation must fail).
    HostedGui(const Pack& pack, const std::u16string& id, bool offerGuiHost = true);
    ~HostedGui();
    HostedGui(const HostedGui&) = delete;
    HostedGui& operator=(const HostedGui&) = delete;

    int32_t createResult() const { return createResult_; }
    bool ok() const { return gui_ != nullptr; }
    mp::IMpUserInterface* gui() const { return gui_; }

    // A value for a GUI pin, then its notification, as the host sends them.
    int32_t transferPinValue(int32_t pin, const std::vector<uint8_t>& bytes);
    int32_t pinValueArrived(int32_t pin);
    // Both in turn; returns the first failure.
    int32_t deliver(int32_t pin, const std::vector<uint8_t>& bytes);

    const std::vector<GuiSent>& sent() const { return sent_; }
    void clearSent() { sent_.clear(); }
    int32_t hostReferences() const { return references_; }
    // Releases the object now rather than at destruction; hostReferences()
    // then tells whether it let go of every reference it took on this host.
    void releaseGui();

private:
    int32_t MP_STDCALL queryInterface(const mp::MpGuid& iid, void** outObject) override;
    int32_t MP_STDCALL addRef() override { return ++references_; }
    int32_t MP_STDCALL release() override { return --references_; }
    int32_t MP_STDCALL transferPinValue(int32_t pinIndex, int32_t size, const void* data,
                                        int32_t voice) override;

    mp::IMpUserInterface* gui_ = nullptr;
    int32_t createResult_ = mp::ResultFail;
    bool offerGuiHost_;
    int32_t references_ = 0;
    std::vector<GuiSent> sent_;
};

} // namespace qv
