// The module description reader on any text: it either throws
// qv::Error or gives modules whose pins run 0, 1, 2... and whose
// input defaults are values the host can give those pins.
#include "descriptions.h"
#include "fuzz_check.h"
#include "pin_values.h"

#include <cmath>

namespace
{
void checkDefault(const qv::PinDescription& pin)
{
    if (!pin.isInput || pin.type == qv::PinType::Midi)
        return;
    if (pin.type == qv::PinType::Audio)
    {
        qvfuzz::require(std::isfinite(pin.defaultNumber()), "a number as an audio default",
                        pin.defaultValue);
        return;
    }
    try
    {
        qv::encodeControlValue(pin, pin.defaultValue);
    }
    catch (const qv::Error&)
    {
        qvfuzz::require(false, "a control default the pin takes", pin.defaultValue);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    qv::PackDescription pack;
    try
    {
        pack = qv::parsePackDescription({bytes, bytes + size}, "fuzz.json");
    }
    catch (const qv::Error&)
    {
        return 0;
    }
    for (const auto& module : pack.modules)
        for (size_t i = 0; i < module.pins.size(); ++i)
        {
            qvfuzz::require(module.pins[i].index == static_cast<int32_t>(i), "pins in index order",
                            module.id);
            checkDefault(module.pins[i]);
        }
    return 0;
}
