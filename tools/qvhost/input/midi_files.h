// MIDI for qvhost: Standard MIDI Files in and out, hex messages typed on the
// command line, and readable descriptions for the event log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost
{

struct TimedMidi
{
    double seconds;
    std::vector<uint8_t> bytes;
};

// Every channel message of every track, merged in time order, with the file's
// tempo map applied. Throws UserError for an unreadable or corrupt file.
std::vector<TimedMidi> readMidiFile(const std::string& path);

// The same for a file's bytes already in memory; path is named in errors.
std::vector<TimedMidi> parseMidiFile(const std::vector<uint8_t>& file, const std::string& path);

// Writes messages as a one-track Standard MIDI File (120 bpm, 960 ticks per
// quarter note), through a temporary file renamed at the end.
void writeMidiFile(const std::string& path, const std::vector<TimedMidi>& messages);

// "90,3C,64" -> {0x90, 0x3C, 0x64}. Throws UserError.
std::vector<uint8_t> parseHexBytes(const std::string& text);

// "note-on ch 1 note 60 vel 100" and the like; hex for anything else.
std::string describeMidi(const std::vector<uint8_t>& bytes);

} // namespace qvhost
