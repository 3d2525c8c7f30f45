/*
 * Sums busy time, budget, cycles and allocations in relaxed atomics. Peaks are stored as integer
 * parts per million so they can be raised with compare-exchange. total() divides the running sums;
 * sinceLastLook() divides the growth since its previous call and resets the window peak.
 */
#include "live_load.h"

#include <cstdio>

namespace qvhost
{

namespace
{

// Raises the peak to value unless it is already at least that high. A failed exchange reloads
// seen, and the loop retries while value still exceeds it.
void raise(std::atomic<uint64_t>& peak, uint64_t value)
{
    uint64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}

} // namespace

void LoadMeter::record(uint64_t busyNs, uint64_t budgetNs, uint64_t allocations)
{
    const auto r = std::memory_order_relaxed;
    cycles_.fetch_add(1, r);
    busyNs_.fetch_add(busyNs, r);
    budgetNs_.fetch_add(budgetNs, r);
    allocations_.fetch_add(allocations, r);
    // For example, 1.5 ms busy out of a 1.333 ms budget gives 1125000 ppm. A zero budget counts as
    // 0 rather than dividing by zero.
    const uint64_t ppm = budgetNs ? busyNs * 1000000 / budgetNs : 0;
    raise(peakPpm_, ppm);
    raise(windowPeakPpm_, ppm);
}

LoadFigures LoadMeter::total() const
{
    const auto r = std::memory_order_relaxed;
    const uint64_t budget = budgetNs_.load(r);
    return {cycles_.load(r),
            budget ? static_cast<double>(busyNs_.load(r)) / static_cast<double>(budget) : 0.0,
            static_cast<double>(peakPpm_.load(r)) / 1e6};
}

LoadFigures LoadMeter::sinceLastLook()
{
    const auto r = std::memory_order_relaxed;
    const uint64_t busy = busyNs_.load(r), budget = budgetNs_.load(r), cycles = cycles_.load(r);
    // The last values start at zero, so the first call covers everything so far.
    const uint64_t spent = budget - lastBudget_;
    LoadFigures window{cycles - lastLook_.cycles,
                       spent ? static_cast<double>(busy - lastBusy_) / static_cast<double>(spent)
                             : 0.0,
                       static_cast<double>(windowPeakPpm_.exchange(0, r)) / 1e6};
    lastLook_.cycles = cycles;
    lastBusy_ = busy;
    lastBudget_ = budget;
    return window;
}

std::string describeLoad(const LoadFigures& figures)
{
    char text[64];
    std::snprintf(text, sizeof text, "load %.1f%% (peak %.1f%%)", 100 * figures.mean,
                  100 * figures.peak);
    return text;
}

} // namespace qvhost
