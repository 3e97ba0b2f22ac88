/*
 * Writes an object graph as a binary property list ("bplist00") in two passes. The first walks the
 * graph from the root, gives every object a number and records each container's children as
 * numbers, merging equal leaf values when asked to. The second writes the objects in number order
 * while noting where each begins, then adds the table of those offsets and a trailer that tells a
 * reader where to start. The passes can't be joined, because the width of a reference depends on
 * the final object count. All output goes through one buffer in front of the stream, and the
 * offsets rely on its byte counts being exact. The static entry points make a new writer for each
 * list, as the tables are filled once and not reset.
 */
#include "foundation/YPropertyListWriter.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YDate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YMemory.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"

namespace {

// Output is gathered here and handed to the stream in pieces of this size; larger runs of bytes
// (big data and strings) go to the stream directly.
constexpr uint64_t kBufferSize = 64 * 1024;
// The table starts small and doubles when the nodes exceed this share of the buckets. The share is
// a percentage so that the test stays in integers: 8 buckets hold 6 nodes, and the seventh makes
// them 16.
constexpr uint64_t kPropertyListWriterInitialBucketCount = 8;
constexpr uint64_t kPropertyListWriterLoadFactorPercent = 75;
// Object offsets are stored as 32-bit values and must stay below 2 GiB.
constexpr uint64_t kMaxObjectOffset = 0x7FFFFFFF;

// Passes a failure on without reporting it again: the call that failed reported it.
#define PASS_ON_FAILURE(expr)     \
    do {                          \
        YResult passed_ = (expr); \
        if (passed_ < 0)          \
            return passed_;       \
    } while (0)

// The one way this file prints: the writer's diagnostics go to the debug console.
void propertyListWriterPrintDiagnostic(const char* format, ...) {
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}

// Spreads a value's hash over the bucket index. Hashes of numbers and dates are their bit patterns,
// whose low bits are zero for every round value; taken as they are, such values would share one
// bucket of the power-of-two table.
uint64_t bucketHash(uint64_t hash) {
    // Each shift brings high bits down to where the bucket index is taken. The double 1.0 has the
    // bits 0x3FF0000000000000 and 2.0 has 0x4000000000000000; both would land in bucket 0 of 8
    // unmixed. Every step can be reversed, so different hashes stay different.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

// Folds bytes into a hash, eight at a time.
uint64_t foldBytes(uint64_t hash, const uint8_t* bytes, uint64_t length) {
    uint64_t i = 0;
    // Comparing length - i rather than i + 8 with the length can't overflow. Twenty bytes make two
    // words and four single bytes; an empty run returns the hash it was given.
    for (; length - i >= 8; i += 8) {
        uint64_t word;
        // The copy allows bytes at any alignment. The word is in the machine's own byte order,
        // which is fine for a hash that stays in memory and is not written out.
        memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 0x100000001B3ull;
        hash ^= hash >> 29;
    }
    for (; i < length; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// A data object's hash for the index table, in place of its own, which folds at most 16 words by
// XOR: data of repeating patterns (digests, counters) would all fill one chain. Up to 1 KiB every
// byte counts; of larger data the first and the last 512 bytes and the length, so that hashing
// costs no more than a short copy. Equal data still hash equal, so which data are merged does not
// change.
uint64_t dataHash(YData* data) {
    constexpr uint64_t kWhole = 1024;
    constexpr uint64_t kEnds = 512;
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    const uint64_t length = data->length();
    // The length goes in as the seed, so runs of equal bytes that differ only in length start from
    // different values.
    const uint64_t seed = length * 0x9E3779B97F4A7C15ull;
    if (length <= kWhole)
        return foldBytes(seed, bytes, length);
    // Above 1024 bytes the two ends can't overlap: at 1025 the last run starts at byte 513. Data
    // that differ only in between share a hash, and isEqual in isSameLeaf then tells them apart.
    return foldBytes(foldBytes(seed, bytes, kEnds), bytes + length - kEnds, kEnds);
}

// Grows a vector by one slot under the power-of-two policy, only when it is full.
template <class E>
void appendSlot(E*& items, uint64_t& capacity, uint64_t count) {
    // Both the pointer and the capacity are references, so the caller's members follow the block
    // when it moves. The caller stores the element and raises the count itself, and must not hold
    // a pointer into the vector across this call.
    if (count == capacity)
        yResizeGrowable(items, capacity, count + 1, kYGrowthPowerOfTwo | kYGrowthKeepCapacity);
}

}  // namespace

// The length is fixed before the bytes exist because it is written ahead of them. The filler must
// then produce exactly that many.
YPropertyListDeferredData::YPropertyListDeferredData(uint64_t length, Filler filler)
    : m_length(length), m_filler(std::move(filler)) {}

YSmartPtr<YPropertyListDeferredData> YPropertyListDeferredData::dataWithLength(uint64_t length,
                                                                               Filler filler) {
    return YSmartPtr<YPropertyListDeferredData>(new YPropertyListDeferredData(length, std::move(filler)));
}

YPropertyListWriter::YPropertyListWriter(YOutputStream* stream) : m_stream(stream) {}

YPropertyListWriter::~YPropertyListWriter() {
    // These are plain memory blocks, freed here and nowhere else. The write can therefore return
    // early from any step without cleaning up.
    yFree(m_offsets);
    yFree(m_buckets);
    yFree(m_nodes);
    yFree(m_objects);
    yFree(m_references);
    yFree(m_buffer);
}

YSmartPtr<YPropertyListWriter> YPropertyListWriter::writerWithStream(YOutputStream* stream) {
    return YSmartPtr<YPropertyListWriter>(new YPropertyListWriter(stream));
}

// Entry points

YSmartPtr<YMutableData> YPropertyListWriter::dataWithPropertyList(YObject* root) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    // After a failure the data may hold part of a list, so it is dropped and the caller gets null
    // instead.
    if (appendPropertyListToData(root, data) < 0)
        return nullptr;
    return data;
}

// The list goes after whatever the data already holds. A failed write can leave part of a list
// there, because the buffer is flushed even then.
YResult YPropertyListWriter::appendPropertyListToData(YObject* root, YMutableData* data) {
    if (!data)
        return kYResultInvalidArguments;
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(data);
    return writePropertyListToStream(root, stream, true);
}

YResult YPropertyListWriter::writePropertyListToStream(YObject* root, YOutputStream* stream, bool unique) {
    if (!stream)
        return kYResultInvalidArguments;
    // Only the root is refused when null. A null met inside a container is collected and written
    // as an object of its own.
    if (!root)
        return kYResultFail;
    YSmartPtr<YPropertyListWriter> writer = writerWithStream(stream);
    return writer->writeBinaryPropertyList(root, unique);
}

YResult YPropertyListWriter::writePropertyListToFile(YObject* root, YString* path) {
    YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamToFileAtPath(path);
    if (!stream)
        return kYResultFail;
    return writePropertyListToStream(root, stream, true);
}

// The write

YResult YPropertyListWriter::writeBinaryPropertyList(YObject* root, bool unique) {
    m_unique = unique;
    // Both counters start at 0, so they cover this write alone, whatever the stream has received
    // before.
    m_bytesWritten = 0;
    m_bufferLength = 0;
    m_buffer = static_cast<uint8_t*>(yMalloc(kBufferSize));
    if (!m_buffer)
        return kYResultFail;

    // The signature takes bytes 0 to 7, so the first object, the root, begins at offset 8.
    YResult result = writeBytes("bplist00", 8);
    uint32_t rootIndex = 0;
    if (result >= 0)
        result = collect(root, 1, &rootIndex);

    const uint64_t objectCount = m_objectCount;
    if (result >= 0) {
        // The trailer is filled as its values become known: the reference width in byte 7 and the
        // object count in bytes 8 to 15 now, the offset width in byte 6 and the table's position
        // in bytes 24 to 31 after the objects. Whatever is not set stays 0.
        memset(m_trailer, 0, sizeof m_trailer);
        m_referenceSize = widthFor(objectCount);
        m_trailer[7] = m_referenceSize;
        for (int i = 0; i < 8; ++i)
            m_trailer[8 + i] = static_cast<uint8_t>(objectCount >> (56 - 8 * i));
        // The root is index 0: the top object field stays 0.
    }
    // Objects are written in the order of their numbers, so entry i of the offset table belongs to
    // object i and a reference can be looked up directly.
    for (uint64_t i = 0; result >= 0 && i < objectCount; ++i) {
        const uint64_t offset = position();
        // Tested before the value is narrowed to 32 bits, so no offset is cut. The limit applies
        // to where an object starts, not to where it ends.
        if (offset > kMaxObjectOffset) {
            propertyListWriterPrintDiagnostic("YPropertyListWriter: property list too large");
            result = kYResultOverflow;
            break;
        }
        appendSlot(m_offsets, m_offsetCapacity, m_offsetCount);
        m_offsets[m_offsetCount++] = static_cast<uint32_t>(offset);
        result = writeObject(m_objects[i]);
    }
    if (result >= 0) {
        // The table follows the last object, so every offset in it is smaller than its own
        // position, and a width that holds the position holds them all. With the table at 300 the
        // width is 2, and the root's offset 8 is written as 00 08.
        const uint64_t offsetTableOffset = position();
        const uint8_t offsetSize = widthFor(offsetTableOffset);
        for (uint64_t i = 0; result >= 0 && i < m_offsetCount; ++i)
            result = writeBigEndian(m_offsets[i], offsetSize);
        m_trailer[6] = offsetSize;
        for (int i = 0; i < 8; ++i)
            m_trailer[24 + i] = static_cast<uint8_t>(offsetTableOffset >> (56 - 8 * i));
        if (result >= 0)
            result = writeBytes(m_trailer, sizeof m_trailer);
    }
    // A failure of the stream left nothing buffered; after any other failure the bytes written so
    // far still go out.
    YResult flushed = flush();
    // The first failure is the one returned; the result of the flush counts only when everything
    // before it succeeded.
    return result < 0 ? result : flushed;
}

// Collection

YPropertyListWriter::Kind YPropertyListWriter::kindOf(YObject* object) {
    if (!object)
        return Kind::kNull;
    if (yQuery<YString>(object))
        return Kind::kString;
    if (YNumber* number = yQuery<YNumber>(object)) {
        switch (number->kind()) {
            case YNumberKindBool:
                return Kind::kBool;
            // All values of these three kinds fit a signed 64-bit integer, so one output path
            // serves them. Unsigned 64-bit numbers are kept apart because those from 2^63 up do
            // not.
            case YNumberKindInt32:
            case YNumberKindInt64:
            case YNumberKindUInt32:
                return Kind::kInteger;
            case YNumberKindUInt64:
                return Kind::kUInt64;
            case YNumberKindFloat:
                return Kind::kFloat;
            case YNumberKindDouble:
                return Kind::kDouble;
        }
        return Kind::kUnsupported;
    }
    if (yQuery<YDictionary>(object))
        return Kind::kDictionary;
    if (yQuery<YArray>(object))
        return Kind::kArray;
    if (yQuery<YData>(object))
        return Kind::kData;
    if (yQuery<YDate>(object))
        return Kind::kDate;
    if (yQuery<YSet>(object))
        return Kind::kSet;
    if (yQuery<YPropertyListDeferredData>(object))
        return Kind::kDeferredData;
    return Kind::kUnsupported;
}

// Gives the object its number and, for a container, goes on to its children. The number is taken
// before the children are visited, so the root gets 0. When an equal leaf is already known, its
// number is returned and no record is added, so several containers can refer to the same written
// object.
YResult YPropertyListWriter::collect(YObject* object, int32_t depth, uint32_t* index) {
    const Kind kind = kindOf(object);
    const bool unique = m_unique && isLeaf(kind);
    uint64_t hash = 0;
    if (unique) {
        // The lookup and the insertion below need the same hash, so it is computed once. Equal
        // values have to hash alike here, or they would be written twice.
        hash = bucketHash(kind == Kind::kData ? dataHash(yQuery<YData>(object)) : object->hash());
        if (findLeaf(object, kind, hash, index))
            return kYResultOK;
    }
    // The record comes before the table entry, since the entry stores the number the record
    // receives.
    PASS_ON_FAILURE(appendRecord(object, kind, index));
    if (unique)
        insertLeaf(object, hash, *index);
    if (kind == Kind::kArray || kind == Kind::kSet || kind == Kind::kDictionary)
        return collectContainer(*index, depth);
    return kYResultOK;
}

YResult YPropertyListWriter::appendRecord(YObject* object, Kind kind, uint32_t* index) {
    // Indexes are 32-bit; no graph that fits in memory gets near this.
    if (m_objectCount >= UINT32_MAX) {
        propertyListWriterPrintDiagnostic("YPropertyListWriter: property list too large");
        return kYResultOverflow;
    }
    appendSlot(m_objects, m_objectCapacity, m_objectCount);
    // The first reference and the count stay 0 for a leaf; collectContainer fills them in for
    // containers.
    m_objects[m_objectCount] = ObjectRecord{object, 0, 0, kind};
    *index = static_cast<uint32_t>(m_objectCount++);
    return kYResultOK;
}

YResult YPropertyListWriter::collectContainer(uint32_t index, int32_t depth) {
    // The root has depth 1, so a container at kMaxDepth still passes and one level deeper fails.
    // Leaves are not tested. The limit bounds the recursion and also ends the walk of a container
    // that holds itself.
    if (depth > kMaxDepth) {
        propertyListWriterPrintDiagnostic("YPropertyListWriter: nesting too deep");
        return kYResultFail;
    }
    // The pointer and the kind are copied out because collecting children can move m_objects,
    // which would leave a reference to the record dangling.
    YObject* container = m_objects[index].object;
    const Kind kind = m_objects[index].kind;
    uint64_t count = 0;
    if (kind == Kind::kArray)
        count = yQuery<YArray>(container)->count();
    else if (kind == Kind::kSet)
        count = yQuery<YSet>(container)->count();
    else
        count = yQuery<YDictionary>(container)->count();
    const uint64_t references = kind == Kind::kDictionary ? 2 * count : count;

    // The container's run of references is reserved before its children take theirs. Records and
    // references may move while children are collected: they are reached by number only.
    const uint64_t first = m_referenceCount;
    if (m_referenceCount + references > m_referenceCapacity)
        yResizeGrowable(m_references, m_referenceCapacity, m_referenceCount + references,
                        kYGrowthPowerOfTwo | kYGrowthKeepCapacity);
    // For the array [a, [b], c] of different leaves, the outer array takes slots 0 to 2 and the
    // inner one slot 3. The numbers given are 0 for the outer array, 1 for a, 2 for the inner
    // array, 3 for b and 4 for c, so the slots hold 1, 2, 4 and then 3. Each run stays in one
    // piece despite the recursion.
    m_referenceCount += references;
    m_objects[index].firstReference = first;
    m_objects[index].count = count;

    uint64_t slot = first;
    // Children report their number into this local, not straight into m_references, since that
    // block may move during the call.
    uint32_t child = 0;
    if (kind == Kind::kArray) {
        YArray* array = yQuery<YArray>(container);
        for (uint64_t i = 0; i < count; ++i) {
            // A failure leaves reserved slots unfilled. That has no effect, because the write then
            // skips the pass that reads them.
            PASS_ON_FAILURE(collect(array->objectAtIndexNoRetain(i), depth + 1, &child));
            m_references[slot++] = child;
        }
    } else if (kind == Kind::kSet) {
        YSetIterator it(yQuery<YSet>(container));
        for (uint64_t i = 0; i < count; ++i) {
            YSmartPtr<YObject> member = it.nextObject();
            PASS_ON_FAILURE(collect(member, depth + 1, &child));
            m_references[slot++] = child;
        }
    } else {
        YDictionary* dictionary = yQuery<YDictionary>(container);
        // Every key first, then every value, both in the dictionary's one iteration order.
        YDictionaryIterator keys(dictionary, kYDictionaryIterateKeys);
        // This loop and the one for values run by count, so they fill exactly the slots reserved.
        // For {a: 1, b: 2} the run is a, b, 1, 2: the value of the key in slot first + i is in
        // slot first + count + i.
        for (uint64_t i = 0; i < count; ++i) {
            YSmartPtr<YObject> key = keys.nextObject();
            PASS_ON_FAILURE(collect(key, depth + 1, &child));
            m_references[slot++] = child;
        }
        YDictionaryIterator values(dictionary, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        for (uint64_t i = 0; i < count; ++i) {
            (void)values.nextKey(value);
            PASS_ON_FAILURE(collect(value, depth + 1, &child));
            m_references[slot++] = child;
        }
    }
    return kYResultOK;
}

bool YPropertyListWriter::isSameLeaf(YObject* a, Kind aKind, YObject* b, Kind bKind) {
    if (a == b)
        return true;
    // Equality may hold across kinds, so a signed 5 and an unsigned 64-bit 5 share one object,
    // written in the form of whichever was met first.
    if (!a->isEqual(b))
        return false;
    // Integer numbers are equal by their signed 64-bit value, so an unsigned 64-bit number of 2^63
    // or more equals the negative number of the same bits: those two write different values.
    if ((aKind == Kind::kUInt64) != (bKind == Kind::kUInt64)) {
        // Example: unsigned 18446744073709551615 and signed -1 have the same 64 bits and compare
        // equal, but the unsigned one is not below 2^63, so they stay two objects. When both are
        // unsigned 64-bit, equality alone decides.
        YObject* unsignedOne = aKind == Kind::kUInt64 ? a : b;
        return yQuery<YNumber>(unsignedOne)->unsignedInt64Value() < (uint64_t{1} << 63);
    }
    return true;
}

bool YPropertyListWriter::findLeaf(YObject* object, Kind kind, uint64_t hash, uint32_t* index) {
    if (m_bucketCount == 0)
        return false;
    // Links are node positions plus 1, which leaves 0 free to mean the end of a chain. The stored
    // hash is compared first, so the costlier comparison of values runs only on a likely match.
    for (uint64_t link = m_buckets[hash % m_bucketCount]; link != 0; link = m_nodes[link - 1].next) {
        const IndexNode& node = m_nodes[link - 1];
        if (node.hash == hash && isSameLeaf(node.object, m_objects[node.index].kind, object, kind)) {
            *index = node.index;
            return true;
        }
    }
    return false;
}

// Doesn't look for duplicates: collect calls it only after findLeaf has found nothing.
void YPropertyListWriter::insertLeaf(YObject* object, uint64_t hash, uint32_t index) {
    if (m_bucketCount == 0) {
        m_bucketCount = kPropertyListWriterInitialBucketCount;
        yResizeGrowable(m_buckets, m_bucketCapacity, m_bucketCount, kYGrowthPowerOfTwo);
        memset(m_buckets, 0, m_bucketCount * sizeof(uint64_t));
    }
    appendSlot(m_nodes, m_nodeCapacity, m_nodeCount);
    const uint64_t bucket = hash % m_bucketCount;
    // The new node becomes the head of its chain and links to the former head. The count is raised
    // after the node is stored, which gives the position plus 1 that a link needs: the first node
    // is at 0 and is linked as 1.
    m_nodes[m_nodeCount] = IndexNode{m_buckets[bucket], hash, object, index};
    m_buckets[bucket] = ++m_nodeCount;
    if (m_nodeCount > m_bucketCount * kPropertyListWriterLoadFactorPercent / 100)
        growIndexTable();
}

void YPropertyListWriter::growIndexTable() {
    m_bucketCount *= 2;
    yResizeGrowable(m_buckets, m_bucketCapacity, m_bucketCount, kYGrowthPowerOfTwo);
    // The old links are void once the bucket count changes, so all chains are emptied and rebuilt.
    // The nodes stay where they are and keep their full hash, so no object has to be hashed again.
    memset(m_buckets, 0, m_bucketCount * sizeof(uint64_t));
    for (uint64_t i = 0; i < m_nodeCount; ++i) {
        const uint64_t bucket = m_nodes[i].hash % m_bucketCount;
        m_nodes[i].next = m_buckets[bucket];
        m_buckets[bucket] = i + 1;
    }
}

// Output

uint8_t YPropertyListWriter::widthFor(uint64_t bound) {
    // The bound is one past the largest value to be stored: an object count for references, the
    // table's position for offsets. This is why 65536 still gives 2 bytes, as the largest value is
    // then 65535.
    if (bound <= 255)
        return 1;
    if (bound <= 65536)
        return 2;
    if (bound <= 4294967295u)
        return 4;
    return 8;
}

// Writes one object, starting with a byte that holds its type in the upper four bits. Containers
// write only references, so there is no recursion here, and the numbers and m_referenceSize must
// be final before the first call. An unsupported object is found only at this point, when the
// objects before it have already been written.
YResult YPropertyListWriter::writeObject(const ObjectRecord& record) {
    YObject* object = record.object;
    switch (record.kind) {
        case Kind::kNull:
            return writeByte(0x00);
        case Kind::kBool:
            return writeByte(yQuery<YNumber>(object)->boolValue() ? 0x09 : 0x08);
        case Kind::kInteger:
            return writeInteger(yQuery<YNumber>(object)->int64Value());
        case Kind::kUInt64:
            // Room for the whole object at once: the type byte, eight zero bytes and eight value
            // bytes. The direct stores below depend on it. The zero upper half keeps 2^63 and
            // above positive; in the 8-byte form of writeInteger the same bits stand for negative
            // numbers.
            PASS_ON_FAILURE(reserve(17));
            m_buffer[m_bufferLength++] = 0x14;
            memset(m_buffer + m_bufferLength, 0, 8);
            m_bufferLength += 8;
            return writeBigEndian(yQuery<YNumber>(object)->unsignedInt64Value(), 8);
        case Kind::kFloat: {
            const float value = yQuery<YNumber>(object)->floatValue();
            uint32_t bits;
            // The bits are copied, not converted, so the exact value is kept: 1.0 gives 22 3F 80
            // 00 00.
            memcpy(&bits, &value, sizeof bits);
            PASS_ON_FAILURE(writeByte(0x22));
            return writeBigEndian(bits, 4);
        }
        case Kind::kDouble: {
            const double value = yQuery<YNumber>(object)->doubleValue();
            uint64_t bits;
            memcpy(&bits, &value, sizeof bits);
            PASS_ON_FAILURE(writeByte(0x23));
            return writeBigEndian(bits, 8);
        }
        case Kind::kDate: {
            const double seconds = yQuery<YDate>(object)->timeIntervalSinceReferenceDate();
            uint64_t bits;
            memcpy(&bits, &seconds, sizeof bits);
            PASS_ON_FAILURE(writeByte(0x33));
            return writeBigEndian(bits, 8);
        }
        case Kind::kData: {
            YData* data = yQuery<YData>(object);
            const uint64_t length = data->length();
            PASS_ON_FAILURE(writeTypeWithLength(0x4, length));
            return writeBytes(data->bytes(), length);
        }
        case Kind::kDeferredData: {
            auto* deferred = yQuery<YPropertyListDeferredData>(object);
            // Uses the same type as ordinary data, so nothing in the output shows that the bytes
            // were produced late.
            PASS_ON_FAILURE(writeTypeWithLength(0x4, deferred->length()));
            return writeDeferredData(deferred);
        }
        case Kind::kString:
            return writeString(yQuery<YString>(object));
        case Kind::kArray:
        case Kind::kSet:
        case Kind::kDictionary: {
            // A dictionary of 3 entries starts with D3 and has 6 references after it, because the
            // stored count is of pairs.
            const uint8_t type = record.kind == Kind::kArray ? 0xA : record.kind == Kind::kSet ? 0xC : 0xD;
            PASS_ON_FAILURE(writeTypeWithLength(type, record.count));
            const uint64_t references = record.kind == Kind::kDictionary ? 2 * record.count : record.count;
            const uint32_t* run = m_references + record.firstReference;
            for (uint64_t i = 0; i < references; ++i)
                PASS_ON_FAILURE(writeBigEndian(run[i], m_referenceSize));
            return kYResultOK;
        }
        case Kind::kUnsupported:
            break;
    }
    propertyListWriterPrintDiagnostic("YPropertyListWriter: unsupported data type %s", object->className());
    return kYResultFail;
}

YResult YPropertyListWriter::writeString(YString* string) {
    const uint64_t length = string->length();
    if (length == 0)
        return writeByte(0x50);
    const char16_t* units = string->characters();
    // The units themselves decide: every one below 128 is the 8-bit form.
    char16_t high = 0;
    // Combining all units with OR keeps every bit that occurs in one of them, so the result is
    // below 0x80 exactly when each unit is.
    for (uint64_t i = 0; i < length; ++i)
        high |= units[i];
    const bool ascii = high < 0x80;
    // The length counts UTF-16 units in both forms, not bytes: a lone U+00E9 is written as 61 00
    // E9.
    PASS_ON_FAILURE(writeTypeWithLength(ascii ? 0x5 : 0x6, length));
    const uint64_t bytesPerUnit = ascii ? 1 : 2;
    for (uint64_t done = 0; done < length;) {
        // Ensures room for at least one unit, so every round makes progress. Long strings fill the
        // buffer again and again; with 5 bytes left, the two-byte form places 2 units and leaves
        // the odd byte unused.
        PASS_ON_FAILURE(reserve(bytesPerUnit));
        uint64_t chunk = (kBufferSize - m_bufferLength) / bytesPerUnit;
        if (chunk > length - done)
            chunk = length - done;
        uint8_t* out = m_buffer + m_bufferLength;
        if (ascii) {
            for (uint64_t i = 0; i < chunk; ++i)
                out[i] = static_cast<uint8_t>(units[done + i]);
        } else {
            for (uint64_t i = 0; i < chunk; ++i) {
                out[2 * i] = static_cast<uint8_t>(units[done + i] >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(units[done + i]);
            }
        }
        m_bufferLength += chunk * bytesPerUnit;
        done += chunk;
    }
    return kYResultOK;
}

// Picks the shortest form for values from 0 up: 255 gives 10 FF, 256 gives 11 01 00 and 65536
// gives 12 00 01 00 00. Negative values take all 8 bytes, since the shorter forms are used for
// non-negative values only.
YResult YPropertyListWriter::writeInteger(int64_t value) {
    // Covers the type byte and the longest value, so the direct stores below stay within the
    // buffer.
    PASS_ON_FAILURE(reserve(9));
    if (value >= 0 && value <= 255) {
        m_buffer[m_bufferLength++] = 0x10;
        return writeBigEndian(static_cast<uint64_t>(value), 1);
    }
    if (value >= 0 && value <= 65535) {
        m_buffer[m_bufferLength++] = 0x11;
        return writeBigEndian(static_cast<uint64_t>(value), 2);
    }
    if (value >= 0 && value <= 4294967295) {
        m_buffer[m_bufferLength++] = 0x12;
        return writeBigEndian(static_cast<uint64_t>(value), 4);
    }
    m_buffer[m_bufferLength++] = 0x13;
    return writeBigEndian(static_cast<uint64_t>(value), 8);
}

// Lengths up to 14 share the type's byte. The value 15 there announces an integer object with the
// real length, so 15 bytes of data start with 4F 10 0F and an array of 300 with AF 11 01 2C.
YResult YPropertyListWriter::writeTypeWithLength(uint8_t type, uint64_t length) {
    if (length <= 14)
        return writeByte(static_cast<uint8_t>((type << 4) | length));
    PASS_ON_FAILURE(writeByte(static_cast<uint8_t>((type << 4) | 0xF)));
    return writeInteger(static_cast<int64_t>(length));
}

YResult YPropertyListWriter::writeByte(uint8_t byte) {
    PASS_ON_FAILURE(reserve(1));
    m_buffer[m_bufferLength++] = byte;
    return kYResultOK;
}

// The size is at most 8. Bits above it are dropped without notice, so the caller has to choose a
// width that holds the value.
YResult YPropertyListWriter::writeBigEndian(uint64_t value, uint64_t size) {
    PASS_ON_FAILURE(reserve(size));
    uint8_t* out = m_buffer + m_bufferLength;
    for (uint64_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    m_bufferLength += size;
    return kYResultOK;
}

YResult YPropertyListWriter::writeBytes(const void* bytes, uint64_t length) {
    if (length == 0)
        return kYResultOK;
    // The buffer never holds more than kBufferSize bytes, so this subtraction can't wrap around.
    if (length <= kBufferSize - m_bufferLength) {
        memcpy(m_buffer + m_bufferLength, bytes, length);
        m_bufferLength += length;
        return kYResultOK;
    }
    // What is buffered precedes these bytes and must reach the stream first, even when they bypass
    // the buffer.
    PASS_ON_FAILURE(flush());
    if (length < kBufferSize) {
        memcpy(m_buffer, bytes, length);
        m_bufferLength = length;
        return kYResultOK;
    }
    YResult result = m_stream->write(bytes, length);
    if (result < 0)
        return Y_FAIL(result);
    // Counted only after the stream has accepted them, as later offsets build on this sum.
    m_bytesWritten += length;
    return kYResultOK;
}

YResult YPropertyListWriter::writeDeferredData(YPropertyListDeferredData* deferred) {
    const uint64_t length = deferred->length();
    // The filler is called even when there is nothing to fill, with null in place of a buffer, and
    // its failure still ends the write.
    if (length == 0)
        return deferred->fill(nullptr);
    auto* dataStream = yQuery<YDataOutputStream>(m_stream.get());
    if (YMutableData* out = dataStream ? dataStream->data() : nullptr) {
        // The room in the output data itself, after what is buffered; cut again when the filler
        // fails, so that only whole objects stay.
        PASS_ON_FAILURE(flush());
        // Taken after the flush, so the type and length bytes are already in the data and the new
        // room begins right behind them.
        const uint64_t at = out->length();
        out->appendBytes(nullptr, length);
        // The address is asked for only after the data has grown, because growing can move its
        // bytes.
        const YResult filled = deferred->fill(out->mutableBytes() + at);
        if (filled < 0) {
            out->setLength(at);
            return filled;
        }
        // These bytes never passed through the stream's write, so they are added by hand. Without
        // this, every later offset would be too small by this length.
        m_bytesWritten += length;
        return kYResultOK;
    }
    // Other streams offer no memory to fill in place, so the bytes are made in a temporary block.
    // It is freed whether the filler or the write fails or not.
    auto* room = static_cast<uint8_t*>(yMalloc(length));
    if (!room)
        return kYResultFail;
    YResult result = deferred->fill(room);
    if (result >= 0)
        result = writeBytes(room, length);
    yFree(room);
    return result;
}

// Makes room by emptying the buffer when the free part is too short. This works only for lengths
// up to kBufferSize; the callers ask for 17 bytes at most.
YResult YPropertyListWriter::reserve(uint64_t length) {
    if (length <= kBufferSize - m_bufferLength)
        return kYResultOK;
    return flush();
}

YResult YPropertyListWriter::flush() {
    if (m_bufferLength == 0)
        return kYResultOK;
    const uint64_t length = m_bufferLength;
    // Reset before the write, so that after a failure the closing flush in writeBinaryPropertyList
    // finds nothing and doesn't send the same bytes again.
    m_bufferLength = 0;
    YResult result = m_stream->write(m_buffer, length);
    if (result < 0)
        return Y_FAIL(result);
    m_bytesWritten += length;
    return kYResultOK;
}

#undef PASS_ON_FAILURE
