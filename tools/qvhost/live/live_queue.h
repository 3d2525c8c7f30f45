// A lock-free queue of fixed-size records between exactly one writing and
// one reading thread, on JACK's ring buffer. Used between the main thread
// and the audio thread in both directions.
#pragma once

#include <jack/ringbuffer.h>

#include <cstddef>
#include <new>
#include <type_traits>

namespace qvhost
{

template <typename Record> class RecordQueue
{
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    // On the main thread: room for capacity records (rounded up by JACK).
    explicit RecordQueue(size_t capacity)
        : ring_(jack_ringbuffer_create((capacity + 1) * sizeof(Record)))
    {
        if (!ring_)
            throw std::bad_alloc();
        jack_ringbuffer_mlock(ring_); // best effort: a page fault in the audio thread is a stall
    }
    ~RecordQueue() { jack_ringbuffer_free(ring_); }
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // On the writing thread; never blocks or allocates. False when full.
    bool push(const Record& record)
    {
        if (jack_ringbuffer_write_space(ring_) < sizeof(Record))
            return false;
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&record), sizeof(Record));
        return true;
    }
    // On the reading thread; never blocks or allocates. False when empty.
    bool pop(Record& record)
    {
        if (jack_ringbuffer_read_space(ring_) < sizeof(Record))
            return false;
        jack_ringbuffer_read(ring_, reinterpret_cast<char*>(&record), sizeof(Record));
        return true;
    }

private:
    jack_ringbuffer_t* ring_;
};

} // namespace qvhost
