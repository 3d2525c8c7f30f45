// Test helpers: load packs through the host layer and read the probe
// module's reports back from what it sent to the host.
#pragma once

#include "hosted_module.h"
#include "module_start.h"
#include "pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qvtest
{

inline std::string probePackPath(const char* name)
{
    return std::string(QV_PROBE_DIR) + "/" + name + QV_LIBRARY_SUFFIX;
}

inline std::unique_ptr<qv::Pack> loadPack(const std::string& path)
{
    return qv::Pack::load(path);
}

// Opens module as a host does, with buffers on exactly the given audio pins
// (a test may leave some without).
inline void openWithAudio(qv::ModuleInstance& module, const std::u16string& id,
                          const std::vector<int32_t>& audioPins)
{
    qv::ModuleDescription description;
    description.id = qv::toUtf8(id);
    for (int32_t index : audioPins)
    {
        qv::PinDescription pin;
        pin.index = index;
        pin.name = std::to_string(index);
        pin.type = qv::PinType::Audio;
        description.pins.push_back(pin);
    }
    qv::openModule(module, description, {});
}

// One decoded report: its tag, time stamp and int32 fields.
struct Report
{
    char tag;
    int64_t time; // absolute frame
    std::vector<int32_t> fields;
    std::vector<uint8_t> bytes; // 'M' reports: the message
};

inline std::vector<Report> reports(const qv::HostedModule& module, int32_t reportPin,
                                   const std::string& tags = "")
{
    std::vector<Report> out;
    for (const auto& item : module.sent())
    {
        if (item.kind != qv::SentItem::Kind::Value || item.pin != reportPin || item.data.empty())
            continue;
        Report r{static_cast<char>(item.data[0]), item.absoluteTime(), {}, {}};
        if (!tags.empty() && tags.find(r.tag) == std::string::npos)
            continue;
        const size_t headerInts = r.tag == 'M' ? 2 : (item.data.size() - 1) / 4;
        for (size_t i = 0; i < headerInts; ++i)
        {
            int32_t v;
            std::memcpy(&v, item.data.data() + 1 + 4 * i, 4);
            r.fields.push_back(v);
        }
        if (r.tag == 'M')
            r.bytes.assign(item.data.begin() + 9, item.data.end());
        out.push_back(std::move(r));
    }
    return out;
}

inline std::string tagSequence(const std::vector<Report>& rs)
{
    std::string s;
    for (const auto& r : rs)
        s += r.tag;
    return s;
}

// Items of one kind, optionally for one pin.
inline std::vector<qv::SentItem> sentOf(const qv::HostedModule& module, qv::SentItem::Kind kind,
                                        int32_t pin = -2)
{
    std::vector<qv::SentItem> out;
    for (const auto& item : module.sent())
        if (item.kind == kind && (pin == -2 || item.pin == pin))
            out.push_back(item);
    return out;
}

} // namespace qvtest
