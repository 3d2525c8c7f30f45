// The list of what a module sent during a block, kept without touching the
// heap once it has settled: clearing keeps the item slots, and the byte
// buffers of cleared values are kept for the next values.
#pragma once

#include "module_instance.h"

#include <cstddef>
#include <vector>

namespace qv
{

class SentRecorder
{
public:
    // Room for items sends, and as many payloads of up to payloadBytes.
    explicit SentRecorder(size_t items = 1024, size_t payloadBytes = 16);

    const std::vector<SentItem>& items() const { return items_; }
    // A new item; data is empty but keeps a reused buffer's capacity.
    SentItem& add(SentItem::Kind kind, int64_t blockStart, int32_t time, int32_t pin);
    // add() with a payload copied in.
    SentItem& addValue(int64_t blockStart, int32_t time, int32_t pin, const void* data,
                       size_t size);
    // Forgets the items; their buffers go back to the spares.
    void clear();
    // Between blocks: room for twice the most items one block has used, so a
    // block that sends up to that much allocates nothing. True when it grew.
    bool keepHeadroom();

private:
    std::vector<SentItem> items_;
    std::vector<std::vector<uint8_t>> spares_;
    size_t payloadBytes_;
    size_t mostItems_ = 0;
};

} // namespace qv
