// QVMIDICHORDNOTES and QVMIDIKEYCHORDS: a six-string guitar played from a
// keyboard. The first turns a key in a two-octave zone into a chord voicing
// (six string notes and levels); the second plays such a voicing, one string
// per strum step.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

#include <array>

namespace note_tools
{
namespace
{

namespace chordNotes = pins::QVMIDICHORDNOTES;
namespace keyChords = pins::QVMIDIKEYCHORDS;
// The strings' pins are runs from the first string's.
static_assert(chordNotes::StringNote6 == chordNotes::StringNote1 + 5 &&
              chordNotes::StringLevel6 == chordNotes::StringLevel1 + 5);
static_assert(keyChords::StringNote6 == keyChords::StringNote1 + 5 &&
              keyChords::StringLevel6 == keyChords::StringLevel1 + 5);

constexpr int kStrings = 6;
constexpr int kZoneLow = 40;  // 40..51 major chords on E..D#
constexpr int kZoneHigh = 63; // 52..63 minor chords on E..D#

// Open-position voicings, string 1 (lowest) to 6; 0 = string not played.
constexpr std::array<std::array<int32_t, kStrings>, 24> kChords = {{
    {40, 47, 52, 56, 59, 64}, // E major
    {41, 48, 53, 57, 60, 65}, // F major
    {42, 49, 54, 58, 61, 66}, // F# major
    {43, 50, 55, 59, 62, 67}, // G major
    {44, 51, 56, 60, 63, 68}, // G# major
    {0, 45, 52, 57, 61, 64},  // A major
    {46, 53, 58, 62, 65, 70}, // A# major
    {47, 54, 59, 63, 66, 71}, // B major
    {0, 48, 52, 55, 60, 64},  // C major
    {0, 49, 53, 56, 61, 65},  // C# major
    {0, 0, 50, 57, 62, 66},   // D major
    {0, 51, 55, 58, 63, 67},  // D# major
    {40, 47, 52, 55, 59, 64}, // E minor
    {41, 48, 53, 56, 60, 65}, // F minor
    {42, 49, 54, 57, 61, 66}, // F# minor
    {43, 50, 55, 58, 62, 67}, // G minor
    {44, 51, 56, 59, 63, 68}, // G# minor
    {0, 45, 52, 57, 60, 64},  // A minor
    {46, 53, 58, 61, 65, 70}, // A# minor
    {47, 54, 59, 62, 66, 71}, // B minor
    {0, 48, 55, 60, 63, 67},  // C minor
    {0, 49, 52, 56, 61, 64},  // C# minor
    {0, 0, 50, 57, 62, 65},   // D minor
    {0, 0, 54, 58, 63, 66},   // D# minor
}};

enum ChordMode : int32_t
{
    PowerChord = 0,
    FullPacked = 1,
    PowerChordLow = 2,
    FullOnStrings = 3,
};

} // namespace

class ChordNotes : public mp::MpBase
{
public:
    explicit ChordNotes(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(chordNotes::MidiIn, midiIn_);
        declarePin(chordNotes::Mode, mode_);
        declarePin(chordNotes::NoteOut, noteOut_);
        for (int k = 0; k < kStrings; ++k)
            declarePin(chordNotes::StringNote1 + k, stringNotes_[k]);
        for (int k = 0; k < kStrings; ++k)
            declarePin(chordNotes::StringLevel1 + k, stringLevels_[k]);
    }

    // Only note-ons choose chords (velocity 0 included); outputs send only
    // what changed.
    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        if (message.type() != NoteOn)
            return;
        const int32_t n = message.data1();
        const bool inZone = n >= kZoneLow && n <= kZoneHigh;
        const bool minor = n > 51;
        switch (mode_.currentValue())
        {
        case PowerChord:
            if (inZone)
                assign(n, {n, n + 7, n + 12, 0, 0, 0},
                       minor ? Levels{40, 95, 100, 0, 0, 0} : Levels{100, 95, 20, 0, 0, 0});
            break;
        case PowerChordLow:
            if (inZone && minor)
                assign(n, {n - 12, n - 5, n, 0, 0, 0}, {100, 95, 95, 0, 0, 0});
            else if (inZone)
                assign(n, {n, n + 7, n + 12, 0, 0, 0}, {100, 95, 20, 0, 0, 0});
            break;
        case FullPacked:
        case FullOnStrings:
        {
            for (auto& level : stringLevels_)
                level = 100;
            if (!inZone)
                break;
            auto notes = kChords[n - kZoneLow];
            if (mode_.currentValue() == FullPacked)
            {
                // Played strings to the front, in order; the silent ones last.
                Levels packed{};
                int used = 0;
                for (int32_t note : notes)
                    if (note != 0)
                        packed[used++] = note;
                notes = packed;
            }
            noteOut_ = n;
            for (int k = 0; k < kStrings; ++k)
                stringNotes_[k] = notes[k];
            break;
        }
        default:
            break;
        }
    }

private:
    using Levels = std::array<int32_t, kStrings>;

