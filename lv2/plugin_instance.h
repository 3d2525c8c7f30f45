// One LV2 plugin instance: a module of a pack run through the host layer
// (ModuleLibrary, ModuleInstance), whichever interface its library speaks;
// for a family of modules made for one rate each, the one made for the
// host's rate.
//
// Threads: the constructor, activate and deactivate on the host's main
// thread; connect and run on its audio thread, one call at a time. run
// allocates nothing, locks nothing and makes no system calls.
#pragma once

#include "module_library.h"
#include "module_start.h"
#include "port_map.h"

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qv::lv2
{

// Without a block length from the host, each cycle is cut into pieces of this
// many frames.
constexpr int32_t kInternalBlock = 256;
// A longer MIDI message (system exclusive) is dropped rather than allocated for.
constexpr size_t kMaxMidiBytes = 4096;
// A piece ends early rather than hand the module more MIDI messages than its
// host-side queue has room for.
constexpr int32_t kMidiPerPiece = 128;

// The features the instance uses: the URID map and the block length the host
// promises as its largest (0 when it names none).
struct HostFeatures
{
    LV2_URID_Map* map = nullptr;
    int32_t maxBlock = 0;
};
HostFeatures readFeatures(const LV2_Feature* const* features);

class PluginInstance
{
public:
    // Loads the module's pack from the bundle folder and creates the module.
    // Throws Error naming what failed (a family without a module for the
    // rate included).
    PluginInstance(const std::string& bundle, const PluginEntry& plugin, double sampleRate,
                   const HostFeatures& features);

    void connect(uint32_t port, void* data);
    // Starts the module afresh (a new module after the first run or the first
    // activation that started it).
    void activate();
    void run(uint32_t frames);

private:
    struct Piece
    {
        uint32_t offset;
        int32_t frames;
    };
    std::unique_ptr<ModuleInstance> createModule();
    void queueFirstEvents();
    void settleFirstEvents();
    void deliverControls();
    void holdInputs(const PluginEntry& plugin);
    void setUpMidi(const PortSpec& port, const HostFeatures& features);
    float controlValue(const PortSpec& port) const; // the port's value, else its default
    void setTrim(float db);
    void readTrim();
    void deliverControl(const PortSpec& port, float value);
    int32_t encodeControl(const PortSpec& port, float value, uint8_t* bytes) const;
    void queueMidi(const PortSpec& port, Piece piece, uint32_t cycle);
    uint32_t pieceEnd(uint32_t offset, uint32_t end, uint32_t cycle) const;
    void runPiece(Piece piece, uint32_t cycle);
    void copyInputs(Piece piece);
    void copyOutputs(Piece piece, bool held);
    void routeSends(Piece piece);
    void writeMidi(const PortSpec& port, int64_t frame, const std::vector<uint8_t>& bytes);
    void beginMidiOutputs();
    void endMidiOutputs();
    float* portData(const PortSpec& port) const;

    ModuleDescription module_;
    std::vector<PortSpec> ports_;
    ValueContext context_;               // what setting ports' values depend on
    std::vector<double> samplePerValue_; // per port: an audio port's scale
    float trimGain_ = 1.0f;              // on every audio output
    int32_t trimPort_ = -1;              // the trim's port index, -1 for none
    struct HeldInput
    {
        int32_t pin;
        std::vector<uint8_t> bytes;
    };
    std::vector<HeldInput> heldInputs_; // inputs without a port, at a fixed value
    std::vector<int32_t> portOfPin_;    // pin -> port index, -1 for pins left out
    // The module's start, kept ready so that the first run allocates nothing.
    std::vector<uint8_t> connected_;                 // per pin
    std::vector<InputStart> inputStarts_;            // per pin
    std::vector<float> held_;                        // per pin: a setting's first sample
    std::vector<std::array<uint8_t, 4>> valueBytes_; // per port: a control's first value
    std::vector<FirstValue> firstValues_;            // room for every control port
    std::unique_ptr<ModuleLibrary> library_;
    SharedTables tables_;
    HostOptions options_;
    std::unique_ptr<ModuleInstance> instance_;
    std::vector<void*> data_; // per port, as connected
    std::vector<float> last_; // per control input, the value delivered last
    bool fresh_ = true;       // the first events are still to be queued
    bool used_ = false;       // the module has run since it was made
    int32_t lastFrames_ = 0;  // frames of the last piece the module ran
    int32_t midiInputs_ = 0;
    std::vector<uint8_t> midi_; // reused message buffer
    LV2_URID midiEvent_ = 0;
    std::vector<LV2_Atom_Forge> forges_; // per MIDI output port
    std::vector<LV2_Atom_Forge_Frame> sequences_;
    std::vector<uint8_t> forgeReady_;  // the host's buffer took the sequence head
    std::vector<int32_t> forgeOfPort_; // port -> forge, -1 for other ports
};

} // namespace qv::lv2
