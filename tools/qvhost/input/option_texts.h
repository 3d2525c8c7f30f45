// The small grammars of qvhost's options that name a pin and a time:
// --in PIN=SOURCE, --set PIN=VALUE, --at T:PIN=VALUE, --send T:PIN=BYTES.
#pragma once

#include <string>
#include <utility>

namespace qvhost
{

// "NAME=VALUE" -> (NAME, VALUE), split at the first '='. Throws qv::Error
// naming option unless NAME is non-empty.
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option);

// "T:REST" -> (T in seconds, REST), split at the first ':'. Throws qv::Error
// naming option and form unless T is a finite number of seconds, at least 0.
std::pair<double, std::string> splitTime(const std::string& text, const char* option,
                                         const char* form);

} // namespace qvhost