    void assign(int32_t note, const Levels& strings, const Levels& levels)
    {
        noteOut_ = note;
        for (int k = 0; k < kStrings; ++k)
            stringNotes_[k] = strings[k];
        for (int k = 0; k < kStrings; ++k)
            stringLevels_[k] = levels[k];
    }

    mp::MidiInPin midiIn_;
    mp::IntInPin mode_;
    mp::IntOutPin noteOut_;
    mp::IntOutPin stringNotes_[kStrings];
    mp::IntOutPin stringLevels_[kStrings];
};

class KeyChords : public mp::MpBase
{
public:
    explicit KeyChords(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(keyChords::MidiIn, midiIn_);
        declarePin(keyChords::Mode, mode_);
        declarePin(keyChords::Direction, direction_);
        declarePin(keyChords::Key, key_);
        for (int k = 0; k < kStrings; ++k)
            declarePin(keyChords::StringNote1 + k, stringNotes_[k]);
        for (int k = 0; k < kStrings; ++k)
            declarePin(keyChords::StringLevel1 + k, stringLevels_[k]);
        declarePin(keyChords::StrumIn, strumIn_);
        declarePin(keyChords::NoteOnOut, noteOnOut_);
        declarePin(keyChords::NoteOffOut, noteOffOut_);
        declarePin(keyChords::AllNotesOffOut, allNotesOffOut_);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        const uint8_t v = message.data2();
        // Levels are percentages of the velocity; 0.01 is the float just
        // below it, so 100 % of 100 gives 99.
        constexpr double kPercent = static_cast<double>(0.01f);
        for (int k = 0; k < kStrings; ++k)
            stringVelocities_[k] = saturatedInt32(v * (stringLevels_[k].currentValue() * kPercent));
        if (mode_.currentValue() == 1)
            message.forward(noteOnOut_);
        if (mode_.currentValue() != 0 || message.data1() != key_.currentValue())
            return;
        if (message.type() == NoteOn)
        {
            sendMessage(allNotesOffOut_, ControlChange, kAllNotesOff, 0);
        }
        else if (message.type() == NoteOff)
        {
            for (int k = 0; k < kStrings; ++k)
                sendMessage(noteOffOut_, static_cast<uint8_t>(NoteOff + k),
                            static_cast<uint8_t>(stringNotes_[k].currentValue() & 0xFF), v);
        }
    }

    // Huge levels scale past the int range, where a plain conversion is
    // undefined: such products stop at the range's ends.
    static int32_t saturatedInt32(double x)
    {
        if (x >= 2147483647.0)
            return INT32_MAX;
        if (x <= -2147483648.0)
            return INT32_MIN;
        return static_cast<int32_t>(x);
    }

    // A strum step: StrumIn settling on 0.5, 1.0 ... 3.0 strikes one string.
    void onPinsChanged() override
    {
        if (!strumIn_.streamChanged())
            return;
        const float s = strumIn_.currentValue();
        int step = -1;
        for (int i = 0; i < kStrings; ++i)
            if (s == 0.5f * static_cast<float>(i + 1))
                step = i;
        const int32_t direction = direction_.currentValue();
        if (step < 0 || (direction != 0 && direction != 1))
            return;
        const int k = direction == 0 ? step : kStrings - 1 - step;
        sendMessage(noteOnOut_, static_cast<uint8_t>(NoteOn + k),
                    static_cast<uint8_t>(stringNotes_[k].currentValue() & 0xFF),
                    static_cast<uint8_t>(stringVelocities_[k] & 0xFF));
    }

private:
    mp::MidiInPin midiIn_;
    mp::IntInPin mode_, direction_, key_;
    mp::IntInPin stringNotes_[kStrings];
    mp::IntInPin stringLevels_[kStrings];
    mp::AudioInPin strumIn_;
    mp::MidiOutPin noteOnOut_, noteOffOut_, allNotesOffOut_;
    int32_t stringVelocities_[kStrings] = {};
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::ChordNotes);
MP_MODULE_CLASS(note_tools::KeyChords);
