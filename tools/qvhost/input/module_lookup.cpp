/*
 * Resolves a module identifier the user typed against the loaded pack descriptions, and builds the
 * error text when it is unknown. findModuleOrSuggest tries qv::findModule first, and only on a
 * miss scans every module of every pack with a case-insensitive edit distance to offer the closest
 * name. loadModuleDescriptions prefixes loader errors so they read as faults of the descriptions
 * rather than of the input.
 */
#include "module_lookup.h"

#include "error.h"

#include <algorithm>
#include <cctype>

namespace qvhost
{

namespace
{

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Edits (insert, delete, replace) between two names, ignoring case.
size_t distance(const std::string& a, const std::string& b)
{
    // A one-row Levenshtein table: row[j] holds the distance from the first i letters of x to the
    // first j of y, and diagonal keeps the previous row's row[j-1] before it is overwritten. For
    // "lfo" and "LF0", after uppercasing only the last letter differs, giving 1.
    const std::string x = upper(a), y = upper(b);
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i)
    {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j)
        {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// The nearest name within two edits; the cabinets are also tried with their
// "SE " prefix, which people leave out.
std::string nearestModule(const std::vector<qv::PackDescription>& packs, const std::string& id)
{
    std::string best;
    // Starting at 3 keeps only matches of 0, 1 or 2 edits; the strict less-than keeps the first
    // module found among equal distances.
    size_t bestDistance = 3;
    for (const auto& pack : packs)
        for (const auto& module : pack.modules)
        {
            const size_t d = std::min(distance(module.id, id), distance(module.id, "SE " + id));
            if (d < bestDistance)
                best = module.id, bestDistance = d;
        }
    return best;
}
} // namespace

qv::FoundModule findModuleOrSuggest(const std::vector<qv::PackDescription>& packs,
                                    const std::string& id)
{
    if (const auto found = qv::findModule(packs, id))
        return *found;
    // An empty hint means nothing came within two edits, so the message points to the module list
    // instead.
    const std::string hint = nearestModule(packs, id);
    throw qv::Error(
        "unknown module \"" + id + "\"" +
        (hint.empty() ? " (qvhost list shows every module)" : "; did you mean " + hint + "?"));
}

std::vector<qv::PackDescription> loadModuleDescriptions(const std::string& descriptionDir)
{
    try
    {
        return qv::loadDescriptions(descriptionDir);
    }
    catch (const qv::Error& e)
    {
        throw qv::Error(std::string("module descriptions: ") + e.what());
    }
}

} // namespace qvhost
