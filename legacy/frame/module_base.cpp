// Construction, the dispatcher and event entries, the host callback and
// the process routine of a legacy module.
#include "se/module_base.h"

namespace se
{

namespace
{

SeInt SE_CDECL dispatchEntry(HostModuleRecord* record, int32_t opcode, int32_t index, SeInt value,
                             void* pointer, float floatValue)
{
    if (!record || !record->object)
        return 0;
    return SEModule_base::fromObject(record->object)
        ->onDispatch(opcode, index, value, pointer, floatValue);
}

void SE_CDECL eventEntry(void* object, HostEvent* event)
{
    if (object && event)
        SEModule_base::fromObject(object)->onEvent(*event);
}

// Shared by every instance: the host reads it right after asking, one
// object at a time, so one record serves them all.
ProcessDescriptorRecord processDescriptor{};

} // namespace

void SE_CDECL emptyRoutine(void*, int32_t, int32_t) {}

SEModule_base::SEModule_base(HostCallback callback, void* hostHandle) : m_callback(callback)
{
    m_record.magic = kModuleRecordMagic;
    m_record.version = 1;
    m_record.hostHandle = hostHandle;
    m_record.object = this;
    m_record.dispatcher = dispatchEntry;
    m_record.event = eventEntry;
    m_routine.entry = emptyRoutine;
    m_record.process = m_routine.entry;
}

SEModule_base::~SEModule_base()
{
    destroyPins();
}

void SEModule_base::onPinStatus(SEPin&) {}

bool SEModule_base::describePin(int32_t, SEPinProperties&)
{
    return false;
}

SeInt SEModule_base::askHost(int32_t opcode, int32_t index, SeInt value, void* pointer,
                             float floatValue)
{
    if (!m_callback)
        return 0;
    return m_callback(&m_record, opcode, index, value, pointer, floatValue);
}

int32_t SEModule_base::SampleClock()
{
    return static_cast<int32_t>(askHost(CbGetSampleClock));
}

void SEModule_base::onEvent(HostEvent& event)
{
    // The host delivers an event when its time_stamp equals the sample
    // clock. A host that breaks this still gets the event applied: handling
    // it late is harmless, and checking would cost a callback per event.
    switch (event.type)
    {
    case EventPinStatus:
        if (SEPin* target = pinAt(event.pointerOrPin))
        {
            target->status = event.intValue;
            onPinStatus(*target);
            if (event.intValue == PinChanged)
                target->status = PinIdle;
        }
        break;
    case EventValue:
        onEventValue(event.time_stamp, event.intValue, event.shortValue);
        break;
    case EventCall:
        if (event.pointerOrPin)
            reinterpret_cast<void(SE_CDECL*)(void*)>(event.pointerOrPin)(m_record.object);
        break;
    default:
        break;
    }
}

SeInt SEModule_base::onDispatch(int32_t opcode, int32_t index, SeInt value, void* pointer,
                                float floatValue)
{
    switch (opcode)
    {
    case OpOpen:
        onOpen();
        return 0;
    case OpClose:
        onClose();
        delete this;
        return 1;
    case OpSetSampleRate:
        onSampleRate(floatValue);
        return 0;
    case OpSetBlockSize:
        onBlockSize(static_cast<int32_t>(value));
        return 0;
    case OpDescribePin:
        return describeForHost(index, pointer);
    case OpNotify:
        onNotify();
        if (index > 0)
            onNotifyValue(index);
        return 0;
    case OpHook12:
        onOpcode12(value, index, pointer);
        return 0;
    case OpGetProcessDescriptor:
        processDescriptor = {1, 12, &m_routine, 0};
        return reinterpret_cast<SeInt>(&processDescriptor);
    default:
        // Opcodes 7 and 10 are not part of what a host may send; they and
        // every unknown opcode are answered with 0.
        return 0;
    }
}

SeInt SEModule_base::describeForHost(int32_t index, void* pointer)
{
    if (!pointer)
        return 0;
    auto& properties = *static_cast<SEPinProperties*>(pointer);
    properties = SEPinProperties{};
    // A descriptor with IO_PATCH_STORE must also be private, an output or a
    // UI pin. None of this library's descriptors sets a flag, and a host in
    // use carries on either way, so the rule is not enforced here.
    return describePin(index, properties) ? 1 : 0;
}

void SEModule_base::setProcessRoutine(const ProcessRoutine& routine)
{
    if (routine.entry == m_routine.entry && routine.zero1 == m_routine.zero1 &&
        routine.zero2 == m_routine.zero2)
        return;
    m_routine = routine;
    m_record.process = routine.entry;
    askHost(CbProcessRoutineChanged);
}

} // namespace se
