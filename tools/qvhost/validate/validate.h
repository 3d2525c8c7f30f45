// qvhost validate: drives every module of the packs through its life cycle,
// block sizes, sample rates and random event streams, each check in a child
// process of its own, and reports per module and check. Linux only (fork).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qvhost::validate
{

// The checks, in the order they run and appear in the table.
enum class Check
{
    Lifecycle,   // create, open, process, destroy; several instances; references
    Bounds,      // nothing written outside the part of a buffer a call covered
    Allocation,  // no heap allocation while processing
    Finite,      // finite output for finite input
    Sleep,       // a module that asked to sleep holds constant outputs
    Determinism, // two instances fed the same events give bit-identical output
    Timing,      // denormal input costs no more than a few times normal input
    Gui,         // the GUI side takes values of every kind and is released cleanly
};
constexpr int kCheckCount = 8;
const char* checkName(Check check);
std::optional<Check> checkNamed(const std::string& name);

// The blockSize of Narrowing that stands for the streams of random-sized
// blocks.
constexpr int32_t kRandomBlocks = 0;

// A run cut down to part of the whole, to replay one failure in a moment:
// some checks, and of the streams only those at one rate and block size.
// The streams that remain get the seeds they get in a whole run.
struct Narrowing
{
    std::vector<Check> checks; // empty: every check
    std::optional<float> sampleRate;
    std::optional<int32_t> blockSize; // kRandomBlocks: the random-sized ones

    bool admits(Check check) const;
    bool admits(float rate, int32_t size, bool randomFrames) const;
};

struct Options
{
    std::vector<std::string> ids; // empty with all: every described module
    bool all = false;
    uint64_t seed = 0;
    // Wall-clock time each stream check keeps starting new rounds of random
    // events; round 0 (every block size at every rate) always runs whole.
    double seconds = 0.0;
    // A check's child process is killed after this long (plus twice
    // seconds): a hang.
    double timeLimitSeconds = 60.0;
    Narrowing only;
    std::string pluginDir;
    std::string descriptionDir;
    // How a replay command starts: the program and the options that found
    // the packs and descriptions, word by word.
    std::vector<std::string> command = {"qvhost"};
};

enum class Outcome
{
    Pass,
    Fail,
    NotApplicable, // e.g. DSP checks of a module that has only a GUI side
    Exempt,        // by design, as the module's description says (detail: why)
    Known,         // failed, as the description's list of known faults says
    NotRun,        // left out of a narrowed run
};

struct CheckResult
{
    Check check;
    Outcome outcome = Outcome::NotApplicable;
    // Fail: one line saying what went wrong. Pass: an exemption or limit
    // that applied, else empty.
    std::string detail;
    // The seed that reproduces a failure (qvhost validate ID --seed N).
    uint64_t seed = 0;
    // Fail or known: the command that runs this check alone on the stream
    // that failed, and the events of the block that failed (a JSON array;
    // empty when the check runs no stream or the child died before saying).
    std::string replay;
    std::string events;
};

struct ModuleReport
{
    std::string pack;
    std::string id;
    std::vector<CheckResult> checks; // one per Check, in order
};

struct Report
{
    uint64_t seed = 0;
    double seconds = 0;
    std::vector<ModuleReport> modules;
    // Totals over every check that ran, for the run's figures.
    uint64_t blocks = 0;
    uint64_t events = 0;
    double elapsedSeconds = 0;

    int failures() const; // known faults not counted
    int knownFaults() const;
};

// Runs every check on the modules the options name, writing one progress
// line per module to progress. Throws qv::Error for an unknown identifier or
// a pack that does not load. Runs on the calling thread; forks one child per
// module and check.
Report run(const Options& options, std::ostream& progress);

// The table (module x check) with one line per failure below it.
void printTable(const Report& report, std::ostream& out);
// The same as one JSON document.
void printJson(const Report& report, std::ostream& out);

} // namespace qvhost::validate
