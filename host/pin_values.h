// Control values written as text by people (command lines, patch files),
// turned into the bytes a pin receives; and pins named as people name them.
#pragma once

#include "descriptions.h"
#include "error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv
{

// A strict number parse: the whole text must be a finite number.
std::optional<double> parseNumber(const std::string& text);

// int: a whole number or one of the pin's labels; float: a number; bool:
// true/false, on/off, yes/no, 1/0; text: as given (UTF-8). Throws Error.
std::vector<uint8_t> encodeControlValue(const PinDescription& pin, const std::string& text);

// "90,3C,64" -> {0x90, 0x3C, 0x64}: a MIDI message typed in. Throws Error.
std::vector<uint8_t> parseHexBytes(const std::string& text);

// Throws Error unless the bytes are one whole MIDI message: a status
// byte followed by as many data bytes (below 80) as it takes, or a system
// exclusive message from F0 to F7.
void checkMidiMessage(const std::vector<uint8_t>& bytes);

// The length of the message a status byte begins (the status and its data
// bytes); 0 for a system exclusive start, which runs to F7, and for a data byte.
size_t midiMessageLength(uint8_t status);

// How many of the bytes a module sent make its message: the pack's modules
// pass messages on as four bytes, so a shorter message arrives with zero
// bytes after it, which a MIDI port or a reader must not see. Bytes that are
// no such padded message count whole. Any thread; allocates nothing.
size_t unpaddedMidiLength(const uint8_t* bytes, size_t size);

// A length as people type it, in seconds: a bare number of seconds, or one
// followed by min, s or ms (the units a time pin takes). Empty for anything
// else, a number beyond a double included.
std::optional<double> parseSeconds(const std::string& text);

// The sample value for an audio pin: a bare number is the sample value itself
// (1.0 = 10 V); a number with a suffix of the pin's unit (kHz, Hz, dB, s, ms)
// or of volts (V, mV) is converted through the pin's volts per unit.
// Throws Error naming the suffixes the pin takes.
double parseSampleValue(const PinDescription& pin, const std::string& text);

// A sample value on an audio pin in the unit its user reads (the pin's own
// unit, else volts): 100 on a pin of 1 V per Hz is 1000 (Hz). Any thread.
double sampleInUnit(const PinDescription& pin, double sample);
// The inverse: a value in the pin's unit (else volts) as a sample value.
double sampleFromUnit(const PinDescription& pin, double value);

// A sample value on an audio pin as its user reads it ("1 kHz", "5 V").
std::string formatInUnit(const PinDescription& pin, double sample);


} // namespace qv
