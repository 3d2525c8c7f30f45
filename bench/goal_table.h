// The performance goals as a table, computed from one qv_bench run written
// as JSON (--benchmark_format=json or --benchmark_out=FILE). Each row pairs
// one of our benchmark rows with its peer (or a fixed limit) and says whether
// the goal holds.
//
// Each figure is the fastest repetition of its row: on a shared machine a
// repetition can only be slowed down by other work, never sped up, so the
// fastest is the one nearest the code's own cost, for ours and the peer
// alike. Run with several repetitions.
//
// Plain functions of their arguments, no threads, no global state.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvbench
{

// Row name (as the run names it, with the block size: "SE QVCMV96/1024") to
// the fastest repetition's cost in nanoseconds per sample, or per message for
// the MIDI rows.
using FastestCosts = std::map<std::string, double>;
FastestCosts fastestCosts(const nlohmann::json& run);

struct GoalRow
{
    std::string goal;  // "1. cabinets, peer / ours >= 2.0"
    std::string ours;  // row name with block size
    std::string other; // peer row, or the limit's meaning
    std::optional<double> oursCost, otherCost;
    std::optional<double> figure; // the quantity the goal bounds
    bool met = false;
};

// Every goal row that the run's costs allow; a row whose benchmark is missing
// from the run keeps empty costs and counts as not met.
std::vector<GoalRow> goalRows(const FastestCosts& costs);

// A Markdown table of the rows.
std::string goalTableMarkdown(const std::vector<GoalRow>& rows);

} // namespace qvbench
