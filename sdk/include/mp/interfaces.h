// Binary interface between the host and a module pack.
//
// Every interface is a table of operations whose slot order is the contract
// with the host. Slots 0..2 are always queryInterface, addRef and release;
// every operation returns an int32 result code. Interfaces have no virtual
// destructor: an object is destroyed only through its own release().
//
// Threads and life cycle, as the tags on each operation say:
// - [main-thread]: the host's thread that loads a pack and creates, opens
//   and releases its objects; for a GUI object, the GUI's thread.
// - [audio-thread]: the thread that runs a DSP object's blocks. It may be
//   the main thread (an offline render) or another; the host hands an
//   object between them and never calls one object from two threads at once.
// - [!active]: after creation, before open. [active]: from open until the
//   last release.
// - An operation of the host interfaces is tagged with the thread the
//   object calls it from, which is the thread of the host's call it is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Calling convention of component-object interfaces: the standard one on
// 32-bit Windows, and on 32-bit x86 Linux too so that our 32-bit test build
// runs the convention the Windows host uses; the compiler default elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define MP_STDCALL __stdcall
#elif defined(__i386__)
#define MP_STDCALL __attribute__((stdcall))
#else
#define MP_STDCALL
#endif

// Marks a library's entry points; everything else stays hidden.
#if defined(_WIN32)
#define MP_EXPORT __declspec(dllexport)
#else
#define MP_EXPORT __attribute__((visibility("default")))
#endif

namespace mp
{

// Result codes shared by every operation.
enum : int32_t
{
    ResultOk = 0,
    ResultFail = -1,
    ResultNoSupport = -2,
};

// A 16-byte interface identifier in GUID memory layout. Compared byte by byte.
struct MpGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16);

inline bool operator==(const MpGuid& a, const MpGuid& b)
{
    return std::memcmp(&a, &b, sizeof(MpGuid)) == 0;
}

