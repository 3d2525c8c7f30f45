// Making a patch's nodes as the engine starts: signal sources (live, a
// generator, a file, a file's channels), a sampler's sound, and the pack
// libraries, each loaded once. Main thread.
#include "engine_state.h"
#include "pack.h"
#include "utility_nodes.h"
#include "value_bytes.h"

#include <filesystem>
#include <map>
#include <utility>

namespace qv::engine
{

namespace
{

// Tries a generator the text names first, then the caller's reader; any failure becomes an Error
// naming this node.
std::unique_ptr<SignalSource> openSignal(const Plan& plan, size_t n, const std::string& text,
                                         const Services& services)
{
    if (auto generator = makeGenerator(text, plan.sampleRate))
        return generator;
    if (!services.openSignal)
        failAtNode(plan, n, "\"" + text + "\" is no generator, and this host reads no sound files");
    try
    {
        return services.openSignal(text, plan.sampleRate);
    }
    catch (const std::exception& e)
    {
        failAtNode(plan, n, e.what());
    }
}

// The sound a sampler node plays, named by its File setting.
Sound samplerSound(const Plan& plan, size_t n, const Services& services)
{
    const PlannedNode& node = plan.nodes[n];
    std::string path;
    // The path is the text on the pin named kSamplerFilePin, converted to UTF-8; if several values
    // set that pin, the last one wins. With no value the path stays empty and the node fails.
    for (const auto& [pin, bytes] : node.initialValues)
        if (node.description.pins[static_cast<size_t>(pin)].name == kSamplerFilePin)
            path = toUtf8(textOfBytes(bytes.data(), bytes.size()));
    if (path.empty())
        failAtNode(plan, n, std::string("set ") + kSamplerFilePin + " to the sound file it plays");
    if (!services.loadSound)
        failAtNode(plan, n, "this host reads no sound files (" + path + ")");
    try
    {
        return services.loadSound(path);
    }
    catch (const std::exception& e)
    {
        failAtNode(plan, n, e.what());
    }
}

} // namespace

// Outside the anonymous namespace, so other files can raise node-named errors too.
[[noreturn]] void failAtNode(const Plan& plan, size_t node, const std::string& message)
{
    throw Error(Where{plan.file, plan.nodes[node].entry.name}, message);
}

std::vector<std::unique_ptr<SignalSource>> openSignals(const Plan& plan, size_t n,
                                                       const Services& services)
{
    std::vector<std::unique_ptr<SignalSource>> sources;
    const PatchNode& entry = plan.nodes[n].entry;
    // A live source, when the hook gives one, stands for the whole node, whatever its channel
    // count.
    if (services.openLiveSignal)
        if (auto live = services.openLiveSignal(entry))
            sources.push_back(std::move(live));
    // Otherwise a node with one channel (or fewer) opens its text as is. A node with more opens
    // one source per channel: with 2 channels, "a.wav#1" and "a.wav#2".
    if (sources.empty() && entry.channels <= 1)
        sources.push_back(openSignal(plan, n, entry.signal, services));
    else if (sources.empty())
        for (int c = 1; c <= entry.channels; ++c)
            sources.push_back(
                openSignal(plan, n, entry.signal + "#" + std::to_string(c), services));
    return sources;
}

std::unique_ptr<ModuleInstance> makeHostInstance(const Plan& plan, size_t n,
                                                 const Services& services)
{
    // Host nodes other than samplers get an empty Sound.
    Sound sound;
    if (plan.nodes[n].entry.host == kSamplerKind)
        sound = samplerSound(plan, n, services);
    return makeHostNode(plan.nodes[n].entry.host, static_cast<float>(plan.sampleRate),
                        plan.blockSize, std::move(sound));
}

// One library per pack, shared by its nodes.
ModuleLibrary& libraryFor(EngineState& state, size_t n, const Services& services,
                          std::map<std::string, ModuleLibrary*>& loaded)
{
    // Same sharing as in engine_build.cpp: the first node of a pack loads and owns the library,
    // and later ones reuse the pointer in loaded.
    const PlannedNode& node = state.plan.nodes[n];
    if (auto it = loaded.find(node.libraryFile); it != loaded.end())
        return *it->second;
    const auto path = (std::filesystem::path(services.pluginDir) / node.libraryFile).string();
    try
    {
        state.nodes[n].library = ModuleLibrary::load(path);
    }
    catch (const Error& e)
    {
        failAtNode(state.plan, n, "cannot load pack " + node.packName + ": " + e.what());
    }
    loaded[node.libraryFile] = state.nodes[n].library.get();
    return *state.nodes[n].library;
}

} // namespace qv::engine
