// The one error every part of the host throws for a fault people can mend:
// a bad patch, value, description or file. It carries where the fault lies
// (file, node, pin, each when known) so a caller can point at it, and its
// text reads "file: node "n", pin "p": what is wrong".
#pragma once

#include <stdexcept>
#include <string>

namespace qv
{

// Where a fault lies; empty parts are not known or do not apply.
struct Where
{
    std::string file = {};
    std::string node = {};
    std::string pin = {};
};

class Error : public std::runtime_error
{
public:
    // A message that names what it needs itself.
    explicit Error(const std::string& message);
    // The message after the place: "file: node "n", pin "p": message".
    Error(Where where, const std::string& message);

    const std::string& file() const { return where_.file; }
    const std::string& node() const { return where_.node; }
    const std::string& pin() const { return where_.pin; }

private:
    Where where_;
};

} // namespace qv
