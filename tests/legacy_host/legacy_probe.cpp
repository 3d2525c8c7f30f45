// A small module of the older interface that writes down what its host does:
// the opcodes, the connection state and pin count at open, every event with
// the sample clock and the pin values it could read then, and every process
// call. Mode switches between three process routines, so the tests can see
// the host follow the record's process entry.
#include "legacy_probe.h"

#include <se/boundary.h>

#include <cstdint>

namespace
{

using namespace legacyprobe;

// record is what makeModule hands to the host, and record.object points back here. in, mode, out
// and aux are the variables whose addresses the pin descriptions give the host.
struct Probe
{
    se::HostModuleRecord record{};
    se::HostCallback host = nullptr;
    float* in = nullptr;
    int16_t mode = 0;
    float* out = nullptr;
    float* aux = nullptr;
    Seen seen{};

    // Every callback goes out with this probe's record, and the float argument is always 0.
    se::SeInt ask(int32_t opcode, int32_t index = 0, se::SeInt value = 0, void* pointer = nullptr)
    {
        return host(&record, opcode, index, value, pointer, 0.0f);
    }
    int32_t clock() { return static_cast<int32_t>(ask(se::CbGetSampleClock)); }
    // The sample for the current moment lies at clock minus buffer clock. Subtracting in uint32_t
    // cancels any wrap: with a buffer clock of 0xFFFFFFF8 and a clock of 3, the index is 11.
    float valueNow(const float* buffer, int32_t pin)
    {
        const auto bufferClock = static_cast<uint32_t>(ask(se::CbGetPinBufferClock, pin));
        return buffer[static_cast<uint32_t>(clock()) - bufferClock];
    }
};

Probe* self(void* object)
{
    return static_cast<Probe*>(object);
}

void logCall(Probe* p, int32_t first, int32_t count)
{
    // Once kMaxEntries is reached, further calls go unrecorded. Events and opcodes are capped the
    // same way.
    if (p->seen.callCount < kMaxEntries)
        p->seen.calls[p->seen.callCount++] = {p->clock(), first, count};
}

void SE_CDECL plain(void* object, int32_t first, int32_t count)
{
    Probe* p = self(object);
    logCall(p, first, count);
    for (int32_t i = first; i < first + count; ++i)
        p->out[i] = p->in[i];
}

void SE_CDECL negated(void* object, int32_t first, int32_t count)
{
    Probe* p = self(object);
    logCall(p, first, count);
    for (int32_t i = first; i < first + count; ++i)
        p->out[i] = -p->in[i];
}

void SE_CDECL asleep(void* object, int32_t first, int32_t count)
{
    Probe* p = self(object);
    logCall(p, first, count);
    for (int32_t i = first; i < first + count; ++i)
        p->out[i] = 0.0f;
    // The sleep request is sent after the outputs are written on every call of this routine.
    p->ask(se::CbRequestSleep);
}

void selectRoutine(Probe* p)
{
    const se::ProcessEntry routines[] = {plain, negated, asleep};
    // A Mode outside 0 to 2 falls back to plain. The host is told only when the entry actually
    // changes, so repeating the same Mode sends no routine change.
    const se::ProcessEntry wanted = p->mode >= 0 && p->mode < 3 ? routines[p->mode] : plain;
    if (p->record.process == wanted)
        return;
    p->record.process = wanted;
    p->ask(se::CbProcessRoutineChanged);
}

void SE_CDECL onEvent(void* object, se::HostEvent* e)
{
    Probe* p = self(object);
    // Only pin status events are recorded or can switch routines. Every other event type is
    // ignored.
    if (e->type != se::EventPinStatus || p->seen.eventCount >= kMaxEntries)
        return;
    // gateBuffer stays null until open asks for it; until then the Gate value is recorded as -1.
    const auto gate = reinterpret_cast<const float*>(p->seen.gateBuffer);
    p->seen.events[p->seen.eventCount++] = {e->time_stamp,
                                            p->clock(),
                                            static_cast<int32_t>(e->pointerOrPin),
                                            e->intValue,
                                            p->mode,
                                            p->valueNow(p->in, kIn),
                                            gate ? p->valueNow(gate, kGate) : -1.0f};
    // The routine is chosen after the event is logged, from the Mode value the host has already
    // written.
    if (e->pointerOrPin == kMode)
        selectRoutine(p);
}

void open(Probe* p)
{
    p->seen.pinCount = static_cast<int32_t>(p->ask(se::CbGetPinCount));
    for (int32_t pin = 0; pin < kPins; ++pin)
        p->seen.connected[pin] = static_cast<int32_t>(p->ask(se::CbIsPinConnected, pin));
    // Gate has no variable, so its buffer address has to be requested.
    p->seen.gateBuffer = reinterpret_cast<const float*>(p->ask(se::CbGetPinBuffer, kGate));
    // The current clock, zero-extended, is passed in the pointer argument as the time of the
    // status reports.
    void* now = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(p->clock())));
    p->ask(se::CbSetPinStatus, kOut, se::PinStreaming, now);
    if (!p->seen.connected[kAux])
        p->ask(se::CbSetPinStatus, kAux, se::PinChanged, now);
}

