// Binary interface of the older module interface: the records, opcodes and
// entry points that pass between a host and a legacy module library.
//
// The host learns about the module through getModuleProperties, creates DSP
// and GUI objects through makeModule, and from then on calls the entries of
// the record makeModule returned. The object calls the host back through the
// HostCallback it was given. Every entry uses the platform's plain C calling
// convention (arguments on the stack, removed by the caller).
//
// Widths: on the 32-bit target every pointer, integer and result is 4 bytes
// and the layouts below are exact. On 64-bit builds the values that can
// carry a pointer widen to pointer size (the dispatcher's and callback's
// results and their `value` arguments, and HostEvent::pointerOrPin);
// everything else keeps its 32-bit width. The 64-bit offsets are stated
// beside the 32-bit ones and checked by static_asserts in both builds.
//
// Threads: the host calls one object's entries from one thread at a time.
// The tags on each entry and opcode say which, as in mp/interfaces.h:
// [main-thread] the host's thread that loads the library and creates, opens
// and closes objects; [audio-thread] the one that runs an object's blocks
// (it may be the main thread); [!active] before OpOpen, [active] after it.
// A callback opcode is tagged with the thread the object calls it from,
// which is the thread of the host's call it is in.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define SE_CDECL __cdecl
#else
#define SE_CDECL
#endif

#if defined(_WIN32)
#define SE_EXPORT __declspec(dllexport)
#else
#define SE_EXPORT __attribute__((visibility("default")))
#endif

