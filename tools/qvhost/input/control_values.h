// Values a module sent, as text for people.
#pragma once

#include "descriptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost
{

// A value the module sent, as text for people (labels for enumerated ints).
std::string describeValue(const qv::PinDescription* pin, const std::vector<uint8_t>& bytes);

} // namespace qvhost
