// Control values written as text by people (command lines, patch files),
// turned into the bytes a pin receives; and pins named as people name them.
// The audio-input values (units, scales, ranges, wrapping) live in
// pin_units.cpp.
#pragma once

#include "descriptions.h"
#include "error.h"

#include <cstdint>
#include <map>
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

// A control pin's value bytes as a number: an int, a bool as 0 or 1, else a
// float. Any thread; allocates nothing.
double numberOfBytes(const PinDescription& pin, const std::vector<uint8_t>& bytes);

// Whether an audio pin has a unit of its own, other than volts.
bool hasOwnUnit(const PinDescription& pin);

// A float input's value typed in its scale's unit ("-6dB" on a gain of which
// 1 is unity) or in its own unit ("5ms" on an input in seconds, whose volts
// per unit is 1) as the value itself; a value outside the pin's range is
// refused with the range. Throws Error naming the unit the pin takes.
double valueOnScale(const PinDescription& pin, const std::string& text);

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

// What a value typed for an audio input may depend on besides the pin: the
// module's int inputs as set (the delay network's Time Mode and Max Delay)
// and the sample rate. An input not named here holds its default.
struct ValueContext
{
    double sampleRate = 0;               // 0: not known
    std::map<std::string, int32_t> ints; // int input's name -> its value
};

// The context of a node from its settings as typed (pin name or index ->
// a label or a number) and the rate it runs at. Settings that are no int
// input's value are left out: they are refused where they are read.
ValueContext valueContext(const ModuleDescription& module,
                          const std::vector<std::pair<std::string, std::string>>& settings,
                          double sampleRate);

// The sample value for an audio input: a bare number is the sample value
// itself (1.0 = 10 V); a number with a suffix of volts (V, mV), of the pin's
// linear unit (kHz, Hz, dB, min, s, ms; through its volts per unit) or of its
// scale's unit (through the scale's curve, in the mode the context gives) is
// converted. A value outside the pin's range is refused (checkInRange).
// Throws Error naming the suffixes the pin takes. Any thread; allocates.
double parseSampleValue(const PinDescription& pin, const std::string& text,
                        const ValueContext& context);
// The same with every other input at its default and the rate unknown.
double parseSampleValue(const PinDescription& pin, const std::string& text);

// Throws Error unless the sample value lies within the pin's range (when it
// has one). The message gives the range in the unit of the suffix typed
// ("Attack takes 1 ms .. 10 s; got 20 s"); "" is a bare sample value.
void checkInRange(const PinDescription& pin, double sample, const std::string& suffix,
                  const ValueContext& context);

// The suffixes an audio input takes, for people: "s, ms, V", "kHz, Hz, V".
std::string acceptedUnits(const PinDescription& pin);

// A sample value as its user thinks of it: on the pin's scale when it has
// one ("100 ms", "-6.02 dB", "440 Hz"), else as formatInUnit.
std::string formatOnScale(const PinDescription& pin, double sample, const ValueContext& context);

// One line when the module wraps the value around (a delay longer than the
// delay network's buffer): the pin, the value, what it holds and where it
// lands; empty when the value does not wrap or the rate is not known.
std::optional<std::string> wrapNotice(const PinDescription& pin, double sample,
                                      const ValueContext& context);

// A sample value on an audio pin in the unit its user reads (the pin's own
// unit, else volts): 100 on a pin of 1 V per Hz is 1000 (Hz). Any thread.
double sampleInUnit(const PinDescription& pin, double sample);
// The inverse: a value in the pin's unit (else volts) as a sample value.
double sampleFromUnit(const PinDescription& pin, double value);

// A value in the unit of the pin's scale (s, Hz, dB) as a sample value, and
// back: through the envelope's time curve, the octaves of a pitch, a gain's
// decibels or the time mode the context gives. sampleOnScale throws Error for
// a time or frequency of 0 or less; a gain of no positive ratio is -inf dB.
// Any thread; allocates only to throw.
double sampleOnScale(const PinDescription& pin, double value, const ValueContext& context);
double scaleOfSample(const PinDescription& pin, double sample, const ValueContext& context);

// A sample value on an audio pin as its user reads it ("1 kHz", "5 V").
std::string formatInUnit(const PinDescription& pin, double sample);

} // namespace qv
