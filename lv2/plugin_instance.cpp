/*
 * Runs one module inside an LV2 instance. readFeatures first takes the URID map and block length
 * from the host. The constructor then picks the module for the session's rate, maps pins to ports,
 * prepares the per-pin start states and the MIDI forges, loads the pack's library and creates the
 * module. activate replaces a module that has already run, resets the per-run state, and feeds a
 * module that settles at start its first events on the main thread. Every per-port and per-pin
 * vector is sized in the constructor, so later calls index it without growing it.
 */
#include "plugin_instance.h"

#include "error.h"
#include "pin_values.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace qv::lv2
{

namespace
{

constexpr int32_t kLargestBlock = 8192; // a longer host block is cut into pieces

int32_t blockLengthOption(const LV2_Options_Option* options, LV2_URID_Map* map)
{
    const LV2_URID maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    int32_t nominal = 0;
    // The options array ends at a key of 0, and non-Int entries are skipped. A max block length
    // returns at once; a nominal one is only a fallback; neither gives 0.
    for (const auto* o = options; o->key != 0; ++o)
    {
        if (o->type != intType || !o->value)
            continue;
        const int32_t value = *static_cast<const int32_t*>(o->value);
        if (o->key == maxKey)
            return value;
        if (o->key == nominalKey)
            nominal = value;
    }
    return nominal;
}

} // namespace

HostFeatures readFeatures(const LV2_Feature* const* features)
{
    HostFeatures found;
    const LV2_Options_Option* options = nullptr;
    // The feature array is null-terminated, and a null array finds nothing.
    for (auto f = features; f && *f; ++f)
    {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0)
            found.map = static_cast<LV2_URID_Map*>((*f)->data);
        else if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    if (options && found.map)
        found.maxBlock = std::max(0, blockLengthOption(options, found.map));
    return found;
}

namespace
{

const ModuleDescription& pickModule(const PluginEntry& plugin, double sampleRate)
{
    if (const auto* module = moduleForRate(plugin, sampleRate))
        return *module;
    std::string rates;
    for (const auto* m : plugin.modules)
        rates += (rates.empty() ? "" : ", ") + std::to_string(static_cast<int>(m->madeForRate));
    // For a family with 44100 and 48000 tables in a 96000 Hz session, the message lists "44100,
    // 48000 Hz only".
    throw Error(plugin.name + " has tables for " + rates + " Hz only, not for the session's " +
                std::to_string(static_cast<int>(sampleRate)) + " Hz");
}

} // namespace

// The initializers depend on the class's declaration order: module_ and ports_ precede the vectors
// sized from them, and context_ reads module_.
PluginInstance::PluginInstance(const std::string& bundle, const PluginEntry& plugin,
                               double sampleRate, const HostFeatures& features)
    : module_(pickModule(plugin, sampleRate)), ports_(plugin.ports),
      context_(pluginContext(plugin, module_, sampleRate)), samplePerValue_(ports_.size(), 1.0),
      portOfPin_(module_.pins.size(), -1), connected_(module_.pins.size(), 0),
      inputStarts_(module_.pins.size(), InputStart::Fed), held_(module_.pins.size(), 0.0f),
      valueBytes_(ports_.size()), data_(ports_.size(), nullptr),
      last_(ports_.size(), std::numeric_limits<float>::quiet_NaN()), forgeOfPort_(ports_.size(), -1)
{
    for (const auto& port : ports_)
    {
        // The trim is recorded before the pin check, so it is found even when its port has no pin.
        if (port.kind == PortKind::TrimIn)
            trimPort_ = static_cast<int32_t>(port.index);
        if (port.pin < 0)
            continue;
        const auto pin = static_cast<size_t>(port.pin);
        portOfPin_[pin] = static_cast<int32_t>(port.index);
        // The host connects every port: the audio and MIDI pins that have
        // one count as connected, as a module may ask at open.
        const PinType type = module_.pins[pin].type;
        connected_[pin] = type == PinType::Audio || type == PinType::Midi;
        // Setting ports start held and audio inputs start streaming; every other pin keeps Fed.
        if (port.kind == PortKind::SettingIn)
            inputStarts_[pin] = InputStart::Held;
        else if (port.kind == PortKind::AudioIn)
            inputStarts_[pin] = InputStart::Streams;
        samplePerValue_[port.index] = audioSamplePerValue(port, module_.pins[pin]);
        setUpMidi(port, features);
    }
    holdInputs(plugin);
    // sequences_ and forgeReady_ get one entry per forge created in the loop.
    sequences_.resize(forges_.size());
    forgeReady_.resize(forges_.size(), 0);
    // The reservations let later runs fill these buffers without allocating.
    midi_.reserve(kMaxMidiBytes);
    firstValues_.reserve(ports_.size() + heldInputs_.size());

    try
    {
        library_ = ModuleLibrary::load(
            (std::filesystem::path(bundle) / plugin.pack->libraryFileName()).string());
    }
    catch (const Error& e)
    {
        // Only Error is rewrapped with the pack's name; other exceptions pass through unchanged.
        throw Error("cannot load pack " + plugin.pack->pack + ": " + e.what());
    }
    // The host's largest block is capped at 8192, so 16384 gives 8192; with no announced length
    // the block size is 256.
    const int32_t announced = features.maxBlock > 0 ? features.maxBlock : kInternalBlock;
    options_.blockSize = std::min(announced, kLargestBlock);
    options_.sampleRate = static_cast<float>(sampleRate);
    options_.recording = Recording::Sends;
    instance_ = createModule();
}

void PluginInstance::setUpMidi(const PortSpec& port, const HostFeatures& features)
{
    const bool midi = port.kind == PortKind::MidiIn || port.kind == PortKind::MidiOut;
    if (midi && !features.map)
        throw Error("MIDI ports need the host's URID map");
    if (midi)
        midiEvent_ = features.map->map(features.map->handle, LV2_MIDI__MidiEvent);
    if (port.kind == PortKind::MidiIn)
        ++midiInputs_;
    if (port.kind != PortKind::MidiOut)
        return;
    // The forge index is taken before emplace_back, so it equals the new forge's position.
    forgeOfPort_[port.index] = static_cast<int32_t>(forges_.size());
    forges_.emplace_back();
    lv2_atom_forge_init(&forges_.back(), features.map);
}

// Inputs the plug-in holds at a value get it with the first events, like a
// control port's first value.
void PluginInstance::holdInputs(const PluginEntry& plugin)
{
    for (const auto& [name, text] : plugin.held)
    {
        const PinDescription& pin = findPinByNameOrIndex(module_, name);
        if (pin.type == PinType::Audio || pin.type == PinType::Midi)
            throw Error(plugin.name + ": only a control input is held, not " + name);
        heldInputs_.push_back({pin.index, encodeControlValue(pin, text)});
    }
}

std::unique_ptr<ModuleInstance> PluginInstance::createModule()
{
    auto instance = library_->createModule(module_, tables_, options_);
    openModule(*instance, module_, connected_);
    return instance;
}

void PluginInstance::connect(uint32_t port, void* data)
{
    // An unknown port index is ignored.
    if (port < data_.size())
        data_[port] = data;
}

void PluginInstance::activate()
{
    // Only a module that has run is replaced, so the first activate after construction reuses the
    // module the constructor made.
    if (used_)
        instance_ = createModule();
    used_ = false;
    fresh_ = true;
    lastFrames_ = 0;
    // NaN compares unequal to every value, so none of the first values read can match a stored
    // one.
    std::fill(last_.begin(), last_.end(), std::numeric_limits<float>::quiet_NaN());
    for (const auto& port : ports_)
        if (port.kind == PortKind::ControlOut && portData(port))
            *portData(port) = static_cast<float>(port.defaultValue);
    if (trimPort_ >= 0)
        setTrim(static_cast<float>(ports_[static_cast<size_t>(trimPort_)].defaultValue));
    std::fill(forgeReady_.begin(), forgeReady_.end(), 0); // no host buffer outside run
    if (instance_->settlesAtStart())
        settleFirstEvents();
}

// An older-interface module takes its first events here, on the main thread
// (see settleFirstEvents in module_start.h), so that run finds it started and
// allocates only if a later control change asks for it. A current-interface
// module is left to its first run.
void PluginInstance::settleFirstEvents()
{
    queueFirstEvents();
    qv::settleFirstEvents(*instance_);
    routeSends({0, 1});
    instance_->clearSent();
    instance_->keepHeadroom();
    fresh_ = false;
    used_ = true;
}

void PluginInstance::setTrim(float db)
{
    // Decibels become linear gain: -6 dB gives about 0.501.
    trimGain_ = static_cast<float>(std::pow(10.0, db / 20.0));
}

float* PluginInstance::portData(const PortSpec& port) const
{
    return static_cast<float*>(data_[port.index]);
}

} // namespace qv::lv2
