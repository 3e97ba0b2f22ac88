#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;
class YMutableString;
class YInputStream;

// Option of YData::rangeOfBytes: compare the pattern only with the start of the search range, then
// only with its end. No other option bit has a meaning.
constexpr uint64_t YDataAnchoredSearch = 2;

// Read-only view of a run of bytes. Equality, hash, description, copy and mutableCopy are shared by
// every data class. Immutable data may be shared between threads; YMutableData has one owner.
Y_STATICS(YData);

class YData : public YInherits<YObject, YData_statics::typeNameVal> {
public:
    // First byte; null when the length is 0 (YMutableData may keep storage while empty).
    virtual const void* bytes() = 0;
    // Copies min(maxLength, length) bytes; a null destination copies nothing.
    virtual void getBytes(void* destination, uint64_t maxLength);
    // A new YConstData holding a copy. The range is clipped to the data.
    virtual YSmartPtr<YData> subdataWithRange(uint64_t location, uint64_t length);
    virtual uint64_t length() = 0;

    bool isEqual(YObject* other) override;
    // XOR of the first length/8 64-bit words (at most 16, machine byte order) and the length.
    uint64_t hash() override;
    // "<data: " + upper-case hex digits, or "huge amount (N) of uninteresting bytes" from 64 bytes.
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    // Factories of immutable data (YConstData). A null pointer or length 0 gives empty data.
    static YSmartPtr<YData> dataWithBytes(const void* bytes, uint64_t length);
    // Adopts a yMalloc'd buffer, freed with the object unless freeWhenDone is false. An empty
    // request (null or length 0) adopts nothing: the caller keeps the buffer.
    static YSmartPtr<YData> dataWithBytesNoCopy(void* bytes, uint64_t length);
    static YSmartPtr<YData> dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone);
    // The whole file (a YMutableData), or null when it cannot be opened or read.
    static YSmartPtr<YData> dataWithContentsOfFile(YString* path);
    // Everything the stream delivers until its end, read in steps of 2048 bytes, the bytes that
    // come together with the end included (a YMutableData); null for a null stream or any failure.
    // While the stream has nothing yet, waits for it with the stream's time-out; a wait that ends
    // without data (time-out, cancel) is a failure too.
    static YSmartPtr<YData> dataWithContentsOfStream(YInputStream* stream);
    // Bytes from hexadecimal text (either case, high nibble first); null for null input, an odd
    // length or any character outside 0-9, a-f, A-F.
    static YSmartPtr<YData> dataWithHexString(YString* text);
    static YSmartPtr<YData> dataWithHexString(const char* text);

    // First match of the pattern inside range, or {kYNotFound, 0}. Options: YDataAnchoredSearch.
    // An empty pattern matches at range.location.
    YRange rangeOfBytes(const void* pattern, uint64_t patternLength, uint64_t options, YRange range);
    YRange rangeOfBytesInData(const void* pattern, uint64_t patternLength, uint64_t options);
    YRange rangeOfData(YData* other, uint64_t options, YRange range);

    // New mutable string, two lower-case hex digits per byte.
    YSmartPtr<YMutableString> hexString();

    // The debug console's hex dump of the bytes at the info level (its first 2 GiB at most).
    void debugHexDump();
};

// Immutable bytes: a heap copy, or a caller's buffer adopted without copying.
Y_STATICS(YConstData);

class YConstData final : public YInherits<YData, YConstData_statics::typeNameVal> {
public:
    ~YConstData() override;

    const void* bytes() override { return m_bytes; }
    uint64_t length() override { return m_length; }

private:
    friend class YData;
    friend class YMutableData;
    // Reads the external flag: only bytes the object owns are shared with views of them.
    friend YSmartPtr<YData> yDataSharedSubdata(YData* data, uint64_t location, uint64_t length);
    // Takes the bytes as they are (no copy). external: the buffer belongs to somebody else and is
    // not freed with the object. A null pointer or length 0 stores null and 0 and takes nothing.
    YConstData(void* bytes, uint64_t length, bool external);

    bool m_external = false;
    uint8_t* m_bytes = nullptr;  // null exactly when m_length is 0
    uint64_t m_length = 0;
};

// Growable bytes under the growable-vector policy (foundation/YGrowableVector.h), applied at every
// length change. Every constructor sets kYGrowthPowerOfTwo; setKeepCapacity adds
// kYGrowthKeepCapacity. Added bytes are never cleared (only dataWithLength zero-fills). Ranges are
// clipped to the data.
Y_STATICS(YMutableData);

class YMutableData final : public YInherits<YData, YMutableData_statics::typeNameVal> {
public:
    YMutableData() = default;
    ~YMutableData() override;

