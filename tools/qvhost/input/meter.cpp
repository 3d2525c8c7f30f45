#include "meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvhost
{

void Meter::take(const float* samples, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const float magnitude = std::fabs(samples[i]);
        if (!(magnitude <= 1.0f)) // beyond full scale, or not a number
            ++clips;
        if (std::isfinite(magnitude))
            peak = std::max(peak, magnitude);
    }
}

void SharedMeter::add(const Meter& block)
{
    // The main thread may reset the peak between the load and the store;
    // then one block's peak shows a redraw late, which no one can see.
    if (block.peak > peak.load(std::memory_order_relaxed))
        peak.store(block.peak, std::memory_order_relaxed);
    if (block.peak > highest.load(std::memory_order_relaxed))
        highest.store(block.peak, std::memory_order_relaxed);
    if (block.clips > 0)
        clips.fetch_add(block.clips, std::memory_order_relaxed);
}

Meter SharedMeter::look()
{
    return {peak.exchange(0, std::memory_order_relaxed), clips.load(std::memory_order_relaxed)};
}

Meter SharedMeter::total() const
{
    return {highest.load(std::memory_order_relaxed), clips.load(std::memory_order_relaxed)};
}

std::string dbfsText(float peak)
{
    if (!(peak > 0))
        return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

std::string meterText(const std::string& name, const Meter& meter)
{
    return name + " " + dbfsText(meter.peak) + ", " + std::to_string(meter.clips) + " clipped";
}

} // namespace qvhost
