// MIDI for qvhost: Standard MIDI Files in and out, hex messages typed on the
// command line, and readable descriptions for the event log.
#pragma once

#include "timed_message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost
{

// Every channel message of every track, merged in time order, with the file's
// tempo map applied. Throws qv::Error for an unreadable or corrupt file.
std::vector<qv::TimedMessage<double>> readMidiFile(const std::string& path);

// The same for a file's bytes already in memory; path is named in errors.
std::vector<qv::TimedMessage<double>> parseMidiFile(const std::vector<uint8_t>& file,
                                                    const std::string& path);

// Writes messages as a one-track Standard MIDI File (120 bpm, 960 ticks per
// quarter note), through a temporary file renamed at the end.
void writeMidiFile(const std::string& path, const std::vector<qv::TimedMessage<double>>& messages);

// "note-on ch 1 note 60 vel 100" and the like; hex for anything else.
std::string describeMidi(const std::vector<uint8_t>& bytes);

} // namespace qvhost
