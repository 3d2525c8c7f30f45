// QVMIDIROUTER16GTR: spreads notes over six guitar strings, one note per
// string at a time, each string within its own range.
//
// Any update of Reset frees all strings.
#include "NoteTools_pins.h"
#include "midi.h"

#include <mp/module_class.h>

namespace note_tools
{
namespace
{

namespace pin = pins::QVMIDIROUTER16GTR;

constexpr int kStrings = 6;
static_assert(pin::StringOut6 == pin::StringOut1 + kStrings - 1);
// Inclusive note ranges of strings 1 to 6.
constexpr int32_t kLowest[kStrings] = {40, 45, 50, 55, 59, 64};
constexpr int32_t kHighest[kStrings] = {55, 60, 65, 70, 74, 88};
// Strings are tried middle first: 4, 5, 6, 3, 2, 1 (as indices from 0).
constexpr int kSearchOrder[kStrings] = {3, 4, 5, 2, 1, 0};

} // namespace

class StringRouter : public mp::MpBase
{
public:
    explicit StringRouter(mp::IMpUnknown* host) : MpBase(host)
    {
        declarePin(pin::MidiIn, midiIn_);
        for (int s = 0; s < kStrings; ++s)
            declarePin(pin::StringOut1 + s, stringOuts_[s]);
        declarePin(pin::Reset, reset_);
    }

    void onMidiInput(int32_t, const uint8_t* data, int32_t size) override
    {
        const MidiMessage message(data, size);
        const int32_t n = message.data1();
        const uint8_t type = message.type(); // a velocity-0 note-on is still a note-on here
        if (type != NoteOn && type != NoteOff)
            return; // only notes are routed
        for (int s : kSearchOrder)
        {
            if (n < kLowest[s] || n > kHighest[s])
                continue;
            if (type == NoteOff)
            {
                if (stringNote_[s] == n)
                {
                    message.forward(stringOuts_[s]);
                    stringNote_[s] = 0;
                    return;
                }
                continue;
            }
            // Notes 75..88 exist only on string 6 and 40..44 only on string 1:
            // they take their string over from the note it plays.
            const bool takeOver =
                stringNote_[s] != 0 && ((s == 5 && n >= 75) || (s == 0 && n <= 44));
            if (stringNote_[s] != 0 && !takeOver)
                continue;
            if (takeOver)
                sendMessage(stringOuts_[s], NoteOff, static_cast<uint8_t>(stringNote_[s]), 0);
            message.forward(stringOuts_[s]);
            stringNote_[s] = n;
            return;
        }
    }

    // Notes held at a reset are forgotten; their note-offs will be dropped.
    void onPinsChanged() override
    {
        if (reset_.wasUpdated())
            for (int32_t& note : stringNote_)
                note = 0;
    }

private:
    mp::MidiInPin midiIn_;
    mp::MidiOutPin stringOuts_[kStrings];
    mp::IntInPin reset_;
    int32_t stringNote_[kStrings] = {};
};

} // namespace note_tools

MP_MODULE_CLASS(note_tools::StringRouter);