bool describe(Probe* p, int32_t index, se::SEPinProperties& d)
{
    switch (index)
    {
    case kIn:
        d = {&p->in, se::DR_IN, se::DT_FSAMPLE, "In", "5", "10,-10,10,-10", 0, 0};
        return true;
    case kGate:
        d = {nullptr, se::DR_IN, se::DT_FSAMPLE, "Gate", nullptr, nullptr, 0, 0};
        return true;
    case kMode:
        d = {&p->mode, se::DR_IN, se::DT_ENUM, "Mode", "0", "Plain=0, Negated,Asleep", 0, 0};
        return true;
    case kOut:
        d = {&p->out, se::DR_OUT, se::DT_FSAMPLE, "Out", nullptr, nullptr, 0, 0};
        return true;
    case kAux:
        d = {&p->aux, se::DR_OUT, se::DT_FSAMPLE, "Aux", nullptr, nullptr, 0, 0};
        return true;
    default:
        return false;
    }
}

se::SeInt SE_CDECL dispatcher(se::HostModuleRecord* record, int32_t opcode, int32_t index,
                              se::SeInt value, void* pointer, float floatValue)
{
    Probe* p = self(record->object);
    // This answers before the opcode is logged, so the tests can read the record without changing
    // it.
    if (opcode == kSeenOpcode)
        return reinterpret_cast<se::SeInt>(&p->seen);
    if (p->seen.opcodeCount < kMaxEntries)
        p->seen.opcodes[p->seen.opcodeCount++] = opcode;
    switch (opcode)
    {
    case se::OpOpen:
        open(p);
        return 0;
    case se::OpClose:
        // Deleting the probe also frees the record the host holds. The case returns at once
        // without touching p.
        delete p;
        return 1;
    case se::OpSetSampleRate:
        p->seen.sampleRate = floatValue;
        return 0;
    case se::OpSetBlockSize:
        p->seen.blockSize = static_cast<int32_t>(value);
        return 0;
    case se::OpDescribePin:
        // Returns 1 for the five pins and 0 after them, which is how the host learns the list has
        // ended.
        return describe(p, index, *static_cast<se::SEPinProperties*>(pointer)) ? 1 : 0;
    default:
        return 0;
    }
}

} // namespace

extern "C" SE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t index, se::ModuleInfoRecord* info)
{
    // Only index 0 exists. Its short name and identifier are the two aliases the host accepts when
    // it creates the module.
    if (index != 0)
        return 0;
    info->name = "Probe_Short";
    info->id = "Probe_Long_Identifier";
    info->about = "Writes down what its host does";
    info->flags = 0;
    return 1;
}

extern "C" SE_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t type,
                                               se::HostCallback callback, void* handle)
{
    // Only the DSP kind of module 0 is made; any other request gets nullptr.
    if (index != 0 || type != se::kMakeDsp)
        return nullptr;
    auto* p = new Probe();
    p->host = callback;
    p->record.magic = se::kModuleRecordMagic;
    p->record.version = 1;
    p->record.hostHandle = handle;
    p->record.object = p;
    p->record.dispatcher = dispatcher;
    // plain starts out installed, matching Mode's default of 0.
    p->record.process = plain;
    p->record.event = onEvent;
    return &p->record;
}
