// The bundle as an LV2 host opens it: one plugin per exported module of the
// descriptions the bundle carries in its descriptions/ folder.
#pragma once

#include <lv2/core/lv2.h>

namespace qv::lv2
{

// What lv2_lib_descriptor returns; null when the bundle's descriptions cannot
// be read. Any non-audio thread (it locks); the descriptor lives as long as
// the library stays loaded.
const LV2_Lib_Descriptor* openBundle(const char* bundlePath);

} // namespace qv::lv2
