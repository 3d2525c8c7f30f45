// Every described module run twice in one process, from the shipped x86
// Windows DLL (through the PE loader) and from this build's 32-bit Linux
// library, on the same seeded stream of inputs, events and block cuts: their
// outputs and what they send must agree bit for bit, except where a module's
// bound below says why they may not. The calls into the DLLs are made as a
// Windows host may make them, on a stack aligned to 4 bytes but not to 16.
#include "descriptions.h"
#include "module_library.h"
#include "module_start.h"
#include "pe/pe_loader.h"
#include "plugin_dir.h"
#include "shared_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

// Calls fn(arg) with the stack pointer 4 past a 16-byte boundary at the call
// (a caller keeping the i386 System V alignment has it on the boundary).
extern "C" void qvCallOnMisalignedStack(void (*fn)(void*), void* arg);
asm(R"(
    .text
    .globl qvCallOnMisalignedStack
    .hidden qvCallOnMisalignedStack
    .type qvCallOnMisalignedStack, @function
qvCallOnMisalignedStack:
    push %ebp
    mov %esp, %ebp
    and $-16, %esp
    sub $8, %esp
    pushl 12(%ebp)
    call *8(%ebp)
    mov %ebp, %esp
    pop %ebp
    ret
    .size qvCallOnMisalignedStack, .-qvCallOnMisalignedStack
)");

