// The GUI side of a legacy module: an object behind a HostGuiRecord whose
// operations all do nothing. The host creates it beside the DSP object and
// destroys it with opcode 1.
#pragma once

#include "se/boundary.h"

namespace se
{

class SEGUI_base
{
public:
    explicit SEGUI_base(void* hostHandle);
    virtual ~SEGUI_base() = default;
    SEGUI_base(const SEGUI_base&) = delete;
    SEGUI_base& operator=(const SEGUI_base&) = delete;

    // Opcodes 0 to 12 each reach one operation; opcode 1 then destroys the
    // object and answers 1. Every other opcode answers 0.
    virtual SeInt onDispatch(int32_t opcode, int32_t index, SeInt value, void* pointer,
                             float floatValue);

    virtual void guiOperation0() {}
    virtual void guiOperation1() {}
    virtual void guiOperation2() {}
    virtual void guiOperation3() {}
    virtual void guiOperation4() {}
    virtual void guiOperation5() {}
    virtual void guiOperation6() {}
    virtual void guiOperation7() {}
    virtual void guiOperation8() {}
    virtual void guiOperation9() {}
    virtual int32_t guiOperation10() { return 0; }
    virtual void guiOperation11() {}
    virtual void guiOperation12() {}

    HostGuiRecord* record() { return &m_record; }

private:
    HostGuiRecord m_record{};
};

} // namespace se
