#pragma once

#include <cstdint>

// A circular byte queue. A plain record, not an object: its owner keeps it by value and serialises
// access (no lock of its own).
//
// Storage layout: capacity bytes, a power of two of at least 8 once allocated. The bytes held
// (used of them) run from the read position forward and wrap at the end of the storage; the write
// position is where the next byte goes. Both positions stay below the capacity.
//
//   [....RRRRRRRR....]    read position 4, used 8, write position 12
//   [RRR.........RRRR]    read position 12, used 7, write position 3 (wrapped)
//
// A caller may fill or drain the storage in place: write at most contiguousWritableLength() bytes
// at writePointer() and commitWrite them, or take at most contiguousReadableLength() bytes at
// readPointer() and consume them. read and write copy in at most two pieces.
//
// Storage is taken with yMalloc; exhaustion is fatal, as for every growable vector.
class YRingBuffer {
public:
    // No storage; every field 0.
    YRingBuffer() = default;
    // Storage for the smallest power of two of at least 8 and at least capacity bytes, empty.
    explicit YRingBuffer(uint64_t capacity);
    ~YRingBuffer();

    YRingBuffer(const YRingBuffer&) = delete;
    YRingBuffer& operator=(const YRingBuffer&) = delete;

    // Exchanges storage and contents with `other`; the storage itself does not move, so pointers
    // into either buffer stay valid and now point into the other.
    void swap(YRingBuffer& other) noexcept;

    bool hasStorage() const { return m_storage != nullptr; }
    // Empties the buffer; the storage stays.
    void clear();

    // Bytes held.
    uint64_t length() const { return m_used; }
    uint64_t capacity() const { return m_capacity; }
    uint64_t freeSpace() const { return m_capacity - m_used; }
    // Bytes held from the read position up to the end of the storage (or of the bytes held).
    uint64_t contiguousReadableLength() const;
    // Free bytes from the write position up to the end of the storage (or of the free space).
    uint64_t contiguousWritableLength() const;
    uint8_t* readPointer() const { return m_storage + m_readPosition; }
    uint8_t* writePointer() const { return m_storage + m_writePosition; }

    // Drops n bytes from the front. Never more than length(): a larger n drops what is held.
    // Answers the bytes dropped.
    uint64_t consume(uint64_t n);
    // Counts n bytes written at writePointer() (wrapping) as held. Never more than freeSpace().
    // Answers the bytes counted.
    uint64_t commitWrite(uint64_t n);
    // Copies n bytes out in order and consumes them. Never more than length(): a larger n copies
    // what is held. Answers the bytes copied.
    uint64_t read(void* destination, uint64_t n);
    // Appends n bytes, first growing the storage (setCapacity of length() + n) when they do not fit.
    void write(const void* source, uint64_t n);
    // Reallocates to the smallest power of two of at least 8 and at least n bytes, keeping the bytes
    // held in order from offset 0. The storage may shrink, but never below the bytes held: such a
    // request is ignored (and logged).
    void setCapacity(uint64_t n);

private:
    uint64_t m_capacity = 0;
    uint8_t* m_storage = nullptr;  // yMalloc'd, owned
    uint64_t m_readPosition = 0;
    uint64_t m_writePosition = 0;
    uint64_t m_used = 0;
};
