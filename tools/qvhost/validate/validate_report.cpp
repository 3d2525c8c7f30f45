// The validation report: a table for people, JSON for programs.
#include "validate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace qvhost::validate
{

namespace
{
const char* cell(const CheckResult& r)
{
    // A pass with a detail shows as pass*, and printNotes prints that detail as a note; not run
    // leaves the cell blank.
    switch (r.outcome)
    {
    case Outcome::Pass:
        return r.detail.empty() ? "pass" : "pass*";
    case Outcome::Fail:
        return "FAIL";
    case Outcome::NotApplicable:
        return "-";
    case Outcome::Exempt:
        return "exempt";
    case Outcome::Known:
        return "known";
    case Outcome::NotRun:
        return "";
    }
    // Only for values outside the enum's members.
    return "?";
}

const char* outcomeName(Outcome outcome)
{
    constexpr const char* names[] = {"pass", "fail", "n/a", "exempt", "known", "not run"};
    // Indexed by Outcome's value, so the names must keep that enum's member order.
    return names[static_cast<int>(outcome)];
}

void printNotes(const Report& report, std::ostream& out)
{
    // Failures and known faults print with their seed and replay command, exemptions with their
    // reason, passes with a detail as notes; other outcomes print nothing.
    for (const auto& m : report.modules)
        for (const auto& c : m.checks)
            if (c.outcome == Outcome::Fail || c.outcome == Outcome::Known)
                out << (c.outcome == Outcome::Fail ? "FAIL " : "KNOWN ") << m.id << " "
                    << checkName(c.check) << " (seed " << c.seed << "): " << c.detail
                    << "\n  replay: " << c.replay << "\n";
            else if (c.outcome == Outcome::Exempt)
                out << "exempt " << m.id << " " << checkName(c.check) << ": " << c.detail << "\n";
            else if (c.outcome == Outcome::Pass && !c.detail.empty())
                out << "note " << m.id << " " << checkName(c.check) << ": " << c.detail << "\n";
}
} // namespace

void printTable(const Report& report, std::ostream& out)
{
    // The module column is at least as wide as the word module, plus two spaces; check columns are
    // 12 characters wide, and std::left stays set on out.
    size_t width = 6;
    for (const auto& m : report.modules)
        width = std::max(width, m.id.size());
    out << std::left << std::setw(static_cast<int>(width) + 2) << "module";
    // Headers go by Check value, rows by m.checks, which validateModule builds in kChecks order;
    // they line up while kChecks keeps the enum's order.
    for (int c = 0; c < kCheckCount; ++c)
        out << std::setw(12) << checkName(static_cast<Check>(c));
    out << "\n";
    for (const auto& m : report.modules)
    {
        out << std::setw(static_cast<int>(width) + 2) << m.id;
        for (const auto& c : m.checks)
            out << std::setw(12) << cell(c);
        out << "\n";
    }
    printNotes(report, out);
    // std::fixed and precision 1 stay set on out after this.
    out << report.modules.size() << " modules, " << report.blocks << " blocks, " << report.events
        << " events in " << std::fixed << std::setprecision(1) << report.elapsedSeconds
        << " s (seed " << report.seed << "): " << report.failures() << " failed, "
        << report.knownFaults() << " known faults\n";
}

void printJson(const Report& report, std::ostream& out)
{
    nlohmann::json modules = nlohmann::json::array();
    for (const auto& m : report.modules)
    {
        nlohmann::json checks = nlohmann::json::object();
        for (const auto& c : m.checks)
        {
            nlohmann::json j = {{"result", outcomeName(c.outcome)}};
            if (!c.detail.empty())
                j["detail"] = c.detail;
            // Seed, replay and events go out only for failures and known faults.
            if (c.outcome == Outcome::Fail || c.outcome == Outcome::Known)
            {
                j["seed"] = c.seed;
                j["replay"] = c.replay;
                if (!c.events.empty())
                    j["events"] = nlohmann::json::parse(c.events);
            }
            // The checks object is keyed by check name, so its key order is nlohmann's, not
            // kChecks'.
            checks[checkName(c.check)] = j;
        }
        modules.push_back({{"pack", m.pack}, {"id", m.id}, {"checks", checks}});
    }
    const nlohmann::json doc = {{"seed", report.seed},
                                {"seconds", report.seconds},
                                {"blocks", report.blocks},
                                {"events", report.events},
                                {"elapsed", report.elapsedSeconds},
                                {"failures", report.failures()},
                                {"known", report.knownFaults()},
                                {"modules", modules}};
    // Indented by two spaces.
    out << doc.dump(2) << "\n";
}

} // namespace qvhost::validate
