// Control values typed in by the user, turned into the bytes a pin receives.
#pragma once

#include "descriptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost
{

// int: a whole number or one of the pin's labels; float: a number; bool:
// true/false, on/off, yes/no, 1/0; text: as given (UTF-8). Throws UserError.
std::vector<uint8_t> encodeControlValue(const qv::PinDescription& pin, const std::string& text);

// A value the module sent, as text for people (labels for enumerated ints).
std::string describeValue(const qv::PinDescription* pin, const std::vector<uint8_t>& bytes);

} // namespace qvhost
