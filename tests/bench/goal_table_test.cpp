// The goal table from a run's JSON: the fastest repetition stands for each
// row, ratios and limits decide met or missed, and a row missing from the run
// counts as missed.
#include "goal_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// Builds one iteration entry in the shape the goal table reads: name, run_name, run_type and one
// counter in seconds.
nlohmann::json repetition(const std::string& name, const char* counter, double seconds)
{
    return {{"name", name}, {"run_name", name}, {"run_type", "iteration"}, {counter, seconds}};
}

// Returns null when no row has that name, which lets ASSERT_NE report a missing row.
const qvbench::GoalRow* find(const std::vector<qvbench::GoalRow>& rows, const std::string& ours)
{
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.ours == ours; });
    return it == rows.end() ? nullptr : &*it;
}

// The expected figures follow from the fastest repetitions. 25/12 and 25/13 are the peer's time
// over ours, and 0.2 is 8/40. 18 is 1.125 ns times 16, and the per-message 11 and 9 equal 29 - 18
// and 27 - 18. 4.2 is nanoseconds per sample.
TEST(GoalTable, FastestRepetitionAgainstPeerAndLimits)
{
    nlohmann::json run = {{"benchmarks", nlohmann::json::array()}};
    auto& b = run["benchmarks"];
    b.push_back(repetition("SE QVCMV96/64", "per_sample", 15e-9));
    b.push_back(repetition("SE QVCMV96/64", "per_sample", 12e-9)); // the fastest stands
    b.push_back({{"name", "SE QVCMV96/64_mean"},
                 {"run_name", "SE QVCMV96/64"},
                 {"run_type", "aggregate"},
                 {"per_sample", 1e-9}}); // aggregates ignored
    b.push_back(repetition("peer CabinetIII (caps 2601) at 96000 Hz/64", "per_sample", 25e-9));
    b.push_back(repetition("peer CabinetIII (caps 2601) at 96000 Hz/1024", "per_sample", 25e-9));
    b.push_back(repetition("SE QVCMV96/1024", "per_sample", 13e-9));
    b.push_back(repetition("QVFILTERSTATEVAR lowpass 12dB static/64", "per_sample", 4.2e-9));
    b.push_back(repetition("DelayNetwork combined, Sample, damped/64", "per_sample", 8e-9));
    b.push_back(repetition("peer gverb (swh 1216), 2 s/64", "per_sample", 40e-9));
    b.push_back(repetition("BM_FrameCost/64", "per_sample", 1.125e-9)); // 18 ns per group
    b.push_back(repetition("QVMIDITOCV per message/16", "per_message", 29e-9));
    b.push_back(repetition("QVMIDIKEYS per message/16", "per_message", 27e-9));

    // An aggregate entry at 1 ns would win if it were counted, so the met result for the first row
    // shows it is ignored.
    const auto rows = qvbench::goalRows(qvbench::fastestCosts(run));
    const struct
    {
        const char* ours;
        double figure;
        bool met;
    } expected[] = {
        {"SE QVCMV96/64", 25.0 / 12.0, true},
        {"SE QVCMV96/1024", 25.0 / 13.0, false},
        {"QVFILTERSTATEVAR lowpass 12dB static/64", 4.2, false},
        {"DelayNetwork combined, Sample, damped/64", 0.2, true},
        {"BM_FrameCost/64 (per group)", 18.0, true},
        {"QVMIDITOCV per message/16", 11.0, false},
        {"QVMIDIKEYS per message/16", 9.0, true},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.ours);
        const auto* row = find(rows, e.ours);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->figure.has_value());
        EXPECT_NEAR(*row->figure, e.figure, 1e-9);
        EXPECT_EQ(row->met, e.met);
    }
    // Not in the run: listed, without figures, and not met.
    const auto* missing = find(rows, "SE QVCFB44/64");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->figure.has_value());
    EXPECT_FALSE(missing->met);
    // A missed row shows up in the Markdown as a bold missed cell.
    EXPECT_NE(qvbench::goalTableMarkdown(rows).find("| **missed** |"), std::string::npos);
}

} // namespace
