#pragma once

#include <cstdint>
#include <functional>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YMutableData;
class YOutputStream;
class YString;

// A data object whose bytes are made only while the list is written, straight into the output's room
// for them: for large contents (a file) that would otherwise be read into a buffer of their own and
// copied into the list. Written as data (0x4n) of its length, once per occurrence: it is never merged
// with equal data, its bytes being unknown while the graph is collected. The filler runs on the
// writer's thread, once per occurrence, with room for exactly `length` bytes (into the output data
// itself when writing to a YDataOutputStream, else into a buffer then written; null for length 0);
// it fills all of it and answers 0, or a failure, which stops the write with that code.
Y_STATICS(YPropertyListDeferredData);

class YPropertyListDeferredData final
    : public YInherits<YObject, YPropertyListDeferredData_statics::typeNameVal> {
public:
    using Filler = std::function<YResult(uint8_t* room, uint64_t length)>;

    static YSmartPtr<YPropertyListDeferredData> dataWithLength(uint64_t length, Filler filler);

    uint64_t length() const { return m_length; }
    [[nodiscard]] YResult fill(uint8_t* room) const { return m_filler(room, m_length); }

private:
    YPropertyListDeferredData(uint64_t length, Filler filler);

    const uint64_t m_length;
    const Filler m_filler;
};

// Writes an object graph as a binary property list (layout and markers in YPropertyList.h).
//
// What each class is written as:
//   YNumber bool        0x08 / 0x09
//   int32 int64 uint32  the narrowest of 0x10 (0..255), 0x11 (..65535), 0x12 (..4294967295), else
//                       0x13 with 8 bytes (every negative value)
//   uint64              0x14: 8 zero bytes, then the value
//   float, double       0x22, 0x23
//   YDate               0x33, seconds since 2001-01-01
//   YData               0x4n
//   deferred data       0x4n, filled as it is written (above)
//   YString             0x5n when every UTF-16 unit is below 128, else 0x6n (UTF-16 big-endian)
//   YArray YSet         0xAn, 0xCn, the members in their enumeration order
//   YDictionary         0xDn, every key reference, then every value reference, in enumeration order
//   a null value        0x00
// Any other object fails the write with -1 ("YPropertyListWriter: unsupported data type %s").
//
// Object order is the depth-first pre-order of the graph with the root at index 0. With the unique
// flag (which every entry point but writePropertyListToStream sets) strings, numbers, dates and data
// are written once per distinct value, at their first occurrence, and every occurrence references
// that one; containers are written once per occurrence. Numbers are merged only when they write the
// same value: an unsigned 64-bit number of 2^63 or more never merges with the negative number of the
// same bits.
//
// Reference size and offset size are the narrowest of 1, 2, 4 and 8 bytes for the object count and
// for the offset table's offset. Object offsets are kept as 32-bit values: a list whose objects
// start 2 GiB or more into the output fails with -4. Containers nested deeper than kMaxDepth (a graph
// that contains itself, for one) fail with -1. The first failing stream write stops the write and its
// code is answered; the bytes written before a failure stay in the output.
//
// The graph must not change during a write; objects are not retained meanwhile (the caller's root
// holds them). A writer serves one call on one thread.
Y_STATICS(YPropertyListWriter);

class YPropertyListWriter final : public YInherits<YObject, YPropertyListWriter_statics::typeNameVal> {
public:
    // The same bound as the reader's (YPropertyList::kMaxDepth): the root container is level 1.
    static constexpr int32_t kMaxDepth = 512;

    ~YPropertyListWriter() override;

    // A new YMutableData holding the property list of root, or null on any failure.
    static YSmartPtr<YMutableData> dataWithPropertyList(YObject* root);
    // Appends the property list to data through a YDataOutputStream. -5 for null data.
    [[nodiscard]] static YResult appendPropertyListToData(YObject* root, YMutableData* data);
    // Writes the property list to the stream. -1 for a null root, -5 for a null stream.
    [[nodiscard]] static YResult writePropertyListToStream(YObject* root, YOutputStream* stream, bool unique);
    // Creates or truncates the file and writes the property list to it; -1 when the file cannot be
    // created.
    [[nodiscard]] static YResult writePropertyListToFile(YObject* root, YString* path);

private:
    // What an object is written as.
    enum class Kind : uint8_t {
        kNull,
        kBool,
        kInteger,  // int32, int64, uint32: by the signed 64-bit value
        kUInt64,
        kFloat,
        kDouble,
        kDate,
        kData,
        kString,
        kArray,
        kSet,
        kDictionary,
        kDeferredData,
        kUnsupported,
    };

