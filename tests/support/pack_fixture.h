// A module of a built pack, created through the host layer by its identifier,
// with host-owned buffers attached to its audio pins and opened.
#pragma once

#include "plugin_dir.h"
#include "probe_reports.h"

#include <algorithm>
#include <cstring>

namespace qvtest
{

inline std::unique_ptr<qv::Pack> loadPlugin(const std::string& packName)
{
    return loadPack(pluginPath(packName));
}

class ModuleTest : public ::testing::Test
{
protected:
    // Creates id from packName, attaches audioPins and opens it.
    void create(const std::string& packName, const std::u16string& id,
                const std::vector<int32_t>& audioPins, qv::HostOptions options = {})
    {
        pack = loadPlugin(packName);
        ASSERT_TRUE(pack);
        module = std::make_unique<qv::HostedModule>(*pack, id, tables, options);
        ASSERT_EQ(module->createResult(), mp::ResultOk);
        ASSERT_NO_THROW(openWithAudio(*module, id, audioPins));
    }

    void fill(int32_t pin, float value)
    {
        float* b = module->buffer(pin);
        std::fill(b, b + module->blockSize(), value);
    }

    // Streaming states the module declared for pin, in order.
    std::vector<bool> streamStates(int32_t pin) const
    {
        std::vector<bool> out;
        for (const auto& item : sentOf(*module, qv::SentItem::Kind::Streaming, pin))
            out.push_back(item.streaming);
        return out;
    }

    // Feeds input to inputPin block by block and returns what outputPin gave.
    std::vector<float> runThrough(int32_t inputPin, int32_t outputPin,
                                  const std::vector<float>& input)
    {
        std::vector<float> out;
        const int32_t block = module->blockSize();
        for (size_t done = 0; done < input.size(); done += block)
        {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(block, input.size() - done));
            std::copy(input.begin() + done, input.begin() + done + n, module->buffer(inputPin));
            module->process(n);
            out.insert(out.end(), module->buffer(outputPin), module->buffer(outputPin) + n);
        }
        return out;
    }

    size_t sleepRequests() const { return sentOf(*module, qv::SentItem::Kind::Sleep).size(); }

    // Releases the module before its library goes.
    void TearDown() override { module.reset(); }

    qv::SharedTables tables;
    std::unique_ptr<qv::Pack> pack;
    std::unique_ptr<qv::HostedModule> module;
};

inline bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace qvtest
