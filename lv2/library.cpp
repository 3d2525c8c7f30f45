// The wrapper library's one export.
#include "bundle_entry.h"

// The host's entry point. The features are ignored, and the bundle path alone selects the catalog.
extern "C" LV2_SYMBOL_EXPORT const LV2_Lib_Descriptor* lv2_lib_descriptor(const char* bundle_path,
                                                                          const LV2_Feature* const*)
{
    return qv::lv2::openBundle(bundle_path);
}
