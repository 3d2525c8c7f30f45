/*
 * A small in-process LV2 host for the tests. TestFeatures gives a URID map and, when its block
 * length is positive, an options feature announcing it as the maximum block length. PluginRun
 * connects every port to buffers it owns and activates the plugin. Each call to run writes the
 * queued MIDI that falls in the cycle into every MIDI input, tells each MIDI output its room,
 * counts allocations during the plugin's run alone, then collects output events at absolute
 * frames. PluginRun keeps the features' map, so the TestFeatures must outlive it.
 */
#include "lv2_test_host.h"

#include "alloc_counter.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <stdexcept>

namespace qvtest
{

using qv::lv2::PortKind;

TestFeatures::TestFeatures(int32_t maxBlock)
    : map_{this, mapUri},
      maxBlock_(maxBlock), mapFeature_{LV2_URID__map, &map_}, optionsFeature_{LV2_OPTIONS__options,
                                                                              options_}
{
    // The map's handle and this option's value both point into this object, so the plugin reads
    // them through these addresses.
    options_[0] = {LV2_OPTIONS_INSTANCE,
                   0,
                   mapUri(this, LV2_BUF_SIZE__maxBlockLength),
                   sizeof maxBlock_,
                   mapUri(this, LV2_ATOM__Int),
                   &maxBlock_};
    // An entry with key 0 ends the options array.
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    list_[0] = &mapFeature_;
    // With a block length of 0 or less, the list has no options feature, so the plugin sees a host
    // that announces no block length; the final null ends the list.
    list_[1] = maxBlock > 0 ? &optionsFeature_ : nullptr;
    list_[2] = nullptr;
}

// A URID is the URI's 1-based position in uris_, so 0 is never returned. The first URI maps to 1,
// and mapping it again returns 1 again.
LV2_URID TestFeatures::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    auto& uris = static_cast<TestFeatures*>(handle)->uris_;
    const auto it = std::find(uris.begin(), uris.end(), uri);
    if (it != uris.end())
        return static_cast<LV2_URID>(it - uris.begin() + 1);
    uris.push_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

const std::vector<qv::lv2::PluginEntry>& bundlePlugins()
{
    // Static locals load the descriptions and build the catalog once per process.
    static const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    static const auto plugins = qv::lv2::pluginCatalog(packs);
    return plugins;
}

const qv::lv2::PluginEntry& bundlePlugin(const std::string& uriOrId)
{
    // An id with spaces matches its URI stem, so "SE QVCMV48" finds "urn:qv-modules:SE_QVCMV48".
    std::string stem = uriOrId;
    std::replace(stem.begin(), stem.end(), ' ', '_');
    for (const auto& plugin : bundlePlugins())
        if (plugin.uri == uriOrId || plugin.uri == "urn:qv-modules:" + stem)
            return plugin;
    throw std::runtime_error("the bundle has no plug-in " + uriOrId);
}

PluginRun::PluginRun(const LV2_Descriptor* descriptor, LV2_Handle handle,
                     const qv::lv2::PluginEntry& plugin, const qv::ModuleDescription& module,
                     TestFeatures& features)
    : descriptor_(descriptor), handle_(handle), module_(module), ports_(plugin.ports),
      controls_(ports_.size()), audio_(ports_.size()), atoms_(ports_.size()), map_(features.map())
{
    if (!handle_)
        throw std::runtime_error("the plugin did not instantiate");
    for (const auto& p : ports_)
    {
        // Every port gets a float slot holding its default. Audio ports get kMaxCycle samples, and
        // MIDI ports get 8192 64-bit words, which keeps atoms 8-byte aligned.
        void* data = &controls_[p.index];
        controls_[p.index] = static_cast<float>(p.defaultValue);
        if (p.kind == PortKind::AudioIn || p.kind == PortKind::AudioOut)
            data = (audio_[p.index] = std::vector<float>(kMaxCycle)).data();
        if (p.kind == PortKind::MidiIn || p.kind == PortKind::MidiOut)
            data = (atoms_[p.index] = std::vector<uint64_t>(8192)).data();
        descriptor_->connect_port(handle_, p.index, data);
    }
    // activate and deactivate are optional in a descriptor, so both are checked first.
    if (descriptor_->activate)
        descriptor_->activate(handle_);
}

PluginRun::~PluginRun()
{
    if (descriptor_->deactivate)
        descriptor_->deactivate(handle_);
}

const qv::lv2::PortSpec& PluginRun::port(const std::string& name) const
{
    // The first port whose symbol, name or module pin name matches wins.
    for (const auto& p : ports_)
        if (p.symbol == name || p.name == name ||
            (p.pin >= 0 && module_.pins[static_cast<size_t>(p.pin)].name == name))
            return p;
    throw std::runtime_error(module_.id + " has no port " + name);
}

float& PluginRun::control(const std::string& name)
{
    return controls_[port(name).index];
}

std::vector<float>& PluginRun::audio(const std::string& name)
{
    return audio_[port(name).index];
}

void PluginRun::sendMidi(const std::string& pin, int64_t frame, std::vector<uint8_t> bytes)
{
    // Events stay queued with absolute frames; each cycle picks out those in its own window.
    pending_.push_back({port(pin).pin, frame, std::move(bytes)});
}

void PluginRun::writeMidiInputs(uint32_t frames)
{
    // Each cycle rebuilds every MIDI input's sequence from scratch, with times relative to the
    // cycle start. With position 64 and 64 frames, an event at frame 100 gets time 36, and one at
    // frame 128 waits for the next cycle.
    const LV2_URID midiEvent = map_->map(map_->handle, LV2_MIDI__MidiEvent);
    for (const auto& p : ports_)
    {
        if (p.kind != PortKind::MidiIn)
            continue;
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, map_);
        auto& buffer = atoms_[p.index];
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer.data()),
                                  buffer.size() * sizeof(uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& e : pending_)
            if (e.pin == p.pin && e.frame >= position && e.frame < position + frames)
            {
                lv2_atom_forge_frame_time(&forge, e.frame - position);
                lv2_atom_forge_atom(&forge, static_cast<uint32_t>(e.bytes.size()), midiEvent);
                lv2_atom_forge_write(&forge, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
            }
        lv2_atom_forge_pop(&forge, &sequence);
    }
}

void PluginRun::readMidiOutputs()
{
    for (const auto& p : ports_)
    {
        if (p.kind != PortKind::MidiOut)
            continue;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(atoms_[p.index].data());
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body));
            // Event times are relative to the cycle, so position, not yet advanced, turns them
            // into absolute frames.
            midiOut.push_back({p.pin, position + event->time.frames,
                               std::vector<uint8_t>(bytes, bytes + event->body.size)});
        }
    }
}

void PluginRun::run(uint32_t frames)
{
    writeMidiInputs(frames);
    for (const auto& p : ports_)
        if (p.kind == PortKind::MidiOut) // the host tells the room in the atom's size
        {
            auto* atom = reinterpret_cast<LV2_Atom*>(atoms_[p.index].data());
            // The room is set before every cycle, because the plugin overwrites this atom with its
            // output sequence.
            atom->size = static_cast<uint32_t>(atoms_[p.index].size() * sizeof(uint64_t));
            atom->type = 0;
        }
    // Only the plugin's run call is counted; the host's forging and reading may allocate.
    qv::alloc::beginCounting();
    descriptor_->run(handle_, frames);
    allocationsInLastRun = qv::alloc::endCounting();
    readMidiOutputs();
    position += frames;
}

} // namespace qvtest
