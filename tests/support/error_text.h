// Test helper: the text of the qv::Error a call throws, so a case can check
// what a user would read; a call that throws nothing gives no text.
#pragma once

#include "error.h"

#include <string>

namespace qvtest
{

template <typename Call> std::string errorText(Call&& call)
{
    try
    {
        call();
    }
    catch (const qv::Error& e)
    {
        return e.what();
    }
    return {};
}

} // namespace qvtest