namespace se
{

// Pointer-sized signed integer: results and `value` arguments.
using SeInt = intptr_t;

struct HostModuleRecord;
struct HostGuiRecord;
struct HostEvent;

// Host function called by an object: (its record, opcode, index, value,
// pointer, float). The result may carry a pointer (CbGetPinBuffer). Called
// only from inside one of the object's entries.
using HostCallback = SeInt(SE_CDECL*)(HostModuleRecord* record, int32_t opcode, int32_t index,
                                      SeInt value, void* pointer, float floatValue);
// Dispatcher entry of a DSP object; the thread depends on the opcode.
using DispatcherEntry = SeInt(SE_CDECL*)(HostModuleRecord* record, int32_t opcode, int32_t index,
                                         SeInt value, void* pointer, float floatValue);
// Dispatcher entry of a GUI object, [main-thread].
using GuiDispatcherEntry = SeInt(SE_CDECL*)(HostGuiRecord* record, int32_t opcode, int32_t index,
                                            SeInt value, void* pointer, float floatValue);
// Process entry, [audio-thread & active]: handles samples firstSample ..
// firstSample + count - 1.
using ProcessEntry = void(SE_CDECL*)(void* object, int32_t firstSample, int32_t count);
// Event entry, [audio-thread & active]: the host hands one event whose time
// has come. The first events may come on the main thread, between OpOpen and
// the first block, since the object may allocate as it takes them.
using EventEntry = void(SE_CDECL*)(void* object, HostEvent* event);

// Filled by getModuleProperties; the host supplies the memory.
// 32-bit: 0 name, 4 id, 8 about, 12/16 not written, 20 flags; 24 bytes.
// 64-bit: 0, 8, 16, 24, 28, 32; 40 bytes.
struct ModuleInfoRecord
{
    const char* name;
    const char* id;
    const char* about;
    int32_t unused12;
    int32_t unused16;
    int32_t flags;
};

inline constexpr int32_t kModuleRecordMagic = 0x5345507B;
inline constexpr int32_t kGuiRecordMagic = 0x5345504D;

// The DSP object's face to the host, embedded in the object.
// 32-bit: 0 magic, 4 version, 8 host handle, 12 object, 16 zero,
//         20 dispatcher, 24 process, 28 event, 32..47 zero; 48 bytes.
// 64-bit: 0, 4, 8, 16, 24, 32, 40, 48, 56..71; 72 bytes.
struct HostModuleRecord
{
    int32_t magic;
    int32_t version;
    void* hostHandle;
    void* object;
    int32_t zero16;
    DispatcherEntry dispatcher;
    ProcessEntry process;
    EventEntry event;
    int32_t reserved[4];
};

// The GUI object's face.
// 32-bit: 0 magic, 4 version, 8 dispatcher, 12 host handle, 16 object,
//         20..39 zero; 40 bytes.
// 64-bit: 0, 4, 8, 16, 24, 32..51; 56 bytes.
struct HostGuiRecord
{
    int32_t magic;
    int32_t version;
    GuiDispatcherEntry dispatcher;
    void* hostHandle;
    void* object;
    int32_t reserved[5];
};

// One event from the host, delivered when its time_stamp is the sample clock.
// 32-bit: 0 time_stamp, 4 type, 8 intValue, 12 shortValue, 16 pin index or
//         function; 20 bytes.
// 64-bit: 0, 4, 8, 12, 16; 24 bytes.
struct HostEvent
{
    int32_t time_stamp;
    int32_t type;
    int32_t intValue;
    int16_t shortValue;
    SeInt pointerOrPin; // EventPinStatus: pin index; EventCall: void(*)(void* object)
};

// One pin descriptor, zeroed by the frame before each describePin.
// 32-bit: 0 variable, 4 direction, 8 datatype, 12 name, 16 default, 20 extra,
//         24 flags, 28 reserved; 32 bytes.
// 64-bit: 0, 8, 12, 16, 24, 32, 40, 44; 48 bytes.
struct SEPinProperties
{
    void* variableAddress;
    int32_t direction;
    int32_t datatype;
    const char* name;
    const char* defaultValue;
    const char* extra;
    int32_t flags;
    int32_t reserved;
};

// A process routine as the host sees it: the entry and two zero words.
// 32-bit: 0 entry, 4, 8; 12 bytes.  64-bit: 0, 8, 12; 16 bytes.
struct ProcessRoutine
{
    ProcessEntry entry;
    int32_t zero1;
    int32_t zero2;
};

// Answer of OpGetProcessDescriptor: {1, 12, descriptor, 0}.
// 32-bit: 0, 4, 8, 12; 16 bytes.  64-bit: 0, 4, 8, 16; 24 bytes.
struct ProcessDescriptorRecord
{
    int32_t one;
    int32_t size;
    const ProcessRoutine* descriptor;
    int32_t zero;
};

// getModuleProperties flags.
inline constexpr int32_t kModuleInfoFlags = 0x8C0;

// Dispatcher opcodes (host to object). The host sets the sample rate and the
// block size, then opens.
enum Opcode : int32_t
{
    OpOpen = 0,          // [main-thread & !active], once the pins' connections are known
    OpClose = 1,         // [main-thread]: the object destroys itself
    OpSetSampleRate = 2, // [main-thread & !active]
    OpSetBlockSize = 3,  // [main-thread & !active]
    OpDescribePin = 6,   // [main-thread]
    OpUnsupported7 = 7,
    OpNotify = 8, // [audio-thread & active], between blocks
    OpUnsupported10 = 10,
    OpHook12 = 12,               // [main-thread]
    OpGetProcessDescriptor = 13, // [main-thread]
};

// Host callback opcodes (object to host).
enum CallbackOpcode : int32_t
{
    CbSetPinStatus = 0,           // inside OpOpen, an event or the process entry
    CbIsPinConnected = 1,         // [main-thread & !active], inside OpOpen
    CbGetSampleClock = 3,         // inside any entry
    CbGetPinBuffer = 7,           // [main-thread & !active], inside OpOpen
    CbGetPinBufferClock = 8,      // [audio-thread], inside an event or the process entry
    CbRequestSleep = 10,          // [audio-thread], inside the process entry
    CbGetPinCount = 14,           // [main-thread & !active], inside OpOpen
    CbProcessRoutineChanged = 22, // inside an event or the process entry
};

// Event types (HostEvent::type).
enum EventType : int32_t
{
    EventPinStatus = 0,
    EventValue = 2,
    EventCall = 21,
};

// Pin status.
enum PinStatus : int32_t
{
    PinIdle = 0,
    PinChanged = 1,
    PinStreaming = 2,
};

// Pin data types.
enum PinDatatype : int32_t
{
    DT_ENUM = 0,    // 16-bit signed value
    DT_BOOL = 4,    // one byte
    DT_FSAMPLE = 5, // pointer to the pin's float buffer
    DT_PTR6 = 6,    // pointer-sized value
    DT_PTR8 = 8,    // pointer-sized value
};

// Pin directions.
enum PinDirection : int32_t
{
    DR_IN = 0,
    DR_OUT = 1,
    DR_PARAMETER = 3, // used by the maximum-delay setting
};

// Pin descriptor flags.
enum PinFlags : int32_t
{
    IO_PRIVATE = 0x100,
    IO_UI_COMMUNICATION = 0x400,
    IO_PATCH_STORE = 0x10000,
    IO_UI_DUAL_FLAG = 0x8000, // with IO_UI_COMMUNICATION: the pin is not skipped
    IO_AUTODUPLICATE = 0x8,   // the last descriptor repeats up to the host's pin count
};

// Exports of a legacy library, looked up by these exact names; [main-thread].
using GetModulePropertiesFn = int32_t(SE_CDECL*)(int32_t index, ModuleInfoRecord* info);
using MakeModuleFn = void*(SE_CDECL*)(int32_t index, int32_t type, HostCallback callback,
                                      void* hostHandle);

inline constexpr int32_t kMakeDsp = 1;
inline constexpr int32_t kMakeGui = 2;

// Layouts, checked in every build at its own pointer width.
#define SE_CHECK_OFFSET(type, field, off32, off64)                                                 \
    static_assert(offsetof(type, field) == (sizeof(void*) == 4 ? (off32) : (off64)))
#define SE_CHECK_SIZE(type, size32, size64)                                                        \
    static_assert(sizeof(type) == (sizeof(void*) == 4 ? (size32) : (size64)))

SE_CHECK_OFFSET(ModuleInfoRecord, name, 0, 0);
SE_CHECK_OFFSET(ModuleInfoRecord, id, 4, 8);
SE_CHECK_OFFSET(ModuleInfoRecord, about, 8, 16);
SE_CHECK_OFFSET(ModuleInfoRecord, unused12, 12, 24);
SE_CHECK_OFFSET(ModuleInfoRecord, unused16, 16, 28);
SE_CHECK_OFFSET(ModuleInfoRecord, flags, 20, 32);
SE_CHECK_SIZE(ModuleInfoRecord, 24, 40);

SE_CHECK_OFFSET(HostModuleRecord, magic, 0, 0);
SE_CHECK_OFFSET(HostModuleRecord, version, 4, 4);
SE_CHECK_OFFSET(HostModuleRecord, hostHandle, 8, 8);
SE_CHECK_OFFSET(HostModuleRecord, object, 12, 16);
SE_CHECK_OFFSET(HostModuleRecord, zero16, 16, 24);
SE_CHECK_OFFSET(HostModuleRecord, dispatcher, 20, 32);
SE_CHECK_OFFSET(HostModuleRecord, process, 24, 40);
SE_CHECK_OFFSET(HostModuleRecord, event, 28, 48);
SE_CHECK_OFFSET(HostModuleRecord, reserved, 32, 56);
SE_CHECK_SIZE(HostModuleRecord, 48, 72);

SE_CHECK_OFFSET(HostGuiRecord, magic, 0, 0);
SE_CHECK_OFFSET(HostGuiRecord, version, 4, 4);
SE_CHECK_OFFSET(HostGuiRecord, dispatcher, 8, 8);
SE_CHECK_OFFSET(HostGuiRecord, hostHandle, 12, 16);
SE_CHECK_OFFSET(HostGuiRecord, object, 16, 24);
SE_CHECK_OFFSET(HostGuiRecord, reserved, 20, 32);
SE_CHECK_SIZE(HostGuiRecord, 40, 56);

SE_CHECK_OFFSET(HostEvent, time_stamp, 0, 0);
SE_CHECK_OFFSET(HostEvent, type, 4, 4);
SE_CHECK_OFFSET(HostEvent, intValue, 8, 8);
SE_CHECK_OFFSET(HostEvent, shortValue, 12, 12);
SE_CHECK_OFFSET(HostEvent, pointerOrPin, 16, 16);
SE_CHECK_SIZE(HostEvent, 20, 24);

SE_CHECK_OFFSET(SEPinProperties, variableAddress, 0, 0);
SE_CHECK_OFFSET(SEPinProperties, direction, 4, 8);
SE_CHECK_OFFSET(SEPinProperties, datatype, 8, 12);
SE_CHECK_OFFSET(SEPinProperties, name, 12, 16);
SE_CHECK_OFFSET(SEPinProperties, defaultValue, 16, 24);
SE_CHECK_OFFSET(SEPinProperties, extra, 20, 32);
SE_CHECK_OFFSET(SEPinProperties, flags, 24, 40);
SE_CHECK_OFFSET(SEPinProperties, reserved, 28, 44);
SE_CHECK_SIZE(SEPinProperties, 32, 48);

SE_CHECK_OFFSET(ProcessRoutine, entry, 0, 0);
SE_CHECK_OFFSET(ProcessRoutine, zero1, 4, 8);
SE_CHECK_OFFSET(ProcessRoutine, zero2, 8, 12);
SE_CHECK_SIZE(ProcessRoutine, 12, 16);

SE_CHECK_OFFSET(ProcessDescriptorRecord, one, 0, 0);
SE_CHECK_OFFSET(ProcessDescriptorRecord, size, 4, 4);
SE_CHECK_OFFSET(ProcessDescriptorRecord, descriptor, 8, 8);
SE_CHECK_OFFSET(ProcessDescriptorRecord, zero, 12, 16);
SE_CHECK_SIZE(ProcessDescriptorRecord, 16, 24);

static_assert(sizeof(SeInt) == sizeof(void*));

#undef SE_CHECK_OFFSET
#undef SE_CHECK_SIZE

} // namespace se
