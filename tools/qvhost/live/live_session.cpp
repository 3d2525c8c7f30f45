#include "live_session.h"

#include "error.h"
#include "live_commands.h"
#include "meter.h"

#include "controllers.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace qvhost
{

namespace
{

std::atomic<bool> gStopRequested{false};

void requestStop(int)
{
    gStopRequested.store(true);
}

void catchStopSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

constexpr int kPollMs = 50;
constexpr auto kStatusEvery = std::chrono::milliseconds(500);

} // namespace

LiveSession::LiveSession(LiveClient& client, const qv::engine::Plan& plan, bool json)
    : client_(client), plan_(plan), log_(plan, json, stdout),
      statusLine_(isatty(STDOUT_FILENO) != 0 && isatty(STDIN_FILENO) != 0),
      blockSize_(plan.blockSize), began_(std::chrono::steady_clock::now()), lastStatus_(began_)
{
}

void LiveSession::run(const VoiceMaker& makeVoices)
{
    catchStopSignals();
    while (!gStopRequested.load() && !client_.serverGone.load() && readCommands())
    {
        printReports();
        followBlockSize(makeVoices);
        client_.collectRetired();
        showStatus();
    }
    client_.deactivate();
    printReports();
    clearStatus();
    if (client_.serverGone.load())
        throw std::runtime_error("the JACK server stopped while the patch played");
    printSummary();
}

// Waits up to kPollMs for input and handles the whole lines that came.
bool LiveSession::readCommands()
{
    if (!stdinOpen_)
    {
        poll(nullptr, 0, kPollMs);
        return true;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, kPollMs) <= 0)
        return true;
    char buffer[1024];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0)
    {
        stdinOpen_ = false; // no more commands; play on until a signal
        return true;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    bool quit = false;
    for (size_t end; !quit && (end = pending_.find('\n')) != std::string::npos;)
    {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        handleLine(line, quit);
    }
    return !quit;
}

void LiveSession::handleLine(const std::string& line, bool& quit)
{
    clearStatus();
    try
    {
        const LiveCommand command = parseLiveCommand(line, plan_);
        if (command.kind == LiveCommand::Kind::Quit)
            quit = true;
        else if (command.kind == LiveCommand::Kind::Help)
            std::fputs(liveCommandHelp(), stdout);
        else if (command.kind != LiveCommand::Kind::None && !client_.controls.push(command.control))
            std::fprintf(stderr, "qvhost: too many commands at once; this one was not sent\n");
        else if (command.kind == LiveCommand::Kind::Set)
            std::printf("%s\n", command.reply.c_str());
        else if (command.kind == LiveCommand::Kind::Learn)
        {
            learning_ = command.learning;
            std::printf("learning %s: move a controller\n",
                        plan_.pinName(learning_.target).c_str());
        }
    }
    catch (const qv::Error& e)
    {
        std::fprintf(stderr, "qvhost: %s\n", e.what());
    }
    std::fflush(stdout);
}

void LiveSession::printReports()
{
    Report report;
    while (client_.reports.pop(report))
    {
        clearStatus();
        printReport(report);
    }
    std::fflush(stdout);
}

void LiveSession::printReport(const Report& report)
{
    if (report.kind == Report::Kind::Started)
    {
        std::printf("qvhost: playing from JACK frame %u at %g Hz, blocks of %d\n", report.jackFrame,
                    plan_.sampleRate, report.blockSize);
        return;
    }
    if (report.kind == Report::Kind::Position)
    {
        std::printf("qvhost: at JACK frame %u the patch is at frame %lld\n", report.jackFrame,
                    static_cast<long long>(report.blockStart));
        return;
    }
    if (report.kind == Report::Kind::Learned)
    {
        printLearned(report);
        return;
    }
    qv::SentItem item{report.sentKind, report.blockStart, report.time,
                      report.pin,      report.streaming,  {report.data, report.data + report.size}};
    log_.sent(static_cast<size_t>(report.node), {item});
}

