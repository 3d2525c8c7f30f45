/*
 * Gives time options a validator: text that qv::parseSeconds reads is rewritten as seconds, and
 * the empty message it returns means no text is ever rejected.
 */
#include "command.h"

#include "pin_values.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace qvhost
{

CLI::Validator timeUnits()
{
    return CLI::Validator(
        [](std::string& text)
        {
            if (const auto seconds = qv::parseSeconds(text))
            {
                char number[32];
                // %.17g keeps every digit of the double; "500ms" becomes "0.5".
                std::snprintf(number, sizeof number, "%.17g", *seconds);
                text = number;
            }
            return std::string();
        },
        "TIME", "time");
}

} // namespace qvhost
