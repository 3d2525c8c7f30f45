// The order in which a block runs the nodes, and the edges that close cycles.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qv::engine
{

struct GraphOrder
{
    std::vector<size_t> order; // every node once; each after the nodes feeding it
    std::vector<bool> delayed; // per edge: closes a cycle
};

// nodes are 0 .. count-1, edges (from, to). A depth-first walk in node order
// marks as delayed each edge that leads back to a node still on the walk's
// path: exactly the edges that close cycles, one per cycle found, and the
// edge the patch reached last. The rest is sorted so that each node runs
// after its inputs, ties in the patch's order.
GraphOrder orderGraph(size_t count, const std::vector<std::pair<size_t, size_t>>& edges);

} // namespace qv::engine
