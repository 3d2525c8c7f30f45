// What the fuzz targets share: a failed property stops the run loudly.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvfuzz
{

// Aborts (a crash to libFuzzer) when a property of the code under test fails.
inline void require(bool holds, const char* property, const std::string& input = "")
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s; input \"%s\"\n", property, input.c_str());
    std::abort();
}

} // namespace qvfuzz
