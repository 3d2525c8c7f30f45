// The GUI check: the GUI side of a module takes values of every kind on
// every GUI pin, several objects at once, and lets go of the host when it is
// released; an older-interface GUI answers its dispatcher and closes.
#include "validate_checks.h"

#include "hosted_gui.h"
#include "legacy_gui.h"

namespace qvhost::validate
{

namespace
{
// A current-interface cycle holds three GUI objects at once; a legacy cycle makes three, one after
// another.
constexpr int kObjects = 3;
// Deliveries per cycle; a legacy cycle gives 400 / 3 = 133 to each object.
constexpr int kDeliveries = 400;
constexpr int kGuiCycles = 20;

int32_t legacyIndex(const Subject& subject)
{
    // Tries the id, then each alias in order, stopping at the first non-negative index; the result
    // stays negative when nothing matches.
    int32_t index = subject.library->legacyPack()->find(subject.module->id);
    for (size_t i = 0; index < 0 && i < subject.module->aliases.size(); ++i)
        index = subject.library->legacyPack()->find(subject.module->aliases[i]);
    return index;
}

std::string currentGuiCycle(const Subject& subject, EventMaker& values, std::mt19937_64& rng)
{
    const auto id = qv::toUtf16(subject.module->id);
    std::vector<std::unique_ptr<qv::HostedGui>> guis;
    for (int k = 0; k < kObjects; ++k)
    {
        // Every object is created before any delivery; a failed create ends the cycle and reports
        // its result code.
        guis.push_back(std::make_unique<qv::HostedGui>(*subject.library->pack(), id));
        if (!guis.back()->ok())
            return "the GUI object was not created (result " +
                   std::to_string(guis.back()->createResult()) + ")";
    }
    const auto& pins = subject.module->guiPins;
    for (int i = 0; i < kDeliveries; ++i)
    {
        // Pin and object are drawn independently, so deliveries interleave over the three objects.
        const auto& pin = pins[rng() % pins.size()];
        guis[rng() % guis.size()]->deliver(pin.index, values.controlValue(pin));
    }
    for (auto& gui : guis)
    {
        gui->releaseGui();
        // After its last release an object must hold no host references.
        if (gui->hostReferences() != 0)
            return "the GUI object still holds " + std::to_string(gui->hostReferences()) +
                   " references on the host after its last release";
    }
    // An empty string means the cycle passed.
    return "";
}

std::string legacyGuiCycle(const Subject& subject, std::mt19937_64& rng)
{
    const int32_t index = legacyIndex(subject);
    for (int k = 0; k < kObjects; ++k)
    {
        qv::LegacyHostedGui gui(*subject.library->legacyPack(), index);
        if (!gui.ok())
            return "the GUI object was not created";
        for (int i = 0; i < kDeliveries / kObjects; ++i)
        {
            // Opcodes from -2 to 37, with 1 skipped because it closes; close is sent last and must
            // return nonzero.
            const auto opcode = static_cast<int32_t>(rng() % 40) - 2;
            if (opcode != 1) // 1 closes
                gui.dispatch(opcode, static_cast<int32_t>(rng() % 64), 0, nullptr,
                             static_cast<float>(rng() % 100));
        }
        if (gui.dispatch(1) == 0)
            return "the GUI object did not take close";
    }
    return "";
}
} // namespace

Finding guiCheck(const Subject& subject, uint64_t seed)
{
    Finding f;
    std::mt19937_64 rng(roundSeed(seed, subject, Check::Gui, 0));
    // Only its controlValue is used here; Extreme lets the delivered values include extremes.
    EventMaker values(*subject.module, rng(), Values::Extreme, 1.0);
    long baseline = 0;
    for (int cycle = 0; cycle < kGuiCycles; ++cycle)
    {
        // The baseline is taken after two warm-up cycles, so allocations made once in those do not
        // count as growth over the remaining 18.
        if (cycle == 2)
            baseline = heapBlocks();
        std::string problem =
            subject.legacy() ? legacyGuiCycle(subject, rng) : currentGuiCycle(subject, values, rng);
        f.events += kDeliveries;
        if (!problem.empty())
            return failure(problem, seed, f.blocks, f.events);
    }
    if (const long now = heapBlocks(); now > baseline)
        return failure(std::to_string(now - baseline) + " more blocks on the heap after " +
                           std::to_string(kGuiCycles - 2) + " GUI cycles",
                       seed, f.blocks, f.events);
    return f;
}

} // namespace qvhost::validate
