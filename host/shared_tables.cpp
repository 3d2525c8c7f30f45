/*
 * Hands out zero-filled blocks keyed by name and sample rate. The first obtain creates a block and
 * sets isNew, and later calls get the same pointer, which stays put because each block lives in
 * its own heap array.
 */
#include "shared_tables.h"

namespace qv
{

void* SharedTables::obtain(const std::u16string& name, float sampleRate, int32_t size, bool& isNew)
{
    isNew = false;
    if (size < 0)
        return nullptr;
    auto key = std::make_pair(name, sampleRate);
    auto it = tables_.find(key);
    if (it != tables_.end())
        return size <= it->second.size ? it->second.bytes.get() : nullptr;
    Table table;
    // A size of 0 still allocates one byte, so a new key never returns null.
    table.bytes = std::make_unique<uint8_t[]>(size > 0 ? size : 1); // value-initialised: zeros
    table.size = size;
    void* block = table.bytes.get();
    tables_.emplace(std::move(key), std::move(table));
    isNew = true;
    return block;
}

} // namespace qv
