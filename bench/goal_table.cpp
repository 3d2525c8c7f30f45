/*
 * Reduces a Google Benchmark JSON run to the fastest cost of each row, judges those costs against
 * five numbered goals, and prints the verdicts as a Markdown table. fastestCosts keeps the lowest
 * per-message or per-sample cost in nanoseconds for each row name. goalRows passes that map to one
 * builder per goal. Each builder looks up rows by their full registered names, block suffix
 * included, derives a figure (a ratio, a share, a cost or a difference) and judges it against a
 * limit. A row whose benchmark is absent from the run gets no figure and is reported as missed.
 */
#include "goal_table.h"

#include <algorithm>
#include <cstdio>

namespace qvbench
{

namespace
{

// Block sizes every compared benchmark is registered with. Names get "/64" or "/1024" appended so
// that lookups match the run's row names.
constexpr int32_t kBlocks[] = {64, 1024};

// The trailing space joins with the case text below to rebuild full names such as "QVFILTERBIQUAD
// lowpass 1 section static".
const std::string kBiquad = "QVFILTERBIQUAD ";
const std::string kLowpassPerBlock = "peer lowpass_iir (swh 1891) 1 stage frequency per block";
const std::string kParametricFrequency = "peer singlePara (swh 1203) frequency per block";
const std::string kParametricGain = "peer singlePara (swh 1203) gain per block";
const std::string kGverb = "peer gverb (swh 1216), 2 s";
const std::string kFrame = "BM_FrameCost/64";
// The frame's benchmark runs four event groups in a 64-sample block.
constexpr double kFrameGroupsPer64 = 4.0;

// The row's cost in nanoseconds, when the run has the row.
std::optional<double> cost(const FastestCosts& costs, const std::string& name)
{
    const auto found = costs.find(name);
    return found == costs.end() ? std::nullopt : std::optional<double>(found->second);
}

// A row not yet judged.
GoalRow rowOf(const std::string& goal, const std::string& ours, const std::string& other,
              std::optional<double> oursCost, std::optional<double> otherCost)
{
    return {goal, ours, other, oursCost, otherCost, std::nullopt, false};
}

// A row with its figure, judged against a limit: met when the figure is at
// least (atLeast) or at most the limit. No figure, not met.
GoalRow judged(GoalRow row, std::optional<double> figure, double limit, bool atLeast)
{
    row.figure = figure;
    // A NaN figure fails both comparisons, so it counts as not met.
    row.met = figure && (atLeast ? *figure >= limit : *figure <= limit);
    return row;
}

// f(a, b) when the run has both costs and a, the one a ratio divides by, is
// above zero.
template <class F>
std::optional<double> fromBoth(const std::optional<double>& a, const std::optional<double>& b, F f)
{
    // The negated comparison rejects NaN as well as zero and negatives, so a divisor of 0 ns gives
    // no figure instead of infinity.
    if (!a || !b || !(*a > 0))
        return std::nullopt;
    return f(*a, *b);
}

// Our row against its peer: met when peer / ours is at least least.
GoalRow ratioRow(const FastestCosts& costs, const std::string& goal, const std::string& ours,
                 const std::string& peer, double least)
{
    // The figure is peer cost over ours: a peer at 6 ns and ours at 2 ns give 3.0, which meets a
    // limit of 2.0.
    const GoalRow row = rowOf(goal, ours, peer, cost(costs, ours), cost(costs, peer));
    return judged(row,
                  fromBoth(row.oursCost, row.otherCost, [](double o, double p) { return p / o; }),
                  least, true);
}

void addCabinets(const FastestCosts& costs, std::vector<GoalRow>& rows)
{
    // Each model is paired with the rate of its CabinetIII peer. The two QVCFB models are also
    // judged against CabinetIII, not CabinetIV.
    const std::pair<const char*, const char*> models[] = {
        {"SE QVCMV44", "44100"}, {"SE QVCMV48", "48000"}, {"SE QVCMV88", "88200"},
        {"SE QVCMV96", "96000"}, {"SE QVCFB44", "44100"}, {"SE QVCFB96", "96000"}};
    for (const auto& [model, rate] : models)
        for (int32_t n : kBlocks)
        {
            const std::string block = "/" + std::to_string(n);
            rows.push_back(ratioRow(
                costs, "1. cabinets, peer / ours >= 2.0", model + block,
                std::string("peer CabinetIII (caps 2601) at ") + rate + " Hz" + block, 2.0));
        }
}

void addBiquads(const FastestCosts& costs, std::vector<GoalRow>& rows)
{
    // Each streaming case is paired with a per-block peer. Types without gain face the one-stage
    // lowpass_iir. Peaking and shelves face singlePara: the gain peer when only gain streams, the
    // frequency peer otherwise.
    const std::pair<const char*, const std::string*> streaming[] = {
        {"lowpass 1 section streaming frequency", &kLowpassPerBlock},
        {"lowpass 1 section streaming Q", &kLowpassPerBlock},
        {"highpass 1 section streaming frequency", &kLowpassPerBlock},
        {"bandpass 1 section streaming frequency", &kLowpassPerBlock},
        {"notch 1 section streaming frequency", &kLowpassPerBlock},
        {"peaking 1 section streaming frequency", &kParametricFrequency},
        {"peaking 1 section streaming gain", &kParametricGain},
        {"peaking 1 section streaming frequency, Q and gain", &kParametricFrequency},
        {"low shelf 1 section streaming frequency", &kParametricFrequency},
        {"low shelf 1 section streaming gain", &kParametricGain},
        {"low shelf 1 section streaming frequency and gain", &kParametricFrequency},
        {"high shelf 1 section streaming gain", &kParametricGain},
        {"high shelf 1 section streaming frequency and gain", &kParametricFrequency}};
    const std::pair<const char*, const char*> still[] = {
        {"lowpass 1 section static", "peer lowpass_iir (swh 1891) 1 stage static"},
        {"lowpass 4 sections static", "peer lowpass_iir (swh 1891) 4 stages static"},
        {"peaking 1 section static", "peer singlePara (swh 1203) static"}};
    for (int32_t n : kBlocks)
    {
        const std::string block = "/" + std::to_string(n);
        for (const auto& [ours, peer] : streaming)
            rows.push_back(ratioRow(costs, "2. biquad streaming, peer / ours >= 1.0",
                                    kBiquad + ours + block, *peer + block, 1.0));
        // Still cases use the same 1.0 limit, so the peer must be no faster than ours.
        for (const auto& [ours, peer] : still)
            rows.push_back(ratioRow(costs, "2. biquad static keeps its lead",
                                    kBiquad + ours + block, peer + block, 1.0));
    }
}

void addStateVariable(const FastestCosts& costs, std::vector<GoalRow>& rows)
{
    for (int32_t n : kBlocks)
    {
        const std::string ours = "QVFILTERSTATEVAR lowpass 12dB static/" + std::to_string(n);
        const GoalRow row = rowOf(
            "3. state-variable filter <= 4.0 ns/sample", ours, "the recursion alone",
            cost(costs, ours), cost(costs, "BM_StateVariableRecursionAlone/" + std::to_string(n)));
        // The recursion-alone cost is shown beside the row but takes no part in the verdict. The
        // figure is the module's own cost, met at 4.0 ns per sample or less.
        rows.push_back(judged(row, row.oursCost, 4.0, false));
    }
}

void addDelayNetwork(const FastestCosts& costs, std::vector<GoalRow>& rows)
{
    for (const char* ours :
         {"DelayNetwork combined, Sample, undamped", "DelayNetwork combined, Sample, damped"})
        for (int32_t n : kBlocks)
        {
            const std::string block = "/" + std::to_string(n);
            const GoalRow row =
                rowOf("4. delay network, ours / gverb <= 0.2", ours + block, kGverb + block,
                      cost(costs, ours + block), cost(costs, kGverb + block));
            // gverb goes first so that fromBoth guards the divisor. For example, ours at 3 ns over
            // gverb at 20 ns gives 0.15, which is met under 0.2.
            const auto share =
                fromBoth(row.otherCost, row.oursCost, [](double g, double o) { return o / g; });
            rows.push_back(judged(row, share, 0.2, false));
        }
}

// The frame per event group, and each MIDI module's cost per message above it.
void addMessagePath(const FastestCosts& costs, std::vector<GoalRow>& rows)
{
    const auto frameSample = cost(costs, kFrame);
    // Per-sample cost times 64 gives the block, divided over four groups: 1.0 ns per sample gives
    // 64 ns per block and 16 ns per group, which is met under 20.
    const std::optional<double> group =
        frameSample ? std::optional<double>(*frameSample * 64 / kFrameGroupsPer64) : std::nullopt;
    rows.push_back(judged(rowOf("5. frame <= 20 ns per event group", kFrame + " (per group)", "",
                                group, std::nullopt),
                          group, 20.0, false));
    // Any cost whose name holds " per message" gets a row whose figure is the message cost minus
    // the group cost; 25 ns against 16 ns gives 9, which is met under 10. Without a frame row,
    // none of these rows has a figure.
    for (const auto& [name, perMessage] : costs)
        if (name.find(" per message") != std::string::npos)
            rows.push_back(judged(rowOf("5. MIDI module <= frame + 10 ns per message", name,
                                        "frame per group", perMessage, group),
                                  fromBoth(std::optional<double>(perMessage), group,
                                           [](double m, double g) { return m - g; }),
                                  10.0, false));
}

std::string format(const std::optional<double>& value)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *value);
    return text;
}

} // namespace

