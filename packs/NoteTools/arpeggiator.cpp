// QVMIDIARPEGGIATOR: the held notes, one per clock pulse, up, down, up and
// down, or at random, across extra octaves. A rising clock edge starts the
// next note, a falling edge ends it. Mode 0 passes MIDI through.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

#include <algorithm>
#include <bitset>

namespace note_tools
{
namespace
{

namespace pin = pins::QVMIDIARPEGGIATOR;

enum Mode : int32_t
{
    Off = 0,
    Up = 1,
    Down = 2,
    UpAndDown = 3,
    Random = 4,
};

constexpr uint8_t kNoteOnVelocity = 100;
constexpr uint8_t kNoteOffVelocity = 96;

} // namespace

class Arpeggiator : public mp::MpBase
{
public:
    explicit Arpeggiator(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::ClockIn, clockIn_);
        declarePin(pin::Mode, mode_);
        declarePin(pin::OctaveRange, octaveRange_);
        declarePin(pin::MidiIn, midiIn_);
        declarePin(pin::MidiOut, midiOut_);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        const uint8_t type = message.typeWithZeroVelocityOff();
        if (type != NoteOn && type != NoteOff)
        {
            midiOut_.sendMidi(data, size); // passed on as it came
            return;
        }
        if (message.namesNote())
            held_.set(message.data1(), type == NoteOn);
        if (mode_.currentValue() == Off)
            midiOut_.sendMidi(data, size);
    }

    void onPinsChanged() override
    {
        if (mode_.currentValue() == Off)
        {
            endNote(-1);
            selectProcessRoutine(&Arpeggiator::idleProcess);
            allowSleep(true);
        }
        else
        {
            selectProcessRoutine(&Arpeggiator::clockRoutine);
            allowSleep(false);
        }
    }

private:
    void clockRoutine(int32_t startIndex, int32_t frameCount)
    {
        const float* clock = clockIn_.bufferStart();
        for (int32_t i = startIndex; i < startIndex + frameCount; ++i)
        {
            const bool high = clock[i] > 0.0f; // NaN is low
            if (high == clockHigh_)
                continue;
            clockHigh_ = high;
            if (high)
                nextNote(i);
            else
                endNote(i);
        }
    }

    void endNote(int32_t time)
    {
        if (soundingNote_ < 0)
            return;
        sendMessage(midiOut_, NoteOff, static_cast<uint8_t>(soundingNote_), kNoteOffVelocity, time);
        soundingNote_ = -1;
    }

    // The next held note above (step +1) or below (step -1) start, wrapping
    // around; start itself when no other note is held.
    int32_t search(int32_t start, int32_t step) const
    {
        for (int32_t n = (start + step) & 127; n != start; n = (n + step) & 127)
            if (held_.test(n))
                return n;
        return start;
    }

    // A negative range counts as 0 in every mode.
    int32_t range() const
    {
        const int32_t r = octaveRange_.currentValue();
        return r > 0 ? r : 0;
    }

    uint32_t randomBits()
    {
        // xorshift32: deterministic, so renders repeat.
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        return random_;
    }

    int32_t upAndDown(int32_t start)
    {
        int32_t n = start;
        int32_t from = start;
        for (int turns = 0; turns < 2;)
        {
            if (goingUp_)
            {
                n = search(from, +1);
                if (n > from)
                    return n;
                if (octave_ < range())
                {
                    ++octave_;
                    return n;
                }
                goingUp_ = false;
            }
            else
            {
                n = search(from, -1);
                if (n < from)
                    return n;
                if (octave_ != 0)
                {
                    --octave_;
                    return n;
                }
                goingUp_ = true;
            }
            // Turned: search the other way from the same note, without
            // repeating it.
            n = from;
            ++turns;
        }
        return n;
    }

    void nextNote(int32_t time)
    {
        const int32_t start = position_;
        const int32_t mode = mode_.currentValue();
        int32_t n = start;
        switch (mode)
        {
        case Up:
            n = search(start, +1);
            if (n <= start)
                octave_ = octave_ < range() ? octave_ + 1 : 0;
            break;
        case Down:
            n = search(start, -1);
            if (n >= start)
                octave_ = octave_ != 0 ? octave_ - 1 : range();
            break;
        case UpAndDown:
            n = upAndDown(start);
            break;
        case Random:
        {
            const int32_t d = 1 + static_cast<int32_t>(randomBits() & 7);
            for (int32_t k = 0; k < d; ++k)
            {
                n = search(n, -1);
                position_ = n;
            }
            // In 64 bits: the range may be the largest int.
            octave_ = static_cast<int32_t>((int64_t{octave_} + d) % (int64_t{range()} + 1));
            break;
        }
        default:
            break; // any other mode holds its position
        }

        if (held_.test(n))
        {
            position_ = n;
            // Octaves above the top fold down into the highest one that fits,
            // counted without forming 12 x octave, which overflows.
            const int32_t out = n + 12 * std::min(octave_, (127 - n) / 12);
            soundingNote_ = out;
            sendMessage(midiOut_, NoteOn, static_cast<uint8_t>(out), kNoteOnVelocity, time);
        }
        else if (mode == Down)
        {
            position_ = 127; // the next down run starts from the top
            octave_ = range();
        }
        else
        {
            position_ = 0;
            octave_ = 0;
        }
    }

    mp::AudioInPin clockIn_;
    mp::IntInPin mode_;
    mp::IntInPin octaveRange_;
    mp::MidiInPin midiIn_;
    mp::MidiOutPin midiOut_;

    bool clockHigh_ = false;
    std::bitset<128> held_;
    int32_t position_ = 0;
    int32_t octave_ = 0;
    int32_t soundingNote_ = -1;
    bool goingUp_ = true;
    uint32_t random_ = 0x9E3779B9u;
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::Arpeggiator);
