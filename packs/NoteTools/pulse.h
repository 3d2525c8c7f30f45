// The 10-sample pulse of the pulse modules: started by an event, written by
// the module's routine.
#pragma once

#include <cstdint>

namespace note_tools
{

class PulseCounter
{
public:
    static constexpr int32_t kSamples = 10;

    // (Re)starts the pulse at the current block position.
    void start() { remaining_ = kSamples; }

    // 1.0 while the pulse lasts, else 0.0, for samples [startIndex, startIndex + frameCount).
    void write(float* out, int32_t startIndex, int32_t frameCount)
    {
        for (int32_t i = startIndex; i < startIndex + frameCount; ++i)
        {
            if (remaining_ > 0)
            {
                out[i] = 1.0f;
                --remaining_;
            }
            else
            {
                out[i] = 0.0f;
            }
        }
    }

private:
    int32_t remaining_ = 0;
};

} // namespace note_tools