FastestCosts fastestCosts(const nlohmann::json& run)
{
    FastestCosts costs;
    for (const auto& entry : run.at("benchmarks"))
    {
        // Skips aggregate entries, where an entry with no run_type counts as an iteration, and
        // entries with neither counter. per_message wins when both are present.
        if (entry.value("run_type", "iteration") != "iteration")
            continue;
        const char* counter = entry.contains("per_message") ? "per_message" : "per_sample";
        if (!entry.contains(counter))
            continue;
        // The counter is multiplied by 1e9, turning seconds per unit into the nanoseconds the
        // goals use.
        const double ns = entry.at(counter).get<double>() * 1e9;
        // Keyed by run_name when present, so repetitions share one key; otherwise keyed by name.
        const std::string name = entry.value("run_name", entry.at("name").get<std::string>());
        // On a repeated key the smaller cost stays, so repetitions of 2.1 and 1.9 ns keep 1.9.
        const auto [slot, fresh] = costs.emplace(name, ns);
        if (!fresh)
            slot->second = std::min(slot->second, ns);
    }
    return costs;
}

std::vector<GoalRow> goalRows(const FastestCosts& costs)
{
    std::vector<GoalRow> rows;
    addCabinets(costs, rows);
    addBiquads(costs, rows);
    addStateVariable(costs, rows);
    addDelayNetwork(costs, rows);
    addMessagePath(costs, rows);
    return rows;
}

// The table has seven columns, and the unnamed last one holds met or a bold missed. Absent costs
// and figures print as "-" with two decimals otherwise.
std::string goalTableMarkdown(const std::vector<GoalRow>& rows)
{
    std::string table = "| goal | ours | ns | against | ns | figure | |\n"
                        "|---|---|---:|---|---:|---:|---|\n";
    for (const auto& row : rows)
        table += "| " + row.goal + " | " + row.ours + " | " + format(row.oursCost) + " | " +
                 row.other + " | " + format(row.otherCost) + " | " + format(row.figure) + " | " +
                 (row.met ? "met" : "**missed**") + " |\n";
    return table;
}

} // namespace qvbench
