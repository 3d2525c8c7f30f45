/*
 * Runs the "live" subcommand. It checks the patch before asking JACK for anything, then opens the
 * client and loads the plan again at the server's sample rate and block size. It registers a port
 * for each live input and output, builds the first voice set and offers it, activates the client,
 * makes the connections, and hands control to a LiveSession. The order matters: ports exist before
 * any engine looks them up, voices are offered before the audio thread starts, and connections are
 * made once the client is active. The session gets a factory that builds a fresh voice set for any
 * block size it passes.
 */
#include "live_command.h"

#include "error.h"
#include "event_log.h"
#include "live_client.h"
#include "live_commands.h"
#include "live_session.h"
#include "patch_commands.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace qvhost
{

namespace
{

// When voices is 0 (the default), p.voices is left alone, so the patch's own voice count stands;
// only a positive --voices replaces it.
PatchOptions patchOptionsOf(const LiveOptions& options, double rate, int32_t blockSize)
{
    PatchOptions p;
    p.patchPath = options.patchPath;
    p.pluginDir = options.pluginDir;
    p.descriptionDir = options.descriptionDir;
    p.sampleRate = rate;
    p.blockSize = blockSize;
    if (options.voices > 0)
        p.voices = options.voices;
    return p;
}

// A port for every live input (named after its node) and every output
// (named as the patch names it, "node.pin").
void registerPorts(const qv::engine::Plan& plan, LivePorts& ports)
{
    // A live node gets an audio port when its entry names a signal; otherwise it gets a MIDI port.
    // Either way the port is an input.
    for (const auto& node : plan.nodes)
        if (playedLive(node.entry))
            ports.port(node.entry.name, !node.entry.signal.empty(), true);
    // Every sink contributes one audio output per channel and one MIDI output per MIDI entry, each
    // named by the pin's text ("node.pin").
    for (const auto& sink : plan.sinks)
    {
        for (const auto& channel : sink.entry.channels)
            ports.port(channel.text(), true, false);
        for (const auto& midi : sink.entry.midi)
            ports.port(midi.text(), false, false);
    }
}

// Takes the patch's usual services and routes live inputs and sinks through the client's ports
// instead. The lambdas capture ports by reference, so the LivePorts must stay alive as long as the
// engines do. port() hands back the port registerPorts made under the same name and kind, and
// throws if the kind differs.
qv::engine::Services voiceServices(const PatchOptions& patchOptions, LivePorts& ports,
                                   bool firstVoice)
{
    auto s = patchServices(patchOptions);
    s.openLiveSignal = [&ports](const qv::engine::PatchNode& node)
    { return playedLive(node) ? ports.audioSource(ports.port(node.name, true, true)) : nullptr; };
    s.openLiveMidi = [&ports](const qv::engine::PatchNode& node)
    { return playedLive(node) ? ports.midiSource(ports.port(node.name, false, true)) : nullptr; };
    // firstVoice reaches the sink, so the first voice overwrites the outputs and later voices add
    // to them.
    s.openSink = [&ports, firstVoice](const qv::engine::PlannedSink& sink, const qv::engine::Plan&)
    {
        std::vector<LivePort*> audio, midi;
        for (const auto& channel : sink.entry.channels)
            audio.push_back(&ports.port(channel.text(), true, false));
        for (const auto& name : sink.entry.midi)
            midi.push_back(&ports.port(name.text(), false, false));
        return ports.sink(std::move(audio), std::move(midi), firstVoice);
    };
    return s;
}

// Every copy's engine for blocks of blockSize, made here on the main thread;
// the first copy's logged sends go to the client's observer.
std::unique_ptr<VoiceSet> makeVoices(const LiveOptions& options, LiveClient& client,
                                     int32_t blockSize)
{
    // The plan is loaded anew at the block size asked for, so a voice set made after the server
    // changes its size matches that size.
    const auto patchOptions = patchOptionsOf(options, client.sampleRate(), blockSize);
    qv::engine::Patch patch;
    const auto plan = loadPlan(patchOptions, patch);
    auto voices = std::make_unique<VoiceSet>();
    voices->blockSize = blockSize;
    // Every copy gets its own engine built from the same plan; v == 0 marks the voice that writes
    // the outputs and carries MIDI.
    for (int v = 0; v < options.copies; ++v)
    {
        voices->engines.push_back(
            qv::engine::Engine::create(plan, voiceServices(patchOptions, client.ports(), v == 0)));
    }
    // Only the first engine's sends feed the reports; with --quiet none do.
    if (!options.quiet)
        voices->engines.front()->setObserver(&client.observer());
    // Only the first engine's notices are printed, so they appear once rather than once per copy.
    for (const auto& notice : voices->engines.front()->notices())
        std::fprintf(stderr, "qvhost: %s\n", notice.c_str());
    return voices;
}

// One of the client's ports by its short name, or an error listing them.
const LivePort& ownPort(LiveClient& client, const std::string& name)
{
    // The names are gathered while searching, so that a miss can list every port the patch has.
    std::string names;
    for (const auto& port : client.ports().all())
    {
        if (port.name == name)
            return port;
        names += (names.empty() ? "" : ", ") + port.name;
    }
    throw qv::Error("the patch has no live port \"" + name +
                    "\" (its ports: " + (names.empty() ? "none" : names) + ")");
}

// Our ports of one kind and direction.
std::vector<const LivePort*> portsOf(LiveClient& client, bool audio, bool input)
{
    std::vector<const LivePort*> ports;
    for (const auto& port : client.ports().all())
        if (port.audio == audio && port.input == input)
            ports.push_back(&port);
    return ports;
}

// Our inputs from the physical capture ports and our outputs to the
// physical playback ports, audio and MIDI, in order, as far as they go. A
// single audio output is mono: it goes to the first two playback ports, so
// it sounds from both speakers rather than the left one alone.
void connectToSystem(LiveClient& client, jack_client_t* handle)
{
    // Four passes: audio inputs, audio outputs, MIDI inputs, MIDI outputs. Our inputs take from
    // the physical ports that output (capture), and our outputs feed the physical ports that take
    // input (playback).
    for (const bool audio : {true, false})
        for (const bool input : {true, false})
        {
            const char** physical = jack_get_ports(
                handle, nullptr, audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE,
                JackPortIsPhysical | (input ? JackPortIsOutput : JackPortIsInput));
            const auto ours = portsOf(client, audio, input);
            // Mono needs exactly one audio output of ours and at least two physical playback
            // ports.
            const bool mono =
                audio && !input && ours.size() == 1 && physical && physical[0] && physical[1];
            // Pairs the two lists in order until either one runs out. For example, three inputs of
            // ours and two capture ports give two connections. physical is null when JACK finds no
            // ports.
            for (size_t next = 0; physical && physical[next] && next < ours.size(); ++next)
            {
                const std::string name = client.name() + ":" + ours[next]->name;
                input ? client.connect(physical[next], name) : client.connect(name, physical[next]);
            }
            // The loop has already joined ours[0] to physical[0]; this adds physical[1], the
            // second speaker.
            if (mono)
                client.connect(client.name() + ":" + ours[0]->name, physical[1]);
            jack_free(physical);
        }
}

void connectPorts(const LiveOptions& options, LiveClient& client)
{
    if (options.connectSystem)
        connectToSystem(client, client.handle());
    for (const auto& pair : options.connections)
    {
        // The split is at the first '=', so our port name stops there; the other client's port
        // name is everything after it.
        const auto eq = pair.find('=');
        if (eq == std::string::npos)
            throw qv::Error("--connect-port takes OURPORT=CLIENT:PORT, not \"" + pair + "\"");
        const LivePort& port = ownPort(client, pair.substr(0, eq));
        const std::string ours = client.name() + ":" + port.name;
        const std::string other = pair.substr(eq + 1);
        // The direction follows our port: an input of ours takes from the other port, and an
        // output of ours feeds it.
        port.input ? client.connect(other, ours) : client.connect(ours, other);
    }
}

std::string defaultClientName(const LiveOptions& options)
{
    if (!options.clientName.empty())
        return options.clientName;
    // The patch file's name without its directory or extension: "examples/patches/live_synth.json"
    // gives "live_synth".
    return std::filesystem::path(options.patchPath).stem().string();
}

} // namespace

void runLive(const LiveOptions& options)
{
    // The command-line option sets no lower bound for --copies, so it is checked here.
    if (options.copies < 1)
        throw qv::Error("--copies takes a number from 1 up");
    {
        qv::engine::Patch patch; // a bad patch is reported before JACK is asked
        // With no server asked yet, a fixed rate and block size stand in for its values; this plan
        // is thrown away.
        loadPlan(patchOptionsOf(options, 48000, 64), patch);
    }
    LiveClient client(defaultClientName(options));
    qv::engine::Patch patch;
    // This plan, made at the server's values, is the one used for the ports and the session.
    const auto plan =
        loadPlan(patchOptionsOf(options, client.sampleRate(), client.bufferSize()), patch);
    // Registration comes before makeVoices and before activation, because the voices' services
    // look the ports up by name.
    registerPorts(plan, client.ports());
    auto voices = makeVoices(options, client, client.bufferSize());
    // There is no earlier offer here, so this one is taken, and the audio thread finds voices in
    // its first cycle.
    client.offer(voices);
    client.activate();
    // Connections are made after activate, once the client is running.
    connectPorts(options, client);
    LiveSession session(client, plan, options.json);
    // The factory reads options and client by reference; both outlive the session's run.
    session.run([&](int32_t blockSize) { return makeVoices(options, client, blockSize); });
}

namespace
{

CLI::App* addLiveOptions(CLI::App& app, LiveOptions& options)
{
    auto* live = app.add_subcommand("live", "Play a patch in real time as a JACK client");
    live->add_option("PATCH", options.patchPath, "The patch file (see docs/PATCHES.md)")
        ->required();
    live->add_option("--name", options.clientName,
                     "The JACK client's name (default: the patch file's name)");
    live->add_flag("--connect", options.connectSystem,
                   "Connect the live inputs and the outputs to the system's (physical) ports, "
                   "in order; a patch with one audio output plays it on the first two "
                   "playback ports (both speakers)");
    live->add_option("--connect-port", options.connections,
                     "OURPORT=CLIENT:PORT: connect one of the patch's ports to another "
                     "client's port (either direction), e.g. filter.Output=system:playback_1");
    // The range check stops --voices from asking for more than the engine's kMaxVoices.
    live->add_option("--voices", options.voices,
                     "How many voices the patch's voice section plays, in place of its "
                     "\"count\"")
        ->check(CLI::Range(1, int(qv::engine::kMaxVoices)));
    // capture_default_str shows the default of 1 in the help text; runLive rejects anything below
    // 1.
    live->add_option("--copies", options.copies,
                     "Run this many copies of the whole patch, their audio summed (a load "
                     "test; every copy hears every note)")
        ->capture_default_str();
    live->add_flag("--json", options.json, "Write the event log as JSON lines");
    live->add_flag("-q,--quiet", options.quiet, "No event log");
    // The commands as the session's own help lists them, so the two agree.
    live->footer(std::string(R"(Sample rate and block size are the server's. Every node given
"signal": "jack" or "midi": "jack" becomes an input port of its name, every
output channel and MIDI output an output port named "node.pin"; files the
outputs name are not written. Without --connect nothing is connected.

Type commands on standard input while it plays; )") +
                 liveCommandHelp() +
                 R"(On a terminal a status line shows the callback's load (time spent over the
time a cycle lasts), the xruns, the sample rate and the block size.

Example:
  jackd -d dummy -r 48000 -p 64 &
  qvhost live examples/patches/live_synth.json --connect)");

    return live;
}

} // namespace

Command addLiveCommand(CLI::App& app)
{
    // The options live in a shared_ptr, so the fields CLI11 fills when parsing and the run lambda
    // called later share one object that outlives this function.
    auto options = std::make_shared<LiveOptions>();
    return {addLiveOptions(app, *options), [options](const Places& places)
            {
                // The plugin and description directories come from places at run time, after
                // parsing, not from the live options.
                options->pluginDir = places.pluginDir;
                options->descriptionDir = places.descriptionDir;
                runLive(*options);
                return 0;
            }};
}

} // namespace qvhost
