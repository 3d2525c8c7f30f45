/*
 * Splits the texts of the pin-and-time options, throwing qv::Error that quotes both the option and
 * what was typed.
 */
#include "option_texts.h"

#include "error.h"
#include "sources.h"

namespace qvhost
{

std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option)
{
    const auto eq = text.find('=');
    // eq == 0 refuses an empty name such as "=5"; an empty value after the '=' is allowed.
    if (eq == std::string::npos || eq == 0)
        throw qv::Error(std::string(option) + " \"" + text + "\": expected PIN=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

std::pair<double, std::string> splitTime(const std::string& text, const char* option,
                                         const char* form)
{
    const auto colon = text.find(':');
    // Without a colon t stays empty and it throws just as for an unparsable number; "1.5:gain=2"
    // gives (1.5, "gain=2").
    const auto t = colon == std::string::npos ? std::nullopt : parseNumber(text.substr(0, colon));
    if (!t || *t < 0)
        throw qv::Error(std::string(option) + " \"" + text + "\": expected " + form +
                        " with T in seconds");
    return {*t, text.substr(colon + 1)};
}

} // namespace qvhost
