// How busy the audio callback is: the time it spends against the time a
// cycle lasts, as a mean and a peak, plus the allocations it made. The audio
// thread records; the main thread reads (relaxed atomics: figures for
// people, not for synchronisation).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qvhost
{

struct LoadFigures
{
    uint64_t cycles = 0;
    double mean = 0; // busy time / available time, 1.0 = the whole budget
    double peak = 0;
};

class LoadMeter
{
public:
    // Audio thread, once per cycle: the callback took busyNs of budgetNs.
    void record(uint64_t busyNs, uint64_t budgetNs, uint64_t allocations);

    // Main thread: everything since the start.
    LoadFigures total() const;
    // Main thread: since the last call (for a status line); the first call
    // covers everything so far.
    LoadFigures sinceLastLook();
    uint64_t allocations() const { return allocations_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> cycles_{0}, busyNs_{0}, budgetNs_{0}, allocations_{0};
    std::atomic<uint64_t> peakPpm_{0}, windowPeakPpm_{0}; // parts per million
    LoadFigures lastLook_{};
    uint64_t lastBusy_ = 0, lastBudget_ = 0;
};

// "load 3.1% (peak 7.9%)"
std::string describeLoad(const LoadFigures& figures);

} // namespace qvhost
