/*
 * Connects a GUI object to the host. The constructor fills the record with a static entry that
 * finds the object and calls onDispatch, which runs one operation per opcode through a table of
 * member pointers.
 */
#include "se/gui_base.h"

namespace se
{

namespace
{

SeInt SE_CDECL guiDispatchEntry(HostGuiRecord* record, int32_t opcode, int32_t index, SeInt value,
                                void* pointer, float floatValue)
{
    if (!record || !record->object)
        return 0;
    return static_cast<SEGUI_base*>(record->object)
        ->onDispatch(opcode, index, value, pointer, floatValue);
}

using GuiOperation = void (SEGUI_base::*)();

// Opcode 1 (close) and opcode 10 (answers a value) are handled apart.
constexpr GuiOperation kOperations[] = {
    &SEGUI_base::guiOperation0,
    nullptr,
    &SEGUI_base::guiOperation2,
    &SEGUI_base::guiOperation3,
    &SEGUI_base::guiOperation4,
    &SEGUI_base::guiOperation5,
    &SEGUI_base::guiOperation6,
    &SEGUI_base::guiOperation7,
    &SEGUI_base::guiOperation8,
    &SEGUI_base::guiOperation9,
    nullptr,
    &SEGUI_base::guiOperation11,
    &SEGUI_base::guiOperation12,
};

} // namespace

SEGUI_base::SEGUI_base(void* hostHandle)
{
    m_record.magic = kGuiRecordMagic;
    m_record.version = 1;
    m_record.dispatcher = guiDispatchEntry;
    m_record.hostHandle = hostHandle;
    // The dispatch entry finds the object through this pointer, so the record must stay inside the
    // live object.
    m_record.object = this;
}

SeInt SEGUI_base::onDispatch(int32_t opcode, int32_t, SeInt, void*, float)
{
    if (opcode == 1)
    {
        guiOperation1();
        // The object deletes itself here, so nothing after this line may touch its members.
        delete this;
        return 1;
    }
    if (opcode == 10)
        return guiOperation10();
    // The bounds check keeps the table index valid. Opcodes 1 and 10 already returned, so their
    // null slots are never called.
    if (opcode >= 0 && opcode <= 12)
        (this->*kOperations[opcode])();
    return 0;
}

} // namespace se
