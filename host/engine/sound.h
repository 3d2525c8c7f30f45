// A sound held in memory for a node that plays it (the sampler): one
// channel at the rate the file was recorded at. The engine reads no files;
// its caller loads the sound (Services::loadSound) before the patch runs.
#pragma once

#include <vector>

namespace qv::engine
{

struct Sound
{
    double rate = 48000;        // frames per second of the recording
    std::vector<float> samples; // one channel; a file with more is mixed down
};

} // namespace qv::engine
