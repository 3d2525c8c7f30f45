// The main thread's side of a live patch: reads commands from standard
// input, prints what the audio thread reports and a status line (on a
// terminal), makes new voices when the server changes its block size, and
// prints a summary at the end.
#pragma once

#include "event_log.h"
#include "live_client.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qvhost
{

class LiveSession
{
public:
    using VoiceMaker = std::function<std::unique_ptr<VoiceSet>(int32_t blockSize)>;

    // plan: the patch as the voices run it (names and pins for the log).
    LiveSession(LiveClient& client, const qv::engine::Plan& plan, bool json);

    // Main thread: until quit, SIGINT/SIGTERM or the server's end; then
    // deactivates the client and prints the summary. Throws
    // std::runtime_error when the server went away.
    void run(const VoiceMaker& makeVoices);

private:
    bool readCommands(); // false after quit
    void handleLine(const std::string& line, bool& quit);
    void printReports();
    void printReport(const Report& report);
    void printLearned(const Report& report);
    void followBlockSize(const VoiceMaker& makeVoices);
    void showStatus();
    std::string statusText();
    static std::string fitted(const std::string& text);
    void clearStatus();
    void printSummary();

    LiveClient& client_;
    const qv::engine::Plan& plan_;
    PatchEventLog log_;
    bool statusLine_;          // standard input and output are a terminal
    bool statusShown_ = false; // the status is on the line above the cursor
    bool stdinOpen_ = true;
    std::string pending_; // a line still being typed
    // What the last learn asked for: the input and its range, for the
    // patch line printed once a controller moves.
    qv::engine::PlannedController learning_{};
    int32_t blockSize_;                 // of the voices made last
    std::unique_ptr<VoiceSet> waiting_; // made, not yet taken by the audio thread
    std::chrono::steady_clock::time_point began_, lastStatus_;
};

} // namespace qvhost
