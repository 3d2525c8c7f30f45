// A mono chain's reset, as the engine reaches it: the delay network made by
// the module library and driven only through ModuleInstance. With its mono
// mode on, a positive gate clears its lines only when armMonoReset came
// before it, once; with mono mode off, every positive gate clears them.
#include "delay_network_pins.h"
#include "delay_network_start.h"
#include "module_library.h"
#include "plugin_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
namespace mono_reset
{

constexpr int32_t kBlock = 64;

class MonoResetTest : public ::testing::Test
{
protected:
    // Line 1 alone, 10 samples long, feeding itself back at 0.9: an impulse
    // rings on for many blocks unless the lines are cleared.
    void create(int32_t monoMode)
    {
        library = qv::ModuleLibrary::load(qvtest::pluginPath("DelayNetwork"));
        qv::HostOptions options;
        options.blockSize = kBlock;
        module = library->createModule(dn::description(), tables, options);
        ASSERT_TRUE(module->ok());
        ASSERT_NO_THROW(dn::startWithDefaults(*module, {}));
        fill(dn::feedPin(0), 1.0f);
        fill(dn::sendPin(0), 1.0f);
        fill(dn::delayPin(0), 1.0f); // 10 samples in samples mode
        fill(dn::feedbackPin(0, 0), 0.9f);
        setInt(dn::kTimeMode, 2); // samples
        setInt(dn::kMonoMode, monoMode);
    }

    void setInt(int32_t pin, int32_t value) { module->pinUpdate(0, pin, &value, sizeof value); }

    void fill(int32_t pin, float value)
    {
        std::fill(module->buffer(pin), module->buffer(pin) + kBlock, value);
    }

    void strike()
    {
        fill(dn::kInput, 0.0f);
        module->buffer(dn::kInput)[0] = 1.0f;
        module->process(kBlock);
        fill(dn::kInput, 0.0f);
    }

    // The gate moves to value at sample 5 of a block of silence; whether the
    // network still sounds after it.
    bool ringsAfterGate(float value)
    {
        constexpr int32_t at = 5;
        fill(dn::kGate, value);
        module->pinUpdate(at, dn::kGate, nullptr, 0);
        module->process(kBlock);
        const float* out = module->buffer(dn::outPin(0));
        return std::any_of(out + at, out + kBlock, [](float v) { return v != 0.0f; });
    }

    void TearDown() override
    {
        module.reset();
        library.reset();
    }

    std::unique_ptr<qv::ModuleLibrary> library;
    qv::SharedTables tables;
    std::unique_ptr<qv::ModuleInstance> module;
};

TEST_F(MonoResetTest, InMonoModeOnlyTheFirstPositiveGateAfterArmingClears)
{
    create(1);
    strike();
    EXPECT_TRUE(ringsAfterGate(1.0f)) << "not armed: the lines are kept";
    module->armMonoReset();
    EXPECT_TRUE(ringsAfterGate(0.0f)) << "a closing gate neither clears nor disarms";
    EXPECT_FALSE(ringsAfterGate(1.0f)) << "armed: the next positive gate clears";
    strike();
    EXPECT_TRUE(ringsAfterGate(1.0f)) << "the gate after that is a legato note";
}

TEST_F(MonoResetTest, WithMonoModeOffEveryPositiveGateClearsWhetherArmedOrNot)
{
    create(0);
    strike();
    EXPECT_FALSE(ringsAfterGate(1.0f));
    strike();
    module->armMonoReset();
    EXPECT_FALSE(ringsAfterGate(1.0f));
    strike();
    EXPECT_FALSE(ringsAfterGate(1.0f));
}

} // namespace mono_reset
} // namespace
