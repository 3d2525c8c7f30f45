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

constexpr int kBlocks = 120;
// Each module runs one stream per entry: rate and block size (every other
// block is cut short at random).
const qv::HostOptions kStreams[] = {
    {.blockSize = 64, .sampleRate = 48000.0f},
    {.blockSize = 512, .sampleRate = 44100.0f},
    {.blockSize = 16, .sampleRate = 96000.0f},
};

// Where the DLLs' output may differ from the Linux build's, and why. None
// does so far: every module matches bit for bit, on the default processor
// and on one without AVX2. A module whose maths comes out differently from
// mingw's runtime and glibc's gets an entry here, with the reason.
struct Bound
{
    std::string module;
    double largestDifference; // absolute, on any output sample or sent float
    std::string reason;
};
const std::vector<Bound> kBounds = {};

double boundFor(const std::string& id)
{
    for (const Bound& b : kBounds)
        if (id == b.module)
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

struct Comparison
{
    const qv::ModuleDescription* module = nullptr;
    const qv::ModuleLibrary* linuxLibrary = nullptr;
    const qv::ModuleLibrary* windowsLibrary = nullptr;
    uint32_t seed = 0;
    qv::SharedTables linuxTables, windowsTables; // each side computes its own
    std::unique_ptr<qv::ModuleInstance> linux, windows;
    int processedBlocks = 0;
    long nonZeroSamples = 0; // of the Linux build's audio outputs
    long sends = 0;
    double largest = 0;
    std::string first; // the first difference, for the failure message
    std::string error;
};

// Runs f on a stack 4 bytes past the 16-byte boundary. Between here and the
// DLL only frames that do not realign the stack may stand (f's own and the
// host layer's thin forwarding), so the DLL's entry points see the same
// misalignment; the DllStack test checks that they do.
template <typename F> void onMisalignedStack(Comparison& c, F f)
{
    auto run = [](void* p)
    {
        auto& [comparison, function] = *static_cast<std::pair<Comparison*, F*>*>(p);
        try
        {
            (*function)();
        }
        catch (const std::exception& e)
        {
            comparison->error = e.what();
        }
    };
    std::pair<Comparison*, F*> context{&c, &f};
    qvCallOnMisalignedStack(run, &context);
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
            c.nonZeroSamples += a[i] != 0.0f ? 1 : 0;
        for (int32_t i = 0; i < frames; ++i)
            if (const double d = difference(a[i], b[i]); d > 0)
                note(c, d,
                     "block " + std::to_string(block) + ", pin " + pin.name + ", frame " +
                         std::to_string(i));
    }
}

void runBlocks(Comparison& c, int32_t blockSize)
{
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int block = 0; block < kBlocks; ++block)
    {
        const int32_t frames = rng() % 2 ? blockSize : int32_t(1 + rng() % uint32_t(blockSize));
        for (const auto& pin : c.module->pins)
            if (pin.isInput && pin.type == qv::PinType::Audio)
                for (int32_t i = 0; i < frames; ++i)
                    c.linux->buffer(pin.index)[i] = c.windows->buffer(pin.index)[i] = sample(rng);
        const std::vector<Event> events =
            block == 0 ? std::vector<Event>{} : randomEvents(*c.module, frames, rng);
        if (c.linux->asleep() != c.windows->asleep())
            return note(c, INFINITY, "block " + std::to_string(block) + ": one of them sleeps");
        queue(*c.linux, events);
        onMisalignedStack(c, [&] { queue(*c.windows, events); });
        if (c.linux->asleep() && !c.linux->hasPendingEvents())
        {
            c.linux->skip(frames), c.windows->skip(frames);
            continue;
        }
        c.linux->process(frames);
        onMisalignedStack(c, [&] { c.windows->process(frames); });
        ++c.processedBlocks;
        c.sends += long(c.linux->sent().size());
        compareAudio(c, block, frames);
        compareSent(c, block);
        c.linux->clearSent(), c.windows->clearSent();
    }
}

