// Each check runs in a child process, so that a crash, an abort or a hang in
// a module is reported against that module and check and the run goes on.
#include "validate_subject.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace qvhost::validate
{

namespace
{
int gParentPipe = -1;      // in a child: where its lines go
bool gTraceBlocks = false; // in a child: announce every block's events

void writeLine(const std::string& line)
{
    if (gParentPipe >= 0) [[maybe_unused]]
        auto written = write(gParentPipe, line.data(), line.size());
}

// One line: passed, seed, blocks, events, rate (empty for none), block
// size, the failing block's events, detail (tabs and newlines dropped; the
// events are JSON, which holds neither).
std::string serialize(const Finding& f)
{
    std::string detail = f.detail;
    for (char& c : detail)
        if (c == '\t' || c == '\n')
            c = ' ';
    const std::string rate = f.sampleRate ? std::to_string(*f.sampleRate) : "";
    return std::to_string(f.passed) + '\t' + std::to_string(f.seed) + '\t' +
           std::to_string(f.blocks) + '\t' + std::to_string(f.events) + '\t' + rate + '\t' +
           std::to_string(f.blockSize) + '\t' + f.blockEvents + '\t' + detail + '\n';
}

// The next tab-separated field of in, false at the end of the line.
bool field(std::istringstream& in, std::string& text)
{
    return static_cast<bool>(std::getline(in, text, '\t'));
}

void readStream(const std::string& rate, const std::string& size, Finding& f)
{
    if (!rate.empty())
        f.sampleRate = std::stof(rate);
    f.blockSize = std::stoi(size);
}

bool parseFinding(const std::string& line, Finding& f)
{
    std::istringstream in(line);
    std::string passed, seed, blocks, events, rate, size;
    if (!field(in, passed) || !field(in, seed) || !field(in, blocks) || !field(in, events) ||
        !field(in, rate) || !field(in, size) || !field(in, f.blockEvents))
        return false;
    std::getline(in, f.detail);
    f.passed = passed == "1";
    f.seed = std::stoull(seed);
    f.blocks = std::stoull(blocks);
    f.events = std::stoull(events);
    readStream(rate, size, f);
    return true;
}

// The child's lines: announcements ("R", seed, rate, block size, what; "B",
// block, its events when tracing), then its finding. The last announcement says where a child that
// died without a finding was.
bool parse(const std::string& text, Finding& f, std::string& where)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("B\t", 0) == 0)
        {
            const auto tab = line.find('\t', 2);
            f.block = std::stoll(line.substr(2, tab - 2));
            f.blockEvents = tab == std::string::npos ? "" : line.substr(tab + 1);
            continue;
        }
        if (line.rfind("R\t", 0) != 0)
            return parseFinding(line, f);
        std::istringstream in(line.substr(2));
        std::string seed, rate, size, what;
        if (!field(in, seed) || !field(in, rate) || !field(in, size))
            continue;
        std::getline(in, what);
        f.seed = std::stoull(seed);
        readStream(rate, size, f);
        where = " [" + what + "]";
    }
    return false;
}

[[noreturn]] void childMain(int out, Check check, const Subject& subject, uint64_t seed,
                            double seconds, const Narrowing& only)
{
    gParentPipe = out;
    Finding f;
    try
    {
        f = runCheck(check, subject, seed, seconds, only);
    }
    catch (const std::exception& e)
    {
        f = failure(std::string("threw ") + e.what(), seed);
    }
    writeLine(serialize(f));
    _exit(0);
}

// Reads the child's line until it closes the pipe or the deadline passes.
bool readUntil(int in, std::string& text, std::chrono::steady_clock::time_point deadline)
{
    char buffer[4096];
    while (true)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n <= 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::string signalName(int signal)
{
    const char* abbrev = sigabbrev_np(signal);
    return std::string("SIG") + (abbrev ? abbrev : std::to_string(signal).c_str()) + " (" +
           strsignal(signal) + ")";
}
} // namespace

bool tracingBlocks()
{
    return gTraceBlocks;
}

void announceBlock(int32_t block, const std::string& events)
{
    writeLine("B\t" + std::to_string(block) + '\t' + events + '\n');
}

void announce(uint64_t seed, float sampleRate, int32_t blockSize, const std::string& what)
{
    writeLine("R\t" + std::to_string(seed) + '\t' + std::to_string(sampleRate) + '\t' +
              std::to_string(blockSize) + '\t' + what + '\n');
}

namespace
{
// A child's end: what it said, whether it ended in time, its exit status.
struct ChildEnd
{
    std::string text;
    bool finished = false;
    int status = 0;
};

ChildEnd runChild(Check check, const Subject& subject, uint64_t seed, double seconds,
                  const Narrowing& only, double timeLimitSeconds, bool trace)
{
    ChildEnd end;
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("no pipe for the child process");
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        close(fds[0]);
        gTraceBlocks = trace;
        childMain(fds[1], check, subject, seed, seconds, only);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeLimitSeconds));
    end.finished = readUntil(fds[0], end.text, deadline);
    close(fds[0]);
    if (!end.finished)
        kill(pid, SIGKILL);
    waitpid(pid, &end.status, 0);
    return end;
}

// A crash in a stream: the stream alone once more, each block announced
// with its events, so that the failure names the block it crashed in and
// carries its events as any other failure does.
void traceCrash(Check check, const Subject& subject, double timeLimitSeconds, Finding& f,
                std::string& where)
{
    Narrowing stream;
    stream.sampleRate = f.sampleRate;
    stream.blockSize = f.blockSize;
    ChildEnd again;
    try
    {
        again = runChild(check, subject, f.seed, 0, stream, timeLimitSeconds, true);
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    Finding traced;
    std::string tracedWhere;
    if (parse(again.text, traced, tracedWhere) || !again.finished || !WIFSIGNALED(again.status) ||
        traced.block < 0)
        return; // it did not crash again the same way: keep what the first run said
    where = where.substr(0, where.size() - 1) + ", block " + std::to_string(traced.block) + "]";
    f.blockEvents = traced.blockEvents;
}
} // namespace

Finding runCheckInChild(Check check, const Subject& subject, uint64_t seed, double seconds,
                        const Narrowing& only, double timeLimitSeconds)
{
    ChildEnd end;
    try
    {
        end = runChild(check, subject, seed, seconds, only, timeLimitSeconds, false);
    }
    catch (const std::runtime_error& e)
    {
        return failure(e.what(), seed);
    }
    Finding f;
    f.seed = seed;
    std::string where;
    if (parse(end.text, f, where) && end.finished)
        return f;
    // What the last announcement said stays: the stream a replay runs.
    f.passed = false;
    if (!end.finished)
        f.detail = "hung: killed after " + std::to_string(timeLimitSeconds) + " s" + where;
    else if (WIFSIGNALED(end.status))
    {
        if (f.sampleRate)
            traceCrash(check, subject, timeLimitSeconds, f, where);
        f.detail = "crashed: " + signalName(WTERMSIG(end.status)) + where;
    }
    else
        f.detail = "the child process ended without a result (status " +
                   std::to_string(WEXITSTATUS(end.status)) + ")" + where;
    return f;
}

} // namespace qvhost::validate
