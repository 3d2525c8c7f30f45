// Random but reproducible input for qvhost validate: each block's events
// (control values, stream starts and stops, MIDI of every length, the start
// event) and the samples of every audio input, the same for every instance
// it feeds.
#pragma once

#include "descriptions.h"
#include "module_instance.h"

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace qvhost::validate
{

enum class Values
{
    Finite,   // every input finite (large, small and denormal included)
    Extreme,  // NaN, infinities, 1e30, denormals, int32 extremes, huge texts
    Normal,   // signal inputs stream small normal numbers, nothing else changes
    Denormal, // the same with denormal numbers (the same signs, 1e33 times smaller)
};

class EventMaker
{
public:
    // finiteWithin (Finite values only): the module's ranges for inputs that
    // may grow its output by design. density: the chance that a block has
    // events at all.
    EventMaker(const qv::ModuleDescription& module, uint64_t seed, Values values, double density);

    // Queues the next block's events on every instance and writes its input
    // samples 0 .. frames-1. The first block sets every input to its default
    // at time 0 and sends the start event. Between blocks, on the host's
    // thread.
    void nextBlock(std::span<qv::ModuleInstance* const> instances, int32_t frames);

    // A random value for a control pin (int, float, bool or text), as its
    // bytes; extreme ones too with extreme values.
    std::vector<uint8_t> controlValue(const qv::PinDescription& pin);

    uint64_t events() const { return events_; }
    // What the last block carried, for a failure message ("3 events: ...").
    const std::string& lastBlockSummary() const { return summary_; }
    // The last block's events as a JSON array, one object per event: its
    // time, kind, pin and value as text (a float with every digit it needs).
    std::string lastBlockJson() const;
    // Whether the last block carried a text value: the frame copies a text
    // into the pin's string, which may allocate.
    bool lastBlockHadText() const { return hadText_; }

private:
    using Event = qv::HostEvent;
    struct AudioInput
    {
        const qv::PinDescription* pin;
        double low, high; // Finite values: the range its samples stay in
        bool streaming = false;
        float held = 0;
    };

    void defaultsEvents();
    void randomEvents(int32_t frames);
    void streamStorm(int32_t frames);
    Event randomEvent(int32_t frames);
    int32_t randomTime(int32_t frames);
    std::vector<uint8_t> textValue();
    std::vector<uint8_t> midiMessage();
    float sample(const AudioInput& input);
    void fillInput(AudioInput& input, float* samples, int32_t frames);
    void summarize();

    const qv::ModuleDescription& module_;
    std::mt19937_64 rng_;
    Values values_;
    double density_;
    std::vector<AudioInput> audioInputs_;
    std::vector<const qv::PinDescription*> controls_; // int, float, bool, text inputs
    std::vector<const qv::PinDescription*> midiInputs_;
    std::vector<Event> block_;
    bool first_ = true;
    bool anySignal_ = false; // some audio input carries sound
    bool hadText_ = false;
    uint64_t events_ = 0;
    std::string summary_;
};

} // namespace qvhost::validate
