// The patch reader and planner on any text, against the project's module
// descriptions (planning loads no library): either a qv::Error, or a plan
// whose run order holds every node once and whose timed values lie at or
// after the start, in time order.
#include "fuzz_check.h"
#include "patch_json.h"
#include "plan.h"

#include <algorithm>

namespace
{
void checkPlan(const qv::engine::Plan& plan)
{
    auto order = plan.order;
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i)
        qvfuzz::require(order[i] == i, "every node once in the run order");
    qvfuzz::require(order.size() == plan.nodes.size(), "every node in the run order");
    for (const auto& node : plan.nodes)
    {
        int64_t last = 0;
        for (const auto& timed : node.timedValues)
        {
            qvfuzz::require(timed.time >= last, "timed values at or after 0, in order",
                            node.entry.name);
            last = timed.time;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    try
    {
        checkPlan(qv::engine::makePlan(qv::engine::parsePatch({bytes, bytes + size}, "fuzz.json"),
                                       packs));
    }
    catch (const qv::Error&)
    {
    }
    return 0;
}