void LiveSession::printLearned(const Report& report)
{
    qv::engine::PlannedController bound = learning_;
    bound.source = static_cast<size_t>(report.node);
    bound.kind = static_cast<qv::engine::ControlKind>(report.data[0]);
    bound.number = report.pin;
    bound.channel = report.time;
    std::printf("%s follows the controller now; for the patch's \"controllers\":\n  %s\n",
                plan_.pinName(bound.target).c_str(),
                qv::engine::controllerJson(plan_, bound).c_str());
}

// The server changed its block size: the modules are made again for the new
// size here, off the audio thread, and the patch starts over with them.
// Until they are taken, the old voices run the longer cycles in pieces.
void LiveSession::followBlockSize(const VoiceMaker& makeVoices)
{
    const int32_t wanted = client_.serverBlockSize.load();
    if (!waiting_ && wanted != blockSize_ && wanted > 0)
    {
        clearStatus();
        std::printf("qvhost: the server runs blocks of %d now; the patch starts again\n", wanted);
        waiting_ = makeVoices(wanted);
        blockSize_ = wanted;
    }
    if (waiting_)
        client_.offer(waiting_);
}

// The status keeps a line of its own above the line being typed on: a
// redraw saves the cursor, rewrites the line above and puts the cursor
// back, so what is being typed stays as it is. Whatever else is printed
// goes below, and the status then starts again on a fresh line after it.
void LiveSession::showStatus()
{
    const auto now = std::chrono::steady_clock::now();
    if (!statusLine_ || now - lastStatus_ < kStatusEvery)
        return;
    lastStatus_ = now;
    const std::string text = fitted(statusText());
    if (statusShown_)
        std::printf("\0337\033[1A\r\033[K%s\0338", text.c_str());
    else
        std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    statusShown_ = true;
}

// Each output's level since the last redraw and its clips since the start,
// then the audio thread's load.
std::string LiveSession::statusText()
{
    std::string text;
    for (const auto& port : client_.ports().all())
        if (port.meter)
            text += meterText(port.name, port.meter->look()) + "  ";
    char rest[160];
    std::snprintf(rest, sizeof rest, "%s  xruns %llu  %g Hz  %d frames",
                  describeLoad(client_.load.sinceLastLook()).c_str(),
                  static_cast<unsigned long long>(client_.xruns.load()), plan_.sampleRate,
                  blockSize_);
    // A burst beyond the room reserved is said at once, not only at the end.
    if (const auto dropped = client_.droppedEvents.load())
        return text + rest + "  dropped " + std::to_string(dropped);
    return text + rest;
}

// A status line that wrapped would leave the cursor's line above it.
std::string LiveSession::fitted(const std::string& text)
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2 ||
        text.size() < size.ws_col)
        return text;
    return text.substr(0, size.ws_col - 1u);
}

// What is printed next starts below the status, which then moves down.
void LiveSession::clearStatus()
{
    statusShown_ = false;
}

void LiveSession::printSummary()
{
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const LoadFigures total = client_.load.total();
    std::printf("qvhost: stopped after %.1f s (%llu cycles): %s, %llu xruns, %g Hz, blocks of "
                "%d\n",
                seconds, static_cast<unsigned long long>(total.cycles), describeLoad(total).c_str(),
                static_cast<unsigned long long>(client_.xruns.load()), plan_.sampleRate,
                blockSize_);
    std::printf("qvhost: allocations in the audio callback: %llu (every cycle, the patch's start "
                "included)\n",
                static_cast<unsigned long long>(client_.load.allocations()));
    for (const auto& port : client_.ports().all())
        if (port.meter)
            std::printf("qvhost: %s\n", meterText(port.name, port.meter->total()).c_str());
    if (const auto events = client_.droppedEvents.load())
        std::printf("qvhost: events dropped: %llu (bursts beyond the room reserved for a "
                    "block)\n",
                    static_cast<unsigned long long>(events));
    const auto dropped = client_.ports().droppedMessages.load();
    const auto lost = client_.lostReports.load();
    if (dropped || lost)
        std::printf("qvhost: MIDI messages dropped: %llu, log entries lost: %llu\n",
                    static_cast<unsigned long long>(dropped),
                    static_cast<unsigned long long>(lost));
    std::fflush(stdout);
}

} // namespace qvhost
