// The delay network loaded through our legacy host, with its pins named and a
// fixture that opens an instance the way a host sets up a fresh one.
#pragma once

#include "delay_network_pins.h"
#include "delay_network_start.h"
#include "error.h"
#include "legacy_module.h"
#include "legacy_pack.h"
#include "plugin_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace dn
{

constexpr int16_t kSeconds = 0;
constexpr int16_t kMilliseconds = 1;
constexpr int16_t kSamples = 2;

constexpr int16_t kIndexOf256Frames = 11; // "Max Delay(s)"

// Static control values as the pins carry them (10 V is 1.0).
struct Controls
{
    std::array<float, 4> feed{};
    std::array<float, 4> delay{}; // pin values
    std::array<float, 4> damping{};
    std::array<std::array<float, 4>, 4> feedback{}; // [from][into]
    std::array<float, 4> send{};
};

// One line: input to line 1, line 1 to output 1, the rest silent.
inline Controls singleLine(float delayPinValue)
{
    Controls c;
    c.feed[0] = 1.0f;
    c.send[0] = 1.0f;
    c.delay[0] = delayPinValue;
    return c;
}

struct Patch
{
    float sampleRate = 48000.0f;
    int32_t blockSize = 64;
    bool separate = false; // outputs 2 to 4 connected at open
    int16_t timeMode = kSamples;
    int16_t accuracy = 0;
    int16_t model = 0;
    int16_t maxDelay = 6;
    int16_t monoMode = 0;
    Controls controls;
};

// Loaded once for the whole run; null (with a failure) when it cannot load.
inline const qv::LegacyPack* loadedPack()
{
    static std::unique_ptr<qv::LegacyPack> loaded = []() -> std::unique_ptr<qv::LegacyPack>
    {
        try
        {
            return qv::LegacyPack::load(qvtest::pluginPath("DelayNetwork"));
        }
        catch (const qv::Error& e)
        {
            ADD_FAILURE() << e.what();
            return nullptr;
        }
    }();
    return loaded.get();
}

class DelayNetworkTest : public ::testing::Test
{
protected:
    // Creates and opens an instance, queues every pin's default and then the
    // setup's values, all at time 0 of the first block.
    void create(const Patch& s)
    {
        qv::HostOptions options;
        options.sampleRate = s.sampleRate;
        options.blockSize = s.blockSize;
        ASSERT_TRUE(loadedPack());
        module = std::make_unique<qv::LegacyHostedModule>(*loadedPack(), 0, options);
        ASSERT_TRUE(module->ok());
        std::vector<int32_t> connected;
        if (s.separate)
            connected = {outPin(1), outPin(2), outPin(3)};
        ASSERT_NO_THROW(startWithDefaults(*module, connected));
        holdControls(s.controls);
        module->setValue(0, kTimeMode, s.timeMode);
        module->setValue(0, kAccuracy, s.accuracy);
        module->setValue(0, kModel, s.model);
        module->setValue(0, kMaxDelay, s.maxDelay);
        module->setValue(0, kMonoMode, s.monoMode);
    }

    // Fills the control pins' buffers; the values count from the next status
    // change (or on every call for a streaming pin).
    void holdControls(const Controls& c)
    {
        for (int j = 0; j < 4; ++j)
        {
            fill(feedPin(j), c.feed[j]);
            fill(delayPin(j), c.delay[j]);
            fill(dampingPin(j), c.damping[j]);
            fill(sendPin(j), c.send[j]);
            for (int i = 0; i < 4; ++i)
                fill(feedbackPin(i, j), c.feedback[i][j]);
        }
    }

    void fill(int32_t pin, float value)
    {
        float* b = module->buffer(pin);
        std::fill(b, b + module->blockSize(), value);
    }

    // Runs one block and checks that processing allocated nothing.
    void run(int32_t frames)
    {
        module->process(frames);
        EXPECT_EQ(module->allocationsInLastProcess(), 0u);
    }

    // Feeds input block by block; returns output pin out's samples.
    std::vector<float> runThrough(const std::vector<float>& input, int32_t out = outPin(0))
    {
        std::vector<float> result;
        const auto block = static_cast<size_t>(module->blockSize());
        for (size_t done = 0; done < input.size(); done += block)
        {
            const size_t n = std::min(block, input.size() - done);
            std::copy_n(input.begin() + static_cast<ptrdiff_t>(done), n, module->buffer(kInput));
            run(static_cast<int32_t>(n));
            result.insert(result.end(), module->buffer(out), module->buffer(out) + n);
        }
        return result;
    }

    size_t count(qv::SentItem::Kind kind) const
    {
        return static_cast<size_t>(std::count_if(module->sent().begin(), module->sent().end(),
                                                 [&](const auto& s) { return s.kind == kind; }));
    }

    std::unique_ptr<qv::LegacyHostedModule> module;
};

inline std::vector<float> impulse(size_t length)
{
    std::vector<float> v(length, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Index of the first sample whose magnitude exceeds a tiny threshold, or -1.
inline long firstNonZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::abs(v[i]) > 1e-9f)
            return static_cast<long>(i);
    return -1;
}

} // namespace dn
