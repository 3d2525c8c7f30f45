// qvhost validate against modules with one fault each (tests/probe's
// FaultyProbe pack): each fault is caught by its check, with the seed that
// repeats it, and the checks that do not concern it pass.
#include "qvhost_fixture.h"
#include "validate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace
{

using qvhost::validate::Check;
using qvhost::validate::Outcome;

qvhost::validate::Report validate(const std::string& id, uint64_t seed)
{
    qvhost::validate::Options options;
    options.ids = {id};
    options.seed = seed;
    options.timeLimitSeconds = 30;
    options.pluginDir = QV_PROBE_DIR;
    options.descriptionDir = QV_PROBE_DESCRIPTIONS;
    std::ostringstream progress;
    return qvhost::validate::run(options, progress);
}

const qvhost::validate::CheckResult& resultOf(const qvhost::validate::Report& report, Check check)
{
    return report.modules.at(0).checks.at(static_cast<size_t>(check));
}

struct FaultCase
{
    const char* id;
    Check check;
    const char* reason; // in the failure's one line
};

class FaultIsCaught : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(FaultIsCaught, ByItsCheckWithTheSeedThatRepeatsIt)
{
    const FaultCase& c = GetParam();
    const auto report = validate(c.id, 7);
    const auto& caught = resultOf(report, c.check);
    EXPECT_EQ(caught.outcome, Outcome::Fail);
    EXPECT_EQ(caught.seed, 7u);
    EXPECT_NE(caught.detail.find(c.reason), std::string::npos) << caught.detail;
    // The same seed finds the same fault at the same place.
    EXPECT_EQ(resultOf(validate(c.id, caught.seed), c.check).detail, caught.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, FaultIsCaught,
    ::testing::Values(FaultCase{"PROBEPASTEND", Check::Bounds, "wrote Out (pin 1) at sample"},
                      FaultCase{"PROBEALLOC", Check::Allocation, "allocated"},
                      FaultCase{"PROBENAN", Check::Finite, "Out gave nan"},
                      FaultCase{"PROBECRASH", Check::Bounds, "crashed: SIGILL"},
                      FaultCase{"PROBECRASH", Check::Determinism, "crashed: SIGILL"}),
    [](const auto& info)
    { return std::string(info.param.id) + "_" + qvhost::validate::checkName(info.param.check); });

TEST(Validate, ChecksThatDoNotConcernAFaultPass)
{
    const auto report = validate("PROBENAN", 7);
    for (Check check : {Check::Lifecycle, Check::Bounds, Check::Allocation, Check::Determinism})
        EXPECT_EQ(resultOf(report, check).outcome, Outcome::Pass) << checkName(check);
    EXPECT_EQ(resultOf(report, Check::Gui).outcome, Outcome::NotApplicable);
    EXPECT_EQ(report.failures(), 1);
}

// A fault the description lists as known is still found and shown, but does
// not count as a failure.
TEST(Validate, AKnownFaultIsReportedButNotCounted)
{
    const auto report = validate("PROBENANKNOWN", 7);
    const auto& known = resultOf(report, Check::Finite);
    EXPECT_EQ(known.outcome, Outcome::Known);
    EXPECT_NE(known.detail.find("Out gave nan"), std::string::npos) << known.detail;
    EXPECT_EQ(report.failures(), 0);
    EXPECT_EQ(report.knownFaults(), 1);
}

TEST(Validate, ACrashNamesTheStreamItHappenedIn)
{
    const auto report = validate("PROBECRASH", 3);
    const auto& crash = resultOf(report, Check::Allocation);
    EXPECT_NE(crash.detail.find(" Hz, "), std::string::npos) << crash.detail;
}

class ValidateCommand : public qvtest::QvhostRun
{
};

TEST_F(ValidateCommand, ExitsOneOnAFailureWithTheTableAndTheSeed)
{
    const auto r = run(std::string("--plugins ") + QV_PROBE_DIR + " --descriptions " +
                       QV_PROBE_DESCRIPTIONS + " validate PROBEPASTEND --seed 11");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("PROBEPASTEND"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL PROBEPASTEND bounds (seed 11)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[1/1] PROBEPASTEND"), std::string::npos) << r.err;
}

// The text after "prefix" up to the end of its line, or empty.
std::string lineAfter(const std::string& text, const std::string& prefix)
{
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return "";
    const auto start = at + prefix.size();
    return text.substr(start, text.find('\n', start) - start);
}

// Each failure's replay command, run as printed, finds the same fault at the
// same place with that check alone, on one stream.
TEST_F(ValidateCommand, AFailurePrintsACommandThatReplaysItAlone)
{
    for (const char* id : {"PROBEPASTEND", "PROBENAN", "PROBEALLOC", "PROBECRASH"})
    {
        SCOPED_TRACE(id);
        const auto whole = run(std::string("--plugins ") + QV_PROBE_DIR + " --descriptions " +
                               QV_PROBE_DESCRIPTIONS + " validate " + id + " --seed 11");
        const std::string failed = lineAfter(whole.out, "FAIL " + std::string(id) + " ");
        const std::string replay = lineAfter(whole.out, "  replay: qvhost ");
        ASSERT_FALSE(replay.empty()) << whole.out;
        const auto again = run(replay);
        EXPECT_EQ(again.status, 1) << again.err;
        EXPECT_EQ(lineAfter(again.out, "FAIL " + std::string(id) + " "), failed) << again.out;
        EXPECT_EQ(lineAfter(again.out, "\n" + std::string(id) + " ").find("pass"),
                  std::string::npos)
            << "no other check runs: " << again.out;
        const std::string totals = lineAfter(again.out, "1 modules, ");
        EXPECT_LT(std::stoi(totals), 1000) << "blocks, one stream's at most: " << totals;
    }
}

// --json carries the replay command and the failing block's events, as many
// as the failure's line counts.
TEST_F(ValidateCommand, TheJsonReportHoldsTheEventsOfTheFailingBlock)
{
    const auto r = run(std::string("--plugins ") + QV_PROBE_DIR + " --descriptions " +
                       QV_PROBE_DESCRIPTIONS + " validate PROBEALLOC --seed 11 --json");
    const auto doc = nlohmann::json::parse(r.out);
    const auto& failed = doc["modules"][0]["checks"]["allocation"];
    ASSERT_EQ(failed["result"], "fail") << r.out;
    const std::string detail = failed["detail"]; // "... (3 events, ...)"
    const auto counted = std::stoul(detail.substr(detail.rfind('(', detail.find(" events")) + 1));
    ASSERT_TRUE(failed["events"].is_array()) << r.out;
    EXPECT_EQ(failed["events"].size(), counted) << detail;
    for (const auto& event : failed["events"])
        EXPECT_TRUE(event.contains("time") && event.contains("event")) << event;
    EXPECT_NE(std::string(failed["replay"]).find("--check allocation --seed 11"),
              std::string::npos);
}

// A crash leaves no finding behind, so the stream runs again block by block:
// the failure names the block it crashed in, and its events hold the MIDI
// message with the byte F5 that crashes PROBECRASH.
TEST_F(ValidateCommand, ACrashNamesItsBlockAndItsEvents)
{
    const auto r =
        run(std::string("--plugins ") + QV_PROBE_DIR + " --descriptions " + QV_PROBE_DESCRIPTIONS +
            " validate PROBECRASH --check bounds --seed 7 --json");
    const auto doc = nlohmann::json::parse(r.out);
    const auto& crashed = doc["modules"][0]["checks"]["bounds"];
    ASSERT_EQ(crashed["result"], "fail") << r.out;
    EXPECT_NE(std::string(crashed["detail"]).find("crashed: SIGILL"), std::string::npos);
    EXPECT_NE(std::string(crashed["detail"]).find(", block "), std::string::npos) << r.out;
    bool crashing = false;
    for (const auto& event : crashed["events"])
        for (const auto& byte : event.value("bytes", nlohmann::json::array()))
            crashing = crashing || byte == 0xF5;
    EXPECT_TRUE(crashing) << crashed["events"];
}

TEST_F(ValidateCommand, ANarrowingThatLeavesNothingIsAUserError)
{
    EXPECT_EQ(run("validate QVMAXVAL --check loudness").status, 2);
    EXPECT_EQ(run("validate QVMAXVAL --rate 12345").status, 2);
    EXPECT_EQ(run("validate QVMAXVAL --block 65").status, 2);
}

TEST_F(ValidateCommand, PassesAndExitsZeroOnASoundModule)
{
    const auto r = run("validate QVMAXVAL --seed 5 --json");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"failures\": 0"), std::string::npos) << r.out;
}

TEST_F(ValidateCommand, NamingNoModuleIsAUserError)
{
    EXPECT_EQ(run("validate").status, 2);
    EXPECT_EQ(run("validate NOSUCHMODULE").status, 2);
}

} // namespace
