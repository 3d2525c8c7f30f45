/*
 * Computes the order in which a block runs the nodes of a graph that may contain cycles.
 * orderGraph first walks depth-first from each still unseen node, in index order, and marks as
 * delayed every edge that reaches a node still on the walk's current path. sortForward then sorts
 * the graph without those edges, which is acyclic, so every node gets a place. Among the nodes
 * ready at any step, the lowest index runs first.
 */
#include "graph_order.h"

#include <functional>
#include <queue>

namespace qv::engine
{

namespace
{

// OnPath means the node is on the recursion's current path. An edge into such a node closes a
// cycle, while an edge into a Done node does not.
enum class Mark
{
    Unseen,
    OnPath,
    Done,
};

// Per node: (edge index, target) of its outgoing edges, in patch order.
using Adjacency = std::vector<std::vector<std::pair<size_t, size_t>>>;

// Recurses once per newly reached node. Edges into Done nodes, such as cross edges between
// branches, are left undelayed.
void markBackEdges(size_t node, const Adjacency& out, std::vector<Mark>& marks,
                   std::vector<bool>& delayed)
{
    marks[node] = Mark::OnPath;
    for (const auto& [edge, target] : out[node])
    {
        if (marks[target] == Mark::OnPath)
            delayed[edge] = true;
        else if (marks[target] == Mark::Unseen)
            markBackEdges(target, out, marks, delayed);
    }
    marks[node] = Mark::Done;
}

// Kahn's algorithm over the non-delayed edges. waitingFor counts each node's undelayed incoming
// edges, and a node becomes ready when that count reaches zero.
std::vector<size_t> sortForward(size_t count, const std::vector<std::pair<size_t, size_t>>& edges,
                                const std::vector<bool>& delayed)
{
    std::vector<size_t> waitingFor(count, 0);
    Adjacency out(count);
    for (size_t e = 0; e < edges.size(); ++e)
    {
        if (delayed[e])
            continue;
        out[edges[e].first].push_back({e, edges[e].second});
        ++waitingFor[edges[e].second];
    }
    // A min-heap, so ties go by patch order. If nodes 3 and 1 are ready together, 1 runs first.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    for (size_t n = 0; n < count; ++n)
        if (waitingFor[n] == 0)
            ready.push(n);
    std::vector<size_t> order;
    while (!ready.empty())
    {
        const size_t n = ready.top();
        ready.pop();
        order.push_back(n);
        for (const auto& [edge, target] : out[n])
            if (--waitingFor[target] == 0)
                ready.push(target);
    }
    return order;
}

} // namespace

GraphOrder orderGraph(size_t count, const std::vector<std::pair<size_t, size_t>>& edges)
{
    Adjacency out(count);
    for (size_t e = 0; e < edges.size(); ++e)
        out[edges[e].first].push_back({e, edges[e].second});
    GraphOrder result;
    result.delayed.assign(edges.size(), false);
    std::vector<Mark> marks(count, Mark::Unseen);
    for (size_t n = 0; n < count; ++n)
        if (marks[n] == Mark::Unseen)
            markBackEdges(n, out, marks, result.delayed);
    result.order = sortForward(count, edges, result.delayed);
    return result;
}

} // namespace qv::engine