    // One object of the object table, in index order. Containers own a run of the reference
    // vector: `count` references (twice that for a dictionary) from `firstReference`.
    struct ObjectRecord {
        YObject* object;
        uint64_t firstReference;
        uint64_t count;
        Kind kind;
    };

    // A node of the leaf index table: a chained hash table from a leaf value to the index it was
    // written at. Nodes live in one vector; links are node numbers plus 1 (0 ends a chain).
    struct IndexNode {
        uint64_t next;
        uint64_t hash;
        YObject* object;
        uint32_t index;
    };

    explicit YPropertyListWriter(YOutputStream* stream);
    static YSmartPtr<YPropertyListWriter> writerWithStream(YOutputStream* stream);

    [[nodiscard]] YResult writeBinaryPropertyList(YObject* root, bool unique);

    // Collection: assigns the object (and everything below it) its index.
    [[nodiscard]] YResult collect(YObject* object, int32_t depth, uint32_t* index);
    [[nodiscard]] YResult appendRecord(YObject* object, Kind kind, uint32_t* index);
    [[nodiscard]] YResult collectContainer(uint32_t index, int32_t depth);
    static Kind kindOf(YObject* object);
    static bool isLeaf(Kind kind) { return kind >= Kind::kBool && kind <= Kind::kString; }
    // Equality of the leaf index table: isEqual, and for numbers the same written value.
    static bool isSameLeaf(YObject* a, Kind aKind, YObject* b, Kind bKind);
    // The index of an equal leaf written before, or false.
    bool findLeaf(YObject* object, Kind kind, uint64_t hash, uint32_t* index);
    void insertLeaf(YObject* object, uint64_t hash, uint32_t index);
    void growIndexTable();

    // Output.
    [[nodiscard]] YResult writeObject(const ObjectRecord& record);
    [[nodiscard]] YResult writeString(YString* string);
    [[nodiscard]] YResult writeInteger(int64_t value);
    [[nodiscard]] YResult writeTypeWithLength(uint8_t type, uint64_t length);
    [[nodiscard]] YResult writeBytes(const void* bytes, uint64_t length);
    [[nodiscard]] YResult writeDeferredData(YPropertyListDeferredData* deferred);
    [[nodiscard]] YResult writeByte(uint8_t byte);
    [[nodiscard]] YResult writeBigEndian(uint64_t value, uint64_t size);
    // Makes room for `length` buffered bytes (at most the buffer's size), flushing when needed.
    [[nodiscard]] YResult reserve(uint64_t length);
    [[nodiscard]] YResult flush();
    // Bytes written so far, the buffered ones included.
    uint64_t position() const { return m_bytesWritten + m_bufferLength; }

    static uint8_t widthFor(uint64_t bound);

    uint8_t m_trailer[32] = {};
    YSmartPtr<YOutputStream> m_stream;
    uint64_t m_bytesWritten = 0;  // bytes handed to the stream; the buffered ones come on top

    uint32_t* m_offsets = nullptr;
    uint64_t m_offsetCapacity = 0;
    uint64_t m_offsetCount = 0;

    // Leaf index table: 8 buckets at first, doubled when the nodes exceed 75 percent of them.
    uint64_t* m_buckets = nullptr;  // node number plus 1 of each chain's head, 0 for none
    uint64_t m_bucketCapacity = 0;
    uint64_t m_bucketCount = 0;
    IndexNode* m_nodes = nullptr;
    uint64_t m_nodeCapacity = 0;
    uint64_t m_nodeCount = 0;

    ObjectRecord* m_objects = nullptr;
    uint64_t m_objectCapacity = 0;
    uint64_t m_objectCount = 0;
    uint32_t* m_references = nullptr;
    uint64_t m_referenceCapacity = 0;
    uint64_t m_referenceCount = 0;

    uint8_t* m_buffer = nullptr;
    uint64_t m_bufferLength = 0;
    bool m_unique = true;
    uint8_t m_referenceSize = 1;
};