// Creation, the first events and the whole stream; the DLL's side on the
// misaligned stack.
void compareModule(Comparison& c, const qv::HostOptions& options)
{
    c.linux = c.linuxLibrary->createModule(*c.module, c.linuxTables, options);
    onMisalignedStack(
        c,
        [&] { c.windows = c.windowsLibrary->createModule(*c.module, c.windowsTables, options); });
    if (!c.windows)
        return;
    std::vector<uint8_t> connected(c.module->pins.size() + 1, 1);
    qv::DefaultFirstEvents defaults(*c.module);
    std::vector<qv::InputStart> inputs(c.module->pins.size(), qv::InputStart::Streams);
    qv::FirstEvents first = defaults.events(true);
    first.inputs = inputs;
    qv::startModule(*c.linux, *c.module, connected, first);
    onMisalignedStack(c, [&] { qv::startModule(*c.windows, *c.module, connected, first); });
    compareSent(c, -1);
    c.linux->clearSent(), c.windows->clearSent();
    runBlocks(c, options.blockSize);
    c.linux.reset();
    onMisalignedStack(c, [&] { c.windows.reset(); });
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
    long processed = 0, nonZero = 0, sends = 0;
    for (const auto& m : pack->modules)
    {
        if (!m.hasDsp)
            continue;
        SCOPED_TRACE(m.id);
        for (const qv::HostOptions& options : kStreams)
        {
            Comparison c;
            c.module = &m;
            c.linuxLibrary = libraries.linux.get();
            c.windowsLibrary = libraries.windows.get();
            c.seed = uint32_t(std::hash<std::string>{}(m.id)) + uint32_t(options.blockSize);
            compareModule(c, options);
            EXPECT_EQ(c.error, "") << options.sampleRate << " Hz, blocks of " << options.blockSize;
            EXPECT_LE(c.largest, boundFor(m.id)) << options.sampleRate << " Hz, blocks of "
                                                 << options.blockSize << ": first at " << c.first;
            if (c.largest > 0)
                std::printf("%s: largest difference %g (first at %s)\n", m.id.c_str(), c.largest,
                            c.first.c_str());
            processed += c.processedBlocks;
            nonZero += c.nonZeroSamples;
            sends += c.sends;
        }
        ++compared;
    }
    // A comparison of silence or of nothing shows nothing.
    std::printf("%s: %d modules compared, %ld blocks, %ld non-zero output samples, %ld sends\n",
                pack->pack.c_str(), compared, processed, nonZero, sends);
    if (compared > 0)
    {
        EXPECT_GT(nonZero + sends, 0);
    }
}

// The calls above are made 4 bytes off the 16-byte boundary, and that is
// what the DLLs' code runs on: their calls into their imports (counted by
// the loader) show the same offset, except in functions that realign the
// stack first. Creating every module of every pack makes enough such calls.
TEST(DllStack, TheDllsRunOnAStackNotAlignedTo16)
{
    const auto before = qv::pe::importCallsByStackOffset();
    for (const auto& pack : qv::loadDescriptions(QV_DESCRIPTION_DIR))
    {
        const auto library = qv::ModuleLibrary::load(dllDir() + "/" + pack.library + ".dll");
        for (const auto& m : pack.modules)
            if (m.hasDsp)
            {
                Comparison c;
                c.module = &m;
                onMisalignedStack(c, [&]
                                  { c.windows = library->createModule(m, c.windowsTables, {}); });
                ASSERT_EQ(c.error, "") << m.id;
                onMisalignedStack(c, [&] { c.windows.reset(); });
            }
    }
    const auto after = qv::pe::importCallsByStackOffset();
    // On entry to an import the return address is on the stack: 12 for a
    // caller on the boundary, 0 for one 4 bytes off it.
    std::printf("calls into imports by stack offset: 12 (aligned): %u, 0 (4 off): %u\n",
                after[12] - before[12], after[0] - before[0]);
    EXPECT_GT(after[0] - before[0], 0u);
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
