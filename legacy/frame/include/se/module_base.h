// The DSP side of a legacy module: the object behind a HostModuleRecord. It
// turns the host's dispatcher opcodes and events into virtual operations,
// builds the pin array at open and wraps the host callback.
//
// The virtual operations are declared in the slot order the interface fixes;
// the unnamed slots keep their places so that later slots stay where a host
// built against this frame expects them.
#pragma once

#include "se/boundary.h"

#include <cstdint>

namespace se
{

class SEModule_base;

// One host pin. valueAddress points at the module variable the host writes
// (or at inline storage when the descriptor names none).
class SEPin
{
public:
    SEPin() = default;
    virtual ~SEPin() = default;
    SEPin(const SEPin&) = delete;
    SEPin& operator=(const SEPin&) = delete;

    void* valueAddress = nullptr;
    SEModule_base* m_module = nullptr;
    int32_t index = 0;
    int32_t status = PinIdle;
    int32_t m_datatype = DT_ENUM;
    // Inline storage for a pin without a module variable. Pointer-sized so
    // that it can hold the buffer address of an audio pin on 64-bit builds.
    SeInt inlineValue = 0;

    bool streaming() const { return status == PinStreaming; }
};

class SEModule_base
{
public:
    SEModule_base(HostCallback callback, void* hostHandle);
    virtual ~SEModule_base();
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // [audio-thread & active] (the first events may come on the main thread
    // before the first block; see the event entry in boundary.h)
    virtual void onPinStatus(SEPin& pin);
    virtual void onEvent(HostEvent& event);
    // The thread of the opcode (boundary.h).
    virtual SeInt onDispatch(int32_t opcode, int32_t index, SeInt value, void* pointer,
                             float floatValue);
    // [main-thread & !active], after onSampleRate and onBlockSize.
    virtual void onOpen();
    // [main-thread]
    virtual void onClose() {}
    virtual void unusedSlot6() {}
    // [main-thread & !active]
    virtual void onSampleRate(float rate) { m_sampleRate = rate; }
    virtual void onBlockSize(int32_t frames) { m_blockSize = frames; }
    // [any thread]
    virtual float storedSampleRate() { return m_sampleRate; }
    virtual int32_t storedBlockSize() { return m_blockSize; }
    // [main-thread]
    virtual bool describePin(int32_t index, SEPinProperties& properties);
    virtual int32_t unusedSlot12() { return 0; }
    virtual int32_t unusedSlot13() { return 0; }
    // [audio-thread & active], between blocks.
    virtual void onNotify() {}
    virtual void onNotifyValue(int32_t /*value*/) {}
    // [audio-thread & active]
    virtual void onEventValue(int32_t /*time*/, int32_t /*value*/, int16_t /*shortValue*/) {}
    // [main-thread]
    virtual void onOpcode12(SeInt /*value*/, int32_t /*index*/, void* /*pointer*/) {}

    HostModuleRecord* record() { return &m_record; }
    const ProcessRoutine& currentRoutine() const { return m_routine; }

    // The callback, or 0 when the host gave none.
    SeInt askHost(int32_t opcode, int32_t index = 0, SeInt value = 0, void* pointer = nullptr,
                  float floatValue = 0.0f);
    int32_t SampleClock();

    // Null before open and for indexes the host did not report.
    SEPin* pin(int32_t index) const;
    int32_t pinCount() const { return m_pinCount; }

    // The pin's value at the current sample; 0 for a pin that is not an
    // audio pin or whose buffer does not cover the sample clock.
    float pinValueNow(const SEPin& pin);
    bool isConnected(const SEPin& pin);
    void setPinStatus(const SEPin& pin, int32_t status);
    // Installs routine unless it is already current; the host hears of it
    // only when the record's process entry really changed.
    void setProcessRoutine(const ProcessRoutine& routine);

    // Recovers the module from the object pointer the host hands to the
    // process and event entries.
    static SEModule_base* fromObject(void* object) { return static_cast<SEModule_base*>(object); }

private:
    SEPin* pinAt(SeInt index) const;
    void buildPins();
    void setUpPin(int32_t i, const SEPinProperties& properties);
    void setUpRemainingPins(int32_t from, int32_t datatype);
    SeInt describeForHost(int32_t index, void* pointer);
    void destroyPins();

    HostCallback m_callback = nullptr;
    HostModuleRecord m_record{};
    float m_sampleRate = 44100.0f;
    int32_t m_blockSize = 1024;
    // The block size read at the last open: the host's buffers hold at least
    // this many samples until the next open, whatever it announces meanwhile.
    int32_t m_openBlockSize = 0;
    SEPin* m_pins = nullptr;
    int32_t m_pinCount = 0;
    ProcessRoutine m_routine{};
};

// The routine a module runs before it picks one of its own: nothing at all.
void SE_CDECL emptyRoutine(void* object, int32_t firstSample, int32_t count);

} // namespace se