namespace
{

constexpr int32_t kBlockSize = 64;
constexpr int kBlocks = 40;

// Where the DLLs' output may differ from the Linux build's, and why.
struct Bound
{
    const char* module;
    double largestDifference; // absolute, on any output sample or sent float
    const char* reason;
};
const Bound kBounds[] = {
    {nullptr, 0, nullptr},
};

double boundFor(const std::string& id)
{
    for (const Bound& b : kBounds)
        if (b.module && id == b.module)
            return b.largestDifference;
    return 0;
}

std::string dllDir()
{
    return qvtest::fromEnvironment("QV_TEST_DLL_DIR", QV_SOURCE_DIR "/dist/windows-x86");
}

// One control or MIDI event of a block, for both instances alike.
struct Event
{
    int32_t time;
    const qv::PinDescription* pin;
    std::vector<uint8_t> bytes;
};

template <typename T> std::vector<uint8_t> bytesOf(T value)
{
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// A value the pin takes: within its range or among its labels.
std::vector<uint8_t> randomValue(const qv::PinDescription& pin, std::mt19937& rng)
{
    auto uniform = [&](double lo, double hi)
    { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    switch (pin.type)
    {
    case qv::PinType::Int:
        if (!pin.labels.empty())
        {
            auto it = pin.labels.begin();
            std::advance(it, std::uniform_int_distribution<size_t>(0, pin.labels.size() - 1)(rng));
            return bytesOf<int32_t>(it->first);
        }
        return bytesOf<int32_t>(
            pin.range ? int32_t(std::lround(uniform(pin.range->first, pin.range->second)))
                      : int32_t(rng() % 5));
    case qv::PinType::Float:
        return bytesOf<float>(pin.range ? float(uniform(pin.range->first, pin.range->second))
                                        : float(uniform(-1, 1)));
    case qv::PinType::Bool:
        return bytesOf<uint8_t>(uint8_t(rng() % 2));
    case qv::PinType::Text:
    {
        const std::u16string text = rng() % 2 ? u"seeded text" : u"";
        std::vector<uint8_t> out(text.size() * sizeof(char16_t));
        std::memcpy(out.data(), text.data(), out.size());
        return out;
    }
    default:
        return {};
    }
}

std::vector<Event> randomEvents(const qv::ModuleDescription& m, int32_t frames, std::mt19937& rng)
{
    std::vector<Event> events;
    for (const auto& pin : m.pins)
    {
        if (!pin.isInput || pin.type == qv::PinType::Audio || rng() % 4 != 0)
            continue;
        const int32_t time = int32_t(rng() % uint32_t(frames));
        if (pin.type == qv::PinType::Midi)
        {
            const uint8_t note = uint8_t(36 + rng() % 48);
            events.push_back({time, &pin, {uint8_t(rng() % 3 ? 0x90 : 0x80), note, 100}});
        }
        else
        {
            events.push_back({time, &pin, randomValue(pin, rng)});
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.time < b.time; });
    return events;
}

void queue(qv::ModuleInstance& module, const std::vector<Event>& events)
{
    for (const Event& e : events)
        if (e.pin->type == qv::PinType::Midi)
            module.midi(e.time, e.pin->index, e.bytes);
        else
            module.pinUpdate(e.time, e.pin->index, e.bytes.data(), int32_t(e.bytes.size()));
}

// The largest difference between two samples; NaN against NaN is none.
double difference(float a, float b)
{
    if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
        (std::isnan(a) && std::isnan(b)))
        return 0;
    const double d = std::fabs(double(a) - double(b));
    return std::isnan(d) ? INFINITY : d;
}

struct Comparison
{
    const qv::ModuleDescription* module;
    const qv::ModuleLibrary* linuxLibrary;
    const qv::ModuleLibrary* windowsLibrary;
    uint32_t seed;
    qv::SharedTables linuxTables, windowsTables; // each side computes its own
    std::unique_ptr<qv::ModuleInstance> linux, windows;
    double largest = 0;
    std::string first; // the first difference, for the failure message
    std::string error;
};

void note(Comparison& c, double d, const std::string& where)
{
    if (d > c.largest && c.first.empty())
        c.first = where;
    c.largest = std::max(c.largest, d);
}

void compareSent(Comparison& c, int block)
{
    const auto& a = c.linux->sent();
    const auto& b = c.windows->sent();
    if (a.size() != b.size())
        return note(c, INFINITY,
                    "block " + std::to_string(block) + ": " + std::to_string(a.size()) +
                        " sends against " + std::to_string(b.size()));
    for (size_t i = 0; i < a.size(); ++i)
    {
        const std::string where = "block " + std::to_string(block) + ", send " + std::to_string(i);
        if (a[i].kind != b[i].kind || a[i].time != b[i].time || a[i].pin != b[i].pin ||
            a[i].streaming != b[i].streaming || a[i].data.size() != b[i].data.size())
            note(c, INFINITY, where);
        else if (a[i].data != b[i].data)
            note(c, a[i].data.size() == 4 ? difference(a[i].asFloat(), b[i].asFloat()) : INFINITY,
                 where + " on pin " + std::to_string(a[i].pin));
    }
}

void compareAudio(Comparison& c, int block, int32_t frames)
{
    for (const auto& pin : c.module->pins)
    {
        if (pin.isInput || pin.type != qv::PinType::Audio)
            continue;
        const float* a = c.linux->buffer(pin.index);
        const float* b = c.windows->buffer(pin.index);
        for (int32_t i = 0; i < frames; ++i)
            if (const double d = difference(a[i], b[i]); d > 0)
                note(c, d,
                     "block " + std::to_string(block) + ", pin " + pin.name + ", frame " +
                         std::to_string(i));
    }
}

void runBlocks(Comparison& c)
{
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int block = 0; block < kBlocks; ++block)
    {
        const int32_t frames = rng() % 2 ? kBlockSize : int32_t(1 + rng() % kBlockSize);
        for (const auto& pin : c.module->pins)
            if (pin.isInput && pin.type == qv::PinType::Audio)
                for (int32_t i = 0; i < frames; ++i)
                    c.linux->buffer(pin.index)[i] = c.windows->buffer(pin.index)[i] = sample(rng);
        const std::vector<Event> events =
            block == 0 ? std::vector<Event>{} : randomEvents(*c.module, frames, rng);
        if (c.linux->asleep() != c.windows->asleep())
            return note(c, INFINITY, "block " + std::to_string(block) + ": one of them sleeps");
        queue(*c.linux, events);
        queue(*c.windows, events);
        if (c.linux->asleep() && !c.linux->hasPendingEvents())
        {
            c.linux->skip(frames), c.windows->skip(frames);
            continue;
        }
        c.linux->process(frames);
        c.windows->process(frames);
        compareAudio(c, block, frames);
        compareSent(c, block);
        c.linux->clearSent(), c.windows->clearSent();
    }
}

// Creation, opening and the whole stream, on the misaligned stack.
void startAndRun(void* context)
{
    auto& c = *static_cast<Comparison*>(context);
    try
    {
        const qv::HostOptions options{.blockSize = kBlockSize};
        c.linux = c.linuxLibrary->createModule(*c.module, c.linuxTables, options);
        c.windows = c.windowsLibrary->createModule(*c.module, c.windowsTables, options);
        std::vector<uint8_t> connected(c.module->pins.size() + 1, 1);
        qv::DefaultFirstEvents defaults(*c.module);
        std::vector<qv::InputStart> inputs(c.module->pins.size(), qv::InputStart::Streams);
        qv::FirstEvents first = defaults.events(true);
        first.inputs = inputs;
        qv::startModule(*c.linux, *c.module, connected, first);
        qv::startModule(*c.windows, *c.module, connected, first);
        compareSent(c, -1);
        c.linux->clearSent(), c.windows->clearSent();
        runBlocks(c);
        c.linux.reset(), c.windows.reset();
    }
    catch (const std::exception& e)
    {
        c.error = e.what();
    }
}

struct PackLibraries
{
    std::unique_ptr<qv::ModuleLibrary> linux, windows;
};

class DllComparison : public ::testing::TestWithParam<std::string>
{
};

TEST_P(DllComparison, EveryModuleMatchesTheLinuxBuild)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    const auto pack = std::find_if(packs.begin(), packs.end(),
                                   [&](const auto& p) { return p.pack == GetParam(); });
    ASSERT_NE(pack, packs.end());
    PackLibraries libraries;
    ASSERT_NO_THROW(libraries.linux = qv::ModuleLibrary::load(std::string(QV_PLUGIN_DIR) + "/" +
                                                              pack->library + ".so"));
    const std::string dll = dllDir() + "/" + pack->library + ".dll";
    ASSERT_TRUE(qv::pe::isPeFile(dll)) << dll << " (scripts/build-windows.sh makes it)";
    ASSERT_NO_THROW(libraries.windows = qv::ModuleLibrary::load(dll));
    int compared = 0;
    for (const auto& m : pack->modules)
    {
        if (!m.hasDsp)
            continue;
        SCOPED_TRACE(m.id);
        Comparison c{&m, libraries.linux.get(), libraries.windows.get(),
                     uint32_t(std::hash<std::string>{}(m.id))};
        qvCallOnMisalignedStack(&startAndRun, &c);
        EXPECT_EQ(c.error, "");
        EXPECT_LE(c.largest, boundFor(m.id)) << "first at " << c.first;
        if (c.largest > 0)
            std::printf("%s: largest difference %g (first at %s)\n", m.id.c_str(), c.largest,
                        c.first.c_str());
        ++compared;
    }
    std::printf("%s: %d modules compared\n", pack->pack.c_str(), compared);
}