    const void* bytes() override { return m_bytes; }
    uint64_t length() override { return m_length; }
    // The same storage for writing; valid until the next length change.
    uint8_t* mutableBytes() { return m_bytes; }
    uint64_t capacity() const { return m_capacity; }
    uint8_t flags() const { return m_flags; }

    static YSmartPtr<YMutableData> data();
    static YSmartPtr<YMutableData> dataWithBytes(const void* bytes, uint64_t length);
    // Exactly n bytes reserved (none for 0), length 0. The reservation lasts until the first length
    // change unless setKeepCapacity was called. Up to kBlockStorageLimit bytes are reserved in the
    // object's own heap block, after its fields, a spare block of the thread where it has one (a
    // short message made, sent and released costs no allocation). The storage moves to a block of
    // its own, as any reallocation would move it, once it has to change.
    static YSmartPtr<YMutableData> dataWithCapacity(uint64_t n);
    static constexpr uint64_t kBlockStorageLimit = 512;
    // Exactly n bytes reserved (none for 0), length 0, in a heap block of their own, placed so that
    // byte `offset` of the storage lies at the address of `source` modulo kCopyAlignment: for a
    // writer that is about to copy a long run from `source` to there. memcpy runs fastest between
    // addresses equal modulo 32; otherwise it takes up to a fifth longer, and many times longer when
    // the destination lies a few bytes past the source modulo 4096 (each load then waits on the
    // store just before it). Only `source`'s address is used. The placement lasts as long as the
    // reservation: storage that has to move is reallocated or copied as any other.
    static YSmartPtr<YMutableData> dataWithCapacityAligned(uint64_t n, uint64_t offset, const void* source);
    static constexpr uint64_t kCopyAlignment = 64;
    // Length n, all bytes 0.
    static YSmartPtr<YMutableData> dataWithLength(uint64_t n);

    void setLength(uint64_t n) {
        // Storage that never shrinks and already holds n bytes stays as it is: the policy's
        // answer, without asking it.
        if ((m_flags & kYGrowthKeepCapacity) && n <= m_capacity) {
            m_length = n;
            return;
        }
        resizeStorage(n);
    }
    // Storage for at least n bytes: when it has to grow, exactly n (no power of two), the length and
    // the bytes kept. Like dataWithCapacity's, the reservation lasts until the next length change
    // unless setKeepCapacity was called. Heap exhaustion is fatal, as in every length change.
    void reserveCapacity(uint64_t n);
    // A null source extends the length by n and leaves the new bytes for the caller to fill.
    void appendBytes(const void* source, uint64_t n);
    // Inline while the storage stays as it is: the common case of a byte-by-byte writer.
    void appendByte(uint8_t byte) {
        uint64_t n = m_length + 1;
        if (m_bytes && yGrowableCapacity(m_capacity, n, m_flags) == m_capacity) {
            m_bytes[m_length] = byte;
            m_length = n;
            return;
        }
        appendBytes(&byte, 1);
    }
    void appendData(YData* other);
    void removeBytesInRange(uint64_t location, uint64_t length);
    // A null source leaves the inserted bytes unwritten.
    // The source must not point into this data.
    void replaceBytesInRange(uint64_t location, uint64_t length, const void* source, uint64_t sourceLength);
    // A copy of other's bytes; null empties the data.
    void setData(YData* other);
    // A new YConstData that takes this data's storage over without copying the bytes, the storage
    // first cut to the length; this data is left empty, without storage. For a writer that builds
    // bytes here and hands them out as immutable data. Storage inside the object's own block
    // (dataWithCapacity) or placed by dataWithCapacityAligned cannot be handed over: its bytes are
    // copied.
    YSmartPtr<YData> takeImmutableData();
    // From now on the storage never shrinks (for receive buffers reused over a connection's life).
    void setKeepCapacity() { m_flags |= kYGrowthPowerOfTwo | kYGrowthKeepCapacity; }

    // A data made by dataWithCapacity with its bytes in its block gives the block back to the
    // releasing thread's spares (foundation/YSpareBlocks.h); any other is destroyed and freed.
    void deleteThis() override;

private:
    // setLength under the growable-vector policy.
    void resizeStorage(uint64_t n);
    // Before storage in the object's block, or placed inside its own block, changes its capacity
    // (to `wanted`): moves it to the start of a new block, as a reallocation would, keeping
    // min(capacity, wanted) bytes.
    void moveStorage(uint64_t wanted);

    uint8_t* m_bytes = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;
    uint8_t m_flags = kYGrowthPowerOfTwo;
    bool m_inBlock = false;       // m_bytes lies in the object's own block, just after the object
    uint16_t m_blockStorage = 0;  // storage bytes the spare block was taken with; 0: a plain object
    uint8_t m_storageOffset = 0;  // m_bytes lies this far into its own heap block (below kCopyAlignment)
};
