// The timed log of everything a module sends: control values, stream states,
// MIDI messages and sleep requests, as text or as JSON lines.
#pragma once

#include "descriptions.h"
#include "engine.h"
#include "hosted_module.h"

#include <cstdio>
#include <map>
#include <memory>

namespace qvhost
{

class EventLog
{
public:
    EventLog(const qv::ModuleDescription& module, double sampleRate, bool json, FILE* out);
    // Writes the module's sends since the last call (host queries are left out).
    void write(const std::vector<qv::SentItem>& items);

private:
    void header();
    bool repeatsLastReport(const qv::SentItem& item);
    const qv::ModuleDescription& module_;
    double sampleRate_;
    bool json_;
    FILE* out_;
    bool headerDone_ = false;
    std::map<int32_t, std::pair<int64_t, bool>> lastStreaming_; // pin: frame, state
};

// The event log of a patch's logged nodes: each node's lines under its
// name. Runs on the thread that runs the blocks, or on the one that prints
// what an audio thread passed on.
class PatchEventLog final : public qv::engine::SendObserver
{
public:
    PatchEventLog(const qv::engine::Plan& plan, bool json, FILE* out);
    void sent(size_t node, const std::vector<qv::SentItem>& items) override;

private:
    const qv::engine::Plan& plan_;
    bool json_;
    FILE* out_;
    std::map<size_t, std::unique_ptr<EventLog>> logs_;
    size_t lastNode_ = SIZE_MAX;
};

} // namespace qvhost