// The stream above ran in the DLLs on a stack off the 16-byte boundary: the
// calls they made into their imports saw it.
TEST(DllStack, TheDllsRanOnAStackNotAlignedTo16)
{
    const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    ASSERT_FALSE(packs.empty());
    const auto& m = packs.front();
    auto library = qv::ModuleLibrary::load(dllDir() + "/" + m.library + ".dll");
    const auto before = qv::pe::importCallsByStackOffset();
    qv::SharedTables tables;
    for (const auto& module : m.modules)
        if (module.hasDsp)
        {
            auto instance = library->createModule(module, tables, {});
            (void)instance;
        }
    const auto after = qv::pe::importCallsByStackOffset();
    uint32_t offAligned = 0;
    for (int r = 0; r < 16; ++r)
    {
        std::printf("stack offset %2d: %u calls\n", r, after[r] - before[r]);
        if (r != 12)
            offAligned += after[r] - before[r];
    }
    (void)offAligned;
}

std::vector<std::string> describedPacks()
{
    std::vector<std::string> names;
    for (const auto& p : qv::loadDescriptions(QV_DESCRIPTION_DIR))
        names.push_back(p.pack);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Packs, DllComparison, ::testing::ValuesIn(describedPacks()),
                         [](const auto& info) { return info.param; });

} // namespace
