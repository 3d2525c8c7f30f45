// Flush-to-zero and denormals-are-zero for the duration of a scope; the
// previous mode comes back when it ends. A routine whose state decays towards
// zero (a filter's memory) or that multiplies tiny inputs (a long FIR) runs
// under it, since denormal numbers cost some processors many times the work.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define QV_HAVE_MXCSR 1
#endif

namespace mp
{

class FlushDenormals
{
public:
#if defined(QV_HAVE_MXCSR)
    // Writing the control register costs far more than reading it (the
    // processor orders it against the floating-point work around it), so a
    // host that already runs with both flags set pays for one read only.
    FlushDenormals() : saved_(_mm_getcsr())
    {
        if ((saved_ & kBothModes) != kBothModes)
            _mm_setcsr(saved_ | kBothModes);
    }
    ~FlushDenormals()
    {
        if ((saved_ & kBothModes) != kBothModes)
            _mm_setcsr(saved_);
    }
#else
    FlushDenormals() = default;
#endif
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
#if defined(QV_HAVE_MXCSR)
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    static constexpr unsigned kBothModes = kFlushToZero | kDenormalsAreZero;
    unsigned saved_;
#endif
};

} // namespace mp
