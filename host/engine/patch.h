// A patch as people describe it: named nodes, their settings, connections
// by "node.pin", what is written out, and how long and how fast it runs.
// Names are still text here; makePlan (plan.h) resolves and checks them.
#pragma once

#include "error.h"
#include "timed_message.h"
#include "voice_allocator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::engine
{

struct PatchNode
{
    std::string name; // unique in the patch, without dots
    // Exactly one of these says what the node is:
    std::string module; // a pack's module, by id or alias
    std::string host;   // a host node: "oscillator", "vca", "mixer", "pan", ...
    std::string signal; // a signal source: a generator, or a file the caller reads
    // A signal node's channels: more than one for a multichannel sound file,
    // which offers one output per channel. The caller that reads the file
    // says so before makePlan (the engine reads no sound files).
    int channels = 1;
    std::string midiFile; // a MIDI source read from a file by the caller
    std::vector<TimedMessage<double>>
        messages;        // a MIDI source given in the patch (with midiFile empty)
    bool isMidi = false; // a MIDI source (messages and/or midiFile)

    // Control inputs sent at time 0, by pin name or index; ints also by label.
    std::vector<std::pair<std::string, std::string>> settings;
    // Control inputs sent later: at a time in seconds, a pin, a value as above.
    struct TimedSetting
    {
        double seconds;
        std::string pin;
        std::string value;
    };
    std::vector<TimedSetting> timedSettings;
    bool log = false; // its sends go to the event log
};

// A pin of a named node. A patch file writes it "node.pin" (the pin by name,
// or by index when no pin has that name); code that knows the pin's index
// gives that instead, and nothing is read back from text.
struct PinAt
{
    std::string node; // empty: a text not of the form node.pin, kept whole in pin
    std::string pin;
    int32_t index = -1; // 0 or more: the pin at this index (pin is not read)

    // As a patch file writes it.
    std::string text() const
    {
        if (node.empty())
            return pin;
        return node + "." + (index >= 0 ? std::to_string(index) : pin);
    }
};

// "node.pin" as a patch file writes it: the node's name runs to the first
// dot (pin names may hold dots). Any other text is kept whole, for the
// planner to report where the patch has its other faults reported too.
inline PinAt pinAt(const std::string& text)
{
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        return {"", text};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

struct PatchConnection
{
    PinAt from; // an output
    PinAt to;   // an input
};

// Something written out: chosen audio outputs as channels, and/or MIDI outputs.
struct PatchOutput
{
    std::string file; // for the caller's sink factory; may be empty for sinks added in code
    std::vector<PinAt> channels; // audio outputs
    std::vector<PinAt> midi;     // MIDI outputs
};

// The longest an effect rings out after the inputs end, unless the patch
// says otherwise: long enough for any reverb or echo a patch means to keep.
inline constexpr double kDefaultTailSeconds = 10;
// An output below this (-120 dBFS) is silent.
inline constexpr float kSilentLevel = 1e-6f;
// How long the outputs must have been silent before a ringing-out run ends.
inline constexpr double kSilenceSeconds = 0.5;

// Which MIDI messages move a controller.
enum class ControlKind : uint8_t
{
    Change,   // a control change of one number (a knob, a slider, the mod wheel)
    Bend,     // pitch bend, 14 bits
    Pressure, // channel pressure (aftertouch)
};

// A MIDI controller that moves an input: a MIDI source node's messages of
// one kind (and number), on one channel or any, swept between min and max.
struct PatchController
{
    std::string from; // a MIDI source node
    ControlKind kind = ControlKind::Change;
    int32_t number = 0;   // the control change's number, 0 .. 127
    int32_t channel = -1; // 0 .. 15; -1: any channel
    PinAt to;             // an input nothing is connected to
    // Where the controller's lowest and highest positions put the input, as
    // a value is typed for it ("200Hz", "5ms", a number).
    std::string min, max;
    bool exponential = false; // geometric between min and max, else linear
    double smoothing = 0;     // seconds the input takes to follow (a time constant); 0 jumps
};

// Nodes played once per voice: each is copied for every voice, and the
// MIDI that the node named by from sends into them is shared out among the
// voices note by note.
struct PatchVoices
{
    int32_t count = 8;              // 1 .. kMaxVoices; mono mode plays one
    std::vector<std::string> nodes; // the voiced nodes, by name
    std::string from;               // a node outside the section that sends it MIDI
    StealMode steal = StealMode::Oldest;
    bool mono = false;
    bool legato = false;
};

struct Patch
{
    std::string file = "<patch>"; // named in every error
    std::vector<PatchNode> nodes;
    std::vector<PatchConnection> connections;
    std::vector<PatchOutput> sinks;
    std::vector<PatchController> controllers;
    double sampleRate = 48000;
    bool namesRate = false; // the patch file gives its rate (else its caller may choose one)
    int32_t blockSize = 64;
    std::optional<double> seconds; // else the inputs' end and the ring-out below
    // Without seconds: how long at most the patch runs on after its last
    // sound file or MIDI message ends while an output still sounds.
    double tail = kDefaultTailSeconds;
    bool start = true;                 // send the start event at time 0
    std::optional<PatchVoices> voices; // none: every node runs once
};

} // namespace qv::engine
