// Blocks of memory that module instances of one host share by name and
// sample rate, such as lookup tables the first instance fills.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace qv
{

class SharedTables
{
public:
    // Returns the block for (name, sampleRate), zero-filled when new; isNew is
    // true only for the caller that created it. A request larger than the
    // existing block returns null, since the block cannot grow under its users.
    void* obtain(const std::u16string& name, float sampleRate, int32_t size, bool& isNew);

    size_t count() const { return tables_.size(); }

private:
    struct Table
    {
        std::unique_ptr<uint8_t[]> bytes;
        int32_t size = 0;
    };
    std::map<std::pair<std::u16string, float>, Table> tables_;
};

} // namespace qv
