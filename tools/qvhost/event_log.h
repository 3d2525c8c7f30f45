// The timed log of everything a module sends: control values, stream states,
// MIDI messages and sleep requests, as text or as JSON lines.
#pragma once

#include "descriptions.h"
#include "hosted_module.h"

#include <cstdio>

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
    const qv::ModuleDescription& module_;
    double sampleRate_;
    bool json_;
    FILE* out_;
    bool headerDone_ = false;
};

} // namespace qvhost
