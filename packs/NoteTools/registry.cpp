// The pack's registration rows, in the pack's fixed order. Modules that are
// not built yet get their rows in their places when they arrive.
#include "modules.h"

namespace
{
using namespace note_tools;

#define NOTE_TOOLS_ROW(ClassName)                                                                  \
    const int MP_CONCAT(row_, ClassName) =                                                         \
        ::mp::MpFactory::instance().registerDspClass(u## #ClassName, &create##ClassName)

NOTE_TOOLS_ROW(QVMIDITOCV);
NOTE_TOOLS_ROW(QVMIDIVALTOVOLT);
NOTE_TOOLS_ROW(QVMIDITOPULSE);
NOTE_TOOLS_ROW(QVMIDIKEYMLTTRG6);
NOTE_TOOLS_ROW(QVMIDIARPEGGIATOR);

} // namespace
