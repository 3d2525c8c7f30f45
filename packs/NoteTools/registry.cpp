// The pack's registration rows, in the pack's fixed order. Two modules also
// register a GUI class under their identifier.
#include "modules.h"

namespace
{
using namespace note_tools;

#define NOTE_TOOLS_ROW(ClassName)                                                                  \
    const int MP_CONCAT(row_, ClassName) =                                                         \
        ::mp::MpFactory::instance().registerDspClass(u## #ClassName, &create##ClassName)
#define NOTE_TOOLS_GUI_ROW(ClassName)                                                              \
    const int MP_CONCAT(guiRow_, ClassName) =                                                      \
        ::mp::MpFactory::instance().registerGuiClass(u## #ClassName, &create##ClassName##Gui)

NOTE_TOOLS_ROW(QVMIDIEVNTMSGTRG);
NOTE_TOOLS_ROW(QVMIDICHORDNOTES);
NOTE_TOOLS_ROW(QVMIDIFILTERPLUS);
NOTE_TOOLS_ROW(QVMIDIKEYCHORDS);
NOTE_TOOLS_ROW(QVMIDIKEYS);
NOTE_TOOLS_GUI_ROW(QVMIDIKEYS);
NOTE_TOOLS_ROW(QVMIDIMUNGER);
NOTE_TOOLS_ROW(QVMIDINOTERETRIG01);
NOTE_TOOLS_ROW(QVMIDINOTERETRIG02);
NOTE_TOOLS_ROW(QVMIDIROUTER16GTR);
NOTE_TOOLS_ROW(QVMIDISW12);
NOTE_TOOLS_ROW(QVMIDISW13);
NOTE_TOOLS_ROW(QVMIDISW21);
NOTE_TOOLS_ROW(QVMIDISW31);
NOTE_TOOLS_ROW(QVMIDITOCV);
NOTE_TOOLS_ROW(QVMIDIVALTOVOLT);
NOTE_TOOLS_ROW(QVMIDITOPULSE);
NOTE_TOOLS_ROW(QVMIDIKEYMLTTRG6);
NOTE_TOOLS_ROW(QVPRGCHGTOPULSE);
NOTE_TOOLS_GUI_ROW(QVPRGCHGTOPULSE);
NOTE_TOOLS_ROW(QVMIDIARPEGGIATOR);

} // namespace
