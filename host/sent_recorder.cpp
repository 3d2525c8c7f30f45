/*
 * Records what a module sent in a block while reusing memory. add takes a byte buffer from spares_
 * for each new item, and clear hands the buffers back. keepHeadroom, called between blocks, grows
 * both lists to twice the largest block seen.
 */
#include "sent_recorder.h"

#include <cstring>

namespace qv
{

SentRecorder::SentRecorder(size_t items, size_t payloadBytes) : payloadBytes_(payloadBytes)
{
    items_.reserve(items);
    spares_.resize(items);
    for (auto& buffer : spares_)
        buffer.reserve(payloadBytes);
}

SentItem& SentRecorder::add(SentItem::Kind kind, int64_t blockStart, int32_t time, int32_t pin)
{
    std::vector<uint8_t> data;
    // With no spare left, the item gets an empty vector that allocates only once data is written.
    if (!spares_.empty())
    {
        data = std::move(spares_.back());
        spares_.pop_back();
    }
    // Pushing past the capacity of items_ reallocates, so a returned reference holds only until
    // the next add.
    items_.push_back(SentItem{kind, blockStart, time, pin, false, std::move(data)});
    if (items_.size() > mostItems_)
        mostItems_ = items_.size();
    return items_.back();
}

SentItem& SentRecorder::addValue(int64_t blockStart, int32_t time, int32_t pin, const void* data,
                                 size_t size)
{
    SentItem& item = add(SentItem::Kind::Value, blockStart, time, pin);
    item.data.resize(size);
    if (size > 0 && data)
        std::memcpy(item.data.data(), data, size);
    return item;
}

void SentRecorder::clear()
{
    for (auto& item : items_)
    {
        // Checking capacity keeps push_back from reallocating spares_; a buffer not kept is freed
        // when items_ is cleared.
        if (item.data.capacity() == 0 || spares_.size() == spares_.capacity())
            continue; // nothing to keep, or no room to keep it without allocating
        item.data.clear();
        spares_.push_back(std::move(item.data));
    }
    items_.clear();
}

bool SentRecorder::keepHeadroom()
{
    // A peak of 600 items asks for 1200 slots, and for items plus spares to reach 1200.
    const size_t wanted = 2 * mostItems_;
    if (items_.capacity() >= wanted && spares_.size() + items_.size() >= wanted)
        return false;
    items_.reserve(wanted);
    spares_.reserve(wanted);
    while (spares_.size() + items_.size() < wanted)
    {
        spares_.emplace_back();
        spares_.back().reserve(payloadBytes_);
    }
    return true;
}

} // namespace qv
