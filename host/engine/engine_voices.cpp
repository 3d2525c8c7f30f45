// The voice section at run time: the source's MIDI into the section goes
// through the allocator, so each voice hears its own notes and every voice
// hears what concerns the whole channel.
#include "engine_state.h"

#include <cmath>
#include <cstring>

namespace qv::engine
{

namespace
{

// Any sample at or above kSilentLevel counts as sound, and so does NaN, because the comparison is
// negated. A voice with no exits always counts as silent.
bool silent(const RunningVoice& voice, int32_t frames)
{
    for (const float* exit : voice.exits)
        for (int32_t i = 0; i < frames; ++i)
            if (!(std::fabs(exit[i]) < kSilentLevel)) // NaN sounds too
                return false;
    return true;
}

// Works from the plan's voice lists and arms the named voice's nodes, or every voice's nodes for
// kEveryVoice. It clears no voice's resting flag.
void armVoice(EngineState& state, int32_t voice)
{
    const auto& voices = state.plan.voices->nodes;
    for (size_t v = 0; v < voices.size(); ++v)
        if (voice == kEveryVoice || static_cast<size_t>(voice) == v)
            for (size_t node : voices[v])
                state.nodes[node].module->armMonoReset();
}

// voiceBytes has room for three bytes reserved in layOutVoices, so a channel message needs no
// allocation here. Targets outside the section (voice -1) are skipped, and a voiced target gets
// the event only when it is for that target's voice or for every voice.
void deliverToVoice(EngineState& state, const Route& route, const VoiceEvent& event)
{
    if (event.voice != kEveryVoice) // what every voice hears wakes only those it moves
        state.voices[static_cast<size_t>(event.voice)].resting = false;
    state.voiceBytes.assign(event.bytes, event.bytes + event.size);
    for (const Target& target : route.targets)
        if (target.voice >= 0 && (event.voice == kEveryVoice || event.voice == target.voice))
            state.nodes[target.node].module->midi(event.time, target.pin, state.voiceBytes);
}

// Only routes with at least one voiced target go through the allocator.
bool feedsVoices(const Route& route)
{
    for (const Target& target : route.targets)
        if (target.voice >= 0)
            return true;
    return false;
}

} // namespace

// Without a voice section this leaves voiceOfNode empty, and the other functions read that as "no
// voices". It reads module buffers, so the node instances must already exist.
void layOutVoices(EngineState& state)
{
    if (!state.plan.voices)
        return;
    const PlannedVoices& planned = *state.plan.voices;
    state.allocator.emplace(planned.policy);
    // Each voice carries at most a note-on over, and what follows it in its
    // block: room for a few each.
    state.lateVoiceEvents.reserve(4 * static_cast<size_t>(kMaxVoices));
    state.voiceBytes.reserve(3);
    state.voiceOfNode.assign(state.plan.nodes.size(), -1);
    state.placeInVoice.assign(state.plan.nodes.size(), 0);
    state.voices.resize(planned.nodes.size());
    for (size_t v = 0; v < planned.nodes.size(); ++v)
    {
        state.voices[v].nodes = planned.nodes[v];
        for (size_t k = 0; k < planned.nodes[v].size(); ++k)
        {
            state.voiceOfNode[planned.nodes[v][k]] = static_cast<int32_t>(v);
            state.placeInVoice[planned.nodes[v][k]] = k;
        }
    }
    // Only audio edges from a voiced node into a node outside every voice become exits.
    for (const Edge& edge : state.plan.edges)
    {
        const int32_t voice = state.voiceOfNode[edge.from.node];
        if (edge.type == PinType::Audio && voice >= 0 && state.voiceOfNode[edge.to.node] < 0)
            state.voices[static_cast<size_t>(voice)].exits.push_back(
                state.nodes[edge.from.node].module->buffer(edge.from.pin));
    }
}

// Relies on the voices' node lists running in parallel. If ref is the second node of voice 0,
// place is 1, and nodes[1] of every voice gets the value.
void setInputOfEveryVoice(EngineState& state, PinRef ref, int32_t time, const uint8_t* bytes,
                          int32_t size)
{
    if (state.voiceOfNode.empty() || state.voiceOfNode[ref.node] < 0)
    {
        setInputAt(state, ref, time, bytes, size);
        return;
    }
    const size_t place = state.placeInVoice[ref.node];
    for (const RunningVoice& voice : state.voices)
        setInputAt(state, {voice.nodes[place], ref.pin}, time, bytes, size);
}

// A voice rests only if the allocator holds no note for it and its exits stayed below kSilentLevel
// for this block's frames.
void restIdleVoices(EngineState& state, int32_t frames)
{
    for (size_t v = 0; v < state.voices.size(); ++v)
    {
        RunningVoice& voice = state.voices[v];
        if (voice.resting || state.allocator->holding(static_cast<int32_t>(v)) ||
            !silent(voice, frames))
            continue;
        voice.resting = true;
        // What the skipped nodes leave in their outputs is read as silence.
        for (float* exit : voice.exits)
            std::memset(exit, 0, static_cast<size_t>(state.plan.blockSize) * sizeof(float));
    }
}

// Compacts the list in place. An event due this block is delivered; a later one is kept with its
// time made relative to the next block. For example, with frames 64 an event at 70 is kept at 6.
// Since kept never passes the current index, nothing unread is overwritten.
void deliverLateVoiceEvents(EngineState& state, int32_t frames)
{
    size_t kept = 0;
    for (LateVoiceEvent late : state.lateVoiceEvents)
    {
        if (late.event.time < frames)
            deliverToVoice(state, *late.route, late.event);
        else
        {
            late.event.time -= frames;
            state.lateVoiceEvents[kept++] = late;
        }
    }
    state.lateVoiceEvents.resize(kept);
}

// Each message the allocator takes can yield up to kMaxEventsPerMessage events. ArmMonoReset
// events arm nodes and carry no MIDI.
void routeToVoices(EngineState& state, RunningNode& source, int32_t frames)
{
    VoiceEvent events[VoiceAllocator::kMaxEventsPerMessage];
    for (const SentItem& item : source.module->sent())
    {
        if (item.kind != SentItem::Kind::Value || item.pin < 0 ||
            static_cast<size_t>(item.pin) >= source.routes.size())
            continue;
        const Route& route = source.routes[static_cast<size_t>(item.pin)];
        if (!feedsVoices(route))
            continue;
        // When the reserved room is full, late events are counted in droppedEvents, so the vector
        // never grows on the block thread.
        const int count =
            state.allocator->route(item.time, item.data.data(), item.data.size(), events);
        for (int e = 0; e < count; ++e)
        {
            if (events[e].kind == VoiceEvent::Kind::ArmMonoReset)
                armVoice(state, events[e].voice);
            else if (events[e].time < frames)
                deliverToVoice(state, route, events[e]);
            else if (state.lateVoiceEvents.size() < state.lateVoiceEvents.capacity())
            {
                state.lateVoiceEvents.push_back({&route, events[e]});
                // With frames 128, an event at 130 is stored at 2, so it is played at sample 2 of
                // the next block.
                state.lateVoiceEvents.back().event.time -= frames;
            }
            else
                ++state.droppedEvents;
        }
    }
}

} // namespace qv::engine
