// The DSP side of a module: reference counting, the pin table, and the block
// loop that cuts each block at event times and runs the module's routines.
#pragma once

#include "mp/interfaces.h"

#include <map>
#include <vector>

namespace mp
{

class MpPinBase;
class MpPluginBase;

// A module operation that a pin calls when one of its events is applied.
using PinEventHandler = void (MpPluginBase::*)(const TimedEvent* event);

class MpPluginBase : public IMpPlugin
{
public:
    // Asks host for IMpDspHost and keeps it; throws std::runtime_error
    // ("host Interfaces not supported") when the host has none.
    explicit MpPluginBase(IMpUnknown* host);

    // IMpUnknown: answers IMpUnknown and IMpPlugin. Counting is not atomic:
    // the host calls one object's operations one at a time.
    int32_t MP_STDCALL queryInterface(const MpGuid& iid, void** outObject) override;
    int32_t MP_STDCALL addRef() override;
    int32_t MP_STDCALL release() override;

    // IMpPlugin
    int32_t MP_STDCALL open() override { return ResultOk; }
    int32_t MP_STDCALL attachBuffer(int32_t pinIndex, float* buffer) override;
    int32_t MP_STDCALL acceptMessage(int32_t, int32_t, int32_t) override { return ResultOk; }

    virtual ~MpPluginBase();

    // Hooks. onMidiInput receives every message of a MIDI input pin that has
    // no handler of its own; onPinsChanged runs once after each event group
    // that updated a value or changed a stream.
    virtual void onMidiInput(int32_t /*pinIndex*/, const uint8_t* /*data*/, int32_t /*size*/) {}
    virtual void onPinsChanged() {}
    // Called by audio pins whenever their streaming state changes.
    virtual void adjustStreamingCount(bool increase) = 0;
    // Every output pin sends its state, in ascending index order.
    virtual void sendInitialOutputs();

    // Binds pin to index and this module and enters it in the pin table. An
    // input pin given no handler takes its class's default.
    void declarePin(int32_t pinIndex, MpPinBase& pin, PinEventHandler handler = nullptr);

    // Time of the event group being handled: the default time stamp of
    // everything pins send.
    int32_t currentOffset() const { return blockPosition_; }
    IMpDspHost* dspHost() const { return host_; }

    // Called by an audio output that stops streaming: the module keeps its
    // routine running for one more host block before it may sleep.
    void restartSleepCountdown() { host_->queryBlockSize(&sleepCountdown_); }

    // Default handler of MIDI inputs: hands the message to onMidiInput.
    void midiDispatch(const TimedEvent* event);

protected:
    MpPinBase* findPin(int32_t pinIndex) const;

    IMpDspHost* host_ = nullptr;
    std::map<int32_t, MpPinBase*> pins_; // not owned: pins are members of the module
    // The same pins indexed by pin number (null where none is declared), so
    // the audio thread finds an event's pin without searching.
    std::vector<MpPinBase*> pinsByIndex_;
    int32_t blockPosition_ = 0;
    int32_t sleepCountdown_ = 0;
    int32_t streamingCount_ = 0;
    int32_t sleepMode_ = -1; // -1 automatic, 0 never, 1 allowed
    bool lastSegment_ = true;
    int32_t refCount_ = 0;
};

class MpBase : public MpPluginBase
{
public:
    // Handles samples startIndex .. startIndex + frameCount - 1 of every buffer.
    using ProcessRoutine = void (MpBase::*)(int32_t startIndex, int32_t frameCount);

    explicit MpBase(IMpUnknown* host) : MpPluginBase(host) {}

    // Runs one block: pieces between event groups go to the current routine;
    // each group is handed to the pins in three passes (prepare, apply,
    // finish) with onPinsChanged between apply and finish.
    int32_t MP_STDCALL process(int32_t frameCount, const TimedEvent* events) override;
    void adjustStreamingCount(bool increase) override;

    // Makes routine the module's own routine. While the sleep check is in
    // place it stays behind it until sleeping is no longer allowed.
    template <class Module> void selectProcessRoutine(void (Module::*routine)(int32_t, int32_t))
    {
        selectRoutine(static_cast<ProcessRoutine>(routine));
    }
    // true: the module may sleep whatever streams; false: it never sleeps.
    void allowSleep(bool allowed)
    {
        sleepMode_ = allowed ? 1 : 0;
        if (allowed)
            currentRoutine_ = &MpBase::sleepCheckProcess;
    }

    // Runs the chosen routine until the sleep countdown is spent, then asks
    // the host to sleep, only at the end of a block.
    void sleepCheckProcess(int32_t startIndex, int32_t frameCount);
    void idleProcess(int32_t, int32_t) {}

private:
    void selectRoutine(ProcessRoutine routine);
    void handleGroup(const TimedEvent* first, const TimedEvent* end);

    ProcessRoutine currentRoutine_ = &MpBase::sleepCheckProcess;
    ProcessRoutine chosenRoutine_ = &MpBase::idleProcess;
};

} // namespace mp
