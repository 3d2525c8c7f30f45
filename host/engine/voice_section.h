// A patch's voice section turned into plain nodes: each voiced node copied
// once per voice ("osc#1", "osc#2", ...), connections inside the section
// kept per voice, connections out of it from every voice (audio sums, MIDI
// merges) and connections into it to every voice. Main thread; the planner
// uses it, nothing runs.
#pragma once

#include "plan.h"

#include <string>

namespace qv::engine
{

// How many copies of its nodes a section needs: its count, or one in mono
// mode, which plays one note at a time.
int32_t voicesNeeded(const PatchVoices& voices);

// The name of a voiced node's copy for voice (0-based), as check shows it.
std::string voiceNodeName(const std::string& name, int32_t voice);

// The name the patch gives a voiced node's copy ("osc" for "osc#2"), or
// empty for a node outside the section.
std::string voicedName(const Plan& plan, size_t node);

// Throws Error naming the patch file (and node) when the section names
// nodes that are not there, includes its own source, or is written out or
// controlled in a way a set of copies cannot be.
void checkVoiceSection(const Patch& patch);

// Throws Error when a voiced node's control output feeds an input outside
// the section: every voice would set that one value. plan is the patch
// planned as if it had no section.
void checkVoiceExits(const Plan& plan, const PatchVoices& voices);

// The patch with its voice section copied out (and no section left).
Patch expandVoices(const Patch& patch);

// Which planned nodes make up each voice and which edges the allocator
// serves, for a plan made from expandVoices(patch).
PlannedVoices planVoices(Plan& plan, const PatchVoices& voices);

} // namespace qv::engine
