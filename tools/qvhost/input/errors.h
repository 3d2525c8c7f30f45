#pragma once

#include <stdexcept>

namespace qvhost
{

// Bad input from the user: reported as one line, exit status 2.
struct UserError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

} // namespace qvhost