// Note: the root identifier has C000 in its third group and 0000 in its
// fourth. Hosts compare against exactly these bytes.
inline constexpr MpGuid IID_IMpUnknown = {
    0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr MpGuid IID_IMpFactory = {
    0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
inline constexpr MpGuid IID_IMpPlugin = {
    0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
inline constexpr MpGuid IID_IMpUserInterface = {
    0xCACB3203, 0x4A57, 0x4209, {0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6}};
inline constexpr MpGuid IID_IMpDspHost = {
    0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
inline constexpr MpGuid IID_IMpGuiHost = {
    0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};

// Event types the host puts into a block's event list.
enum : int32_t
{
    EventPinUpdate = 100,   // new value for a control input pin; payload = value bytes
    EventStreamStart = 101, // an audio input starts changing from sample to sample
    EventStreamStop = 102,  // an audio input holds a constant value from now on
    EventMidi = 103,        // a MIDI message for a MIDI input pin; payload = message bytes
    EventStart = 104,       // the host asks the module to send the state of all outputs
};

// The host's event record. Host-owned; 32 bytes where pointers are 4 bytes.
struct TimedEvent
{
    int32_t time;          // sample offset in the block; the list is in non-decreasing time order
    int32_t type;          // one of the Event* codes; others are skipped
    int32_t pinIndex;      // target pin (ignored by EventStart)
    int32_t size;          // payload length in bytes
    uint8_t inlineData[8]; // the payload when extraData is null
    const uint8_t* extraData; // the payload when longer than 8 bytes
    const TimedEvent* next;   // next event, null at the end
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(TimedEvent, time) == 0);
static_assert(offsetof(TimedEvent, type) == 4);
static_assert(offsetof(TimedEvent, pinIndex) == 8);
static_assert(offsetof(TimedEvent, size) == 12);
static_assert(offsetof(TimedEvent, inlineData) == 16);
static_assert(offsetof(TimedEvent, extraData) == 24);
static_assert(offsetof(TimedEvent, next) == 28);
static_assert(sizeof(TimedEvent) == 32);
#endif

// Payload of an event: inline unless extraData is given.
inline const uint8_t* eventPayload(const TimedEvent& e)
{
    return e.extraData ? e.extraData : e.inlineData;
}

class IMpUnknown
{
public:
    // [main-thread] (a DSP object asks its host while it is built)
    // Stores this object in *outObject and adds a reference when iid is one the
    // object implements (ResultOk); stores null otherwise (ResultNoSupport).
    virtual int32_t MP_STDCALL queryInterface(const MpGuid& iid, void** outObject) = 0;
    // [main-thread] Returns the new reference count. Counts are not atomic:
    // never while another call on the same object runs.
    virtual int32_t MP_STDCALL addRef() = 0;
    // [main-thread] Returns the new reference count; the object is gone when
    // it reaches 0.
    virtual int32_t MP_STDCALL release() = 0;

protected:
    ~IMpUnknown() = default;
};

class IMpFactory : public IMpUnknown
{
public:
    // [main-thread] Creates the DSP (subType 0) or GUI (subType 1) object registered under the
    // null-terminated uniqueId. host is handed unchanged to the object.
    // ResultNoSupport: unknown identifier, other sub-type or no creator.
    // ResultFail: the object could not be built. On success the caller holds
    // the only reference.
    virtual int32_t MP_STDCALL createModuleObject(const char16_t* uniqueId, int32_t subType,
                                                  IMpUnknown* host, void** outObject) = 0;
    // [main-thread] Reports the frame's version and a terminated, possibly truncated
    // compiler text of at most maxChars code units including the terminator.
    virtual int32_t MP_STDCALL describeSdkBuild(int32_t* outSdkVersion, int32_t maxChars,
                                                char16_t* outCompilerText) = 0;

protected:
    ~IMpFactory() = default;
};

class IMpPlugin : public IMpUnknown
{
public:
    // [main-thread & !active] One-time set-up after the buffers are attached
    // and before the first block.
    virtual int32_t MP_STDCALL open() = 0;
    // [main-thread & !active] Hands pin pinIndex its sample buffer; ResultFail
    // for an undeclared pin. (A host may hand a larger one between blocks.)
    virtual int32_t MP_STDCALL attachBuffer(int32_t pinIndex, float* buffer) = 0;
    // [audio-thread & active] Runs one block of frameCount samples with a
    // time-ordered event list (may be null). Allocates nothing.
    virtual int32_t MP_STDCALL process(int32_t frameCount, const TimedEvent* events) = 0;
    // [main-thread] Reserved; does nothing.
    virtual int32_t MP_STDCALL acceptMessage(int32_t a, int32_t b, int32_t c) = 0;

protected:
    ~IMpPlugin() = default;
};

// The graphical side of a module, as the host sees it. It holds GUI pins
// whose values travel between the host and the GUI class. Every operation is
// [main-thread]: the GUI's thread.
class IMpUserInterface : public IMpUnknown
{
public:
    // 3: called once after creation; does nothing here.
    virtual int32_t MP_STDCALL initialize() = 0;
    // 4: a new value for GUI pin pinIndex (the host calls pinValueArrived
    // next). ResultFail for an unknown pin. voice is ignored.
    virtual int32_t MP_STDCALL transferPinValue(int32_t pinIndex, int32_t voice, int32_t size,
                                                const void* data) = 0;
    // 5: the value of pinIndex has arrived: its callback runs.
    virtual int32_t MP_STDCALL pinValueArrived(int32_t pinIndex, int32_t voice) = 0;
    // 6..8: reserved; return ResultOk and do nothing.
    virtual int32_t MP_STDCALL acceptMessage(int32_t a, int32_t b, int32_t c) = 0;
    virtual int32_t MP_STDCALL acceptSignal() = 0;
    virtual int32_t MP_STDCALL acceptSetting(int32_t a) = 0;

protected:
    ~IMpUserInterface() = default;
};

// The host as a DSP object sees it. Only the listed slots are ever called;
// the reserved ones keep the later operations at their slots. The object
// calls them only from inside its own open or process.
class IMpDspHost : public IMpUnknown
{
public:
    // 3 [audio-thread & active], inside process: an output control value or
    // MIDI message takes effect at time; the host copies the bytes before
    // returning.
    virtual int32_t MP_STDCALL transferPinValue(int32_t time, int32_t pinIndex, int32_t size,
                                                const void* data) = 0;
    // 4 [audio-thread & active], inside process: an output audio pin changes
    // per sample (streaming != 0) or holds still.
    virtual int32_t MP_STDCALL transferPinStreaming(int32_t time, int32_t pinIndex,
                                                    int32_t streaming) = 0;
    // 5 [audio-thread & active], inside process: the object may be left
    // unprocessed until the host next has events for it.
    virtual int32_t MP_STDCALL announceSleep() = 0;
    virtual int32_t MP_STDCALL reserved6() = 0;
    // 7 [main-thread, inside open, or audio-thread, inside process]: the
    // number of samples in the host's processing block.
    virtual int32_t MP_STDCALL queryBlockSize(int32_t* outBlockSize) = 0;
    // 8 [main-thread, inside open, or audio-thread, inside process]: the
    // sample rate in Hz.
    virtual int32_t MP_STDCALL querySampleRate(float* outSampleRate) = 0;
    virtual int32_t MP_STDCALL reserved9() = 0;
    virtual int32_t MP_STDCALL reserved10() = 0;
    virtual int32_t MP_STDCALL reserved11() = 0;
    virtual int32_t MP_STDCALL reserved12() = 0;
    virtual int32_t MP_STDCALL reserved13() = 0;
    virtual int32_t MP_STDCALL reserved14() = 0;
    virtual int32_t MP_STDCALL reserved15() = 0;
    // 16 [main-thread & !active], inside open: a block of size bytes shared by
    // every caller with the same name and sample rate; *outIsNew is non-zero
    // for the first caller, who fills it.
    virtual int32_t MP_STDCALL obtainSharedTable(const char16_t* name, void** outTable,
                                                 float sampleRate, int32_t size,
                                                 int32_t* outIsNew) = 0;

protected:
    ~IMpDspHost() = default;
};

// The host as a GUI object sees it.
class IMpGuiHost : public IMpUnknown
{
public:
    // 3 [main-thread]: a GUI pin's new value; the host copies the bytes. voice
    // is always 0.
    virtual int32_t MP_STDCALL transferPinValue(int32_t pinIndex, int32_t size, const void* data,
                                                int32_t voice) = 0;

protected:
    ~IMpGuiHost() = default;
};

// Pin data types and directions as pins report them.
enum PinDatatype : int32_t
{
    DatatypeText = 1,
    DatatypeMidi = 2,
    DatatypeBool = 4,
    DatatypeAudio = 5,
    DatatypeFloat = 6,
    DatatypeInt = 8,
};

enum PinDirection : int32_t
{
    DirectionIn = 0,
    DirectionOut = 1,
};

} // namespace mp

// The single export of a pack, [main-thread]: stores the factory (as
// IMpUnknown) in *outObject.
typedef int32_t(MP_STDCALL* MpGetFactoryFn)(void** outObject);

// Name of that export, as the host looks it up.
#define MP_FACTORY_EXPORT_NAME "MP_GetFactory"
