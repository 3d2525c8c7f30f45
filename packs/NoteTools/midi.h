// How the pack's modules read and write MIDI.
//
// Messages arrive whole, status byte first; there is no running status.
// Data bytes missing from a short message read as 0, and nothing outside the
// message is ever read. Messages a module builds are 3 bytes; messages it
// passes on unchanged go out as their first 4 bytes (zero-padded).
#pragma once

#include <mp/pins.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace note_tools
{

enum MidiType : uint8_t
{
    NoteOff = 0x80,
    NoteOn = 0x90,
    PolyPressure = 0xA0,
    ControlChange = 0xB0,
    ProgramChange = 0xC0,
    ChannelPressure = 0xD0,
    PitchBend = 0xE0,
};

constexpr uint8_t kAllNotesOff = 123;

struct MidiMessage
{
    uint8_t bytes[4] = {}; // the first four bytes, zero-padded

    MidiMessage(const uint8_t* data, int32_t size)
    {
        if (data && size > 0)
            std::memcpy(bytes, data, static_cast<size_t>(size < 4 ? size : 4));
    }

    uint8_t type() const { return bytes[0] & 0xF0; }
    uint8_t channel() const { return bytes[0] & 0x0F; }
    uint8_t data1() const { return bytes[1]; }
    uint8_t data2() const { return bytes[2]; }
    // A first data byte above 127 names no note (nor controller) and must not
    // index a table; the second byte (velocity, value) is read as it comes.
    bool namesNote() const { return bytes[1] < 0x80; }
    // Note-on with velocity 0 read as note-off, for the modules that do so.
    uint8_t typeWithZeroVelocityOff() const
    {
        return type() == NoteOn && data2() == 0 ? static_cast<uint8_t>(NoteOff) : type();
    }

    // Passes the message on as 4 bytes.
    void forward(mp::MidiOutPin& out) const { out.sendMidi(bytes, 4); }
};

// 128 note flags as two words, so the highest held note is one bit scan.
class NoteSet
{
public:
    void set(uint8_t note, bool on = true)
    {
        const uint64_t bit = uint64_t{1} << (note & 63);
        words_[note >> 6 & 1] = on ? (words_[note >> 6 & 1] | bit) : (words_[note >> 6 & 1] & ~bit);
    }
    void reset(uint8_t note) { set(note, false); }
    void reset() { words_[0] = words_[1] = 0; }
    bool test(int32_t note) const { return (words_[(note >> 6) & 1] >> (note & 63)) & 1; }
    // The highest note held, or -1.
    int32_t highest() const
    {
        if (words_[1])
            return 127 - std::countl_zero(words_[1]);
        if (words_[0])
            return 63 - std::countl_zero(words_[0]);
        return -1;
    }

private:
    uint64_t words_[2] = {};
};

// Sends a 3-byte message built by the module (time -1: the block position).
inline void sendMessage(mp::MidiOutPin& out, uint8_t status, uint8_t data1, uint8_t data2,
                        int32_t time = -1)
{
    const uint8_t message[3] = {status, data1, data2};
    out.sendMidi(message, 3, time);
}

} // namespace note_tools
