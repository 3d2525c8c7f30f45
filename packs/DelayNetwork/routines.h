// The table of network routines, one per combination of settings.
#pragma once

#include "se/boundary.h"

namespace delay_network
{

inline constexpr int kModelCount = 10;

// Line reading of a routine: 0 integer delays, 1 block-rate fractional,
// 2 per-sample fractional.
inline constexpr int kReadWhole = 0;
inline constexpr int kReadBlockFraction = 1;
inline constexpr int kReadSampleFraction = 2;

// The routine for one combination; reading 0..2 and model 0..kModelCount-1.
const se::ProcessRoutine& networkRoutine(bool combined, int reading, bool damped, int model);

} // namespace delay_network
