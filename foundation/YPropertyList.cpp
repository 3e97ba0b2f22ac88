#include "foundation/YPropertyList.h"

#include <cstring>
#include <utility>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDataPrivate.h"
#include "foundation/YDate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileManager.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YMemory.h"
#include "foundation/YNumber.h"
#include "foundation/YResult.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"

namespace {

constexpr uint64_t kTrailerSize = 32;
constexpr uint64_t kMinimumLength = 39;
constexpr uint64_t kMinimumOffsetTableOffset = 9;

// The one way this file prints: the reader's diagnostics go to the debug console.
void printDiagnostic(const char* text) {
    debugPrint("%s", text);
}

uint64_t readBigEndian(const uint8_t* p, uint64_t size) {
    switch (size) {
        case 1:
            return p[0];
        case 2:
            return (uint64_t{p[0]} << 8) | p[1];
        case 4:
            return (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
        case 8: {
            uint64_t value;
            memcpy(&value, p, 8);
            return __builtin_bswap64(value);
        }
        default: {
            // Widths of 3, 5, 6 and 7 bytes; the trailer check keeps every width at most 8.
            uint64_t value = 0;
            for (uint64_t i = 0; i < size; ++i)
                value = (value << 8) | p[i];
            return value;
        }
    }
}

// One read: the trailer's fields, the buffer, and what the parse keeps while it runs.
class ReadRecord {
public:
    // storage: the data the bytes belong to, whose data objects may share its bytes; null when the
    // bytes come without an owner (they are copied then).
    ReadRecord(const uint8_t* bytes, uint64_t length, YData* storage)
        : m_bytes(bytes), m_length(length), m_storage(storage) {}
    ~ReadRecord();
    ReadRecord(const ReadRecord&) = delete;
    ReadRecord& operator=(const ReadRecord&) = delete;

    // False (silently) for a buffer that is too short, has the wrong magic or an inconsistent
    // trailer.
    bool readTrailer();
    YSmartPtr<YObject> readRoot();

private:
    // States of a memo entry besides a held object.
    static constexpr uintptr_t kUnparsed = 0;
    static constexpr uintptr_t kInProgress = 1;  // a container on the current path
    static constexpr uintptr_t kNoObject = 2;    // an object that gave no object

    // What one object index gave, kept for the whole read: every later reference to the index
    // shares the object made the first time.
    struct MemoEntry {
        uintptr_t state;
        // References the object's expansion follows, the one that reached it included: what
        // a reference to it costs the budget, every time.
        uint64_t cost : 54;
        // Container levels from the object down, itself included; 0 for a leaf.
        uint64_t height : 10;
    };
    static_assert(YPropertyList::kMaxDepth < (1 << 10), "a height fits the memo's field");

    // Each answers 0 with the object in *object (null for no object) and its height in *height, or
    // -1 after printing why. depth is the level the object sits at (the root container is level 1).
    [[nodiscard]] YResult parseReference(uint64_t index,
                                         int32_t depth,
                                         YSmartPtr<YObject>* object,
                                         int32_t* height);
    [[nodiscard]] YResult parseObjectAt(uint64_t offset,
                                        int32_t depth,
                                        YSmartPtr<YObject>* object,
                                        int32_t* height);
    [[nodiscard]] YResult parseContainer(uint8_t type,
                                         uint64_t position,
                                         uint64_t count,
                                         int32_t depth,
                                         YSmartPtr<YObject>* object,
                                         int32_t* height);
    // The count of the marker at position - 1 with low nibble `nibble`; *position moves past an
    // integer that follows.
    [[nodiscard]] YResult readCount(uint8_t nibble, uint64_t* position, uint64_t* count);
    // Whether `size` bytes from position lie before the trailer.
    bool fits(uint64_t position, uint64_t size) const {
        return position <= m_limit && size <= m_limit - position;
    }
    uint64_t offsetOf(uint64_t index) const {
        return readBigEndian(m_bytes + m_offsetTableOffset + index * m_offsetSize, m_offsetSize);
    }

    // The scratch stack of held children: containers push their children and pop them once built.
    void push(YSmartPtr<YObject>&& object);
    void popTo(uint64_t count);

    static YResult outOfBounds() {
        printDiagnostic("YPropertyList: out of bounds");
        return kYResultFail;
    }
    static YResult unknownEncoding() {
        printDiagnostic("unknown encoding in bin plist");
        return kYResultFail;
    }
    static YResult tooManyReferences() {
        printDiagnostic("YPropertyList: too many references");
        return kYResultFail;
    }
    static YResult nestingTooDeep() {
        printDiagnostic("YPropertyList: nesting too deep");
        return kYResultFail;
    }

    const uint8_t* m_bytes;
    uint64_t m_length;
    YData* m_storage;
    uint64_t m_limit = 0;  // the first byte of the trailer: object bytes end at or before it
    uint64_t m_offsetSize = 0;
    uint64_t m_referenceSize = 0;
    uint64_t m_objectCount = 0;
    uint64_t m_topObject = 0;
    uint64_t m_offsetTableOffset = 0;
    // What the graph may still hold, counted with every shared object expanded where it appears.
    uint64_t m_referencesLeft = 0;

    // One entry per object index. Every object, leaf or container, is parsed once and shared.
    MemoEntry* m_memo = nullptr;

    YObject** m_stack = nullptr;  // held
    uint64_t m_stackCount = 0;
    uint64_t m_stackCapacity = 0;
};

ReadRecord::~ReadRecord() {
    popTo(0);
    yFree(m_stack);
    if (m_memo) {
        for (uint64_t i = 0; i < m_objectCount; ++i) {
            if (m_memo[i].state > kNoObject)
                reinterpret_cast<YObject*>(m_memo[i].state)->release();
        }
        yFree(m_memo);
    }
}

bool ReadRecord::readTrailer() {
    if (!m_bytes || m_length < kMinimumLength || memcmp(m_bytes, "bplist0", 7) != 0)
        return false;
    const uint8_t* trailer = m_bytes + m_length - kTrailerSize;
    m_limit = m_length - kTrailerSize;
    m_offsetSize = trailer[6];
    m_referenceSize = trailer[7];
    m_objectCount = readBigEndian(trailer + 8, 8);
    m_topObject = readBigEndian(trailer + 16, 8);
    m_offsetTableOffset = readBigEndian(trailer + 24, 8);
    if (m_objectCount < 1 || m_objectCount >= (uint64_t{1} << 63) || m_topObject >= m_objectCount)
        return false;
    if (m_offsetTableOffset < kMinimumOffsetTableOffset || m_offsetTableOffset >= m_limit)
        return false;
    // Widths beyond 8 bytes would drop high bytes of every value read; no writer uses them.
    if (m_offsetSize == 0 || m_offsetSize > 8 || m_referenceSize == 0 || m_referenceSize > 8)
        return false;
    // The whole offset table lies before the trailer.
    if (m_objectCount > (m_limit - m_offsetTableOffset) / m_offsetSize)
        return false;
    // The memo is two words per object, and the offset table gave at least one byte per object.
    m_memo = static_cast<MemoEntry*>(yMalloc(m_objectCount * sizeof(MemoEntry)));
    if (!m_memo)
        return false;
    memset(m_memo, 0, m_objectCount * sizeof(MemoEntry));
    // The budget also bounds every cost the memo records.
    constexpr uint64_t kBudgetCap = (uint64_t{1} << 54) - 1;
    const uint64_t perByte = m_length > kBudgetCap / YPropertyList::kMaxReferencesPerByte
                                 ? kBudgetCap
                                 : m_length * YPropertyList::kMaxReferencesPerByte;
    m_referencesLeft =
        perByte > YPropertyList::kMinReferenceBudget ? perByte : YPropertyList::kMinReferenceBudget;
    return true;
}

YSmartPtr<YObject> ReadRecord::readRoot() {
    YSmartPtr<YObject> root;
    int32_t height = 0;
    if (parseReference(m_topObject, 1, &root, &height) < 0)
        return nullptr;
    return root;
}

void ReadRecord::push(YSmartPtr<YObject>&& object) {
    if (m_stackCount == m_stackCapacity)
        yResizeGrowable(m_stack, m_stackCapacity, m_stackCount + 1,
                        kYGrowthPowerOfTwo | kYGrowthKeepCapacity);
    m_stack[m_stackCount++] = object.detach();
}

void ReadRecord::popTo(uint64_t count) {
    while (m_stackCount > count) {
        if (YObject* object = m_stack[--m_stackCount])
            object->release();
    }
}

YResult ReadRecord::parseReference(uint64_t index,
                                   int32_t depth,
                                   YSmartPtr<YObject>* object,
                                   int32_t* height) {
    if (index >= m_objectCount)
        return outOfBounds();
    // The memo is never reallocated, so the entry stays valid across the recursion below.
    MemoEntry& entry = m_memo[index];
    if (entry.state == kInProgress) {
        printDiagnostic("YPropertyList: reference cycle");
        return kYResultFail;
    }
    if (entry.state != kUnparsed) {
        // Reached again: the graph holds the object's whole expansion once more, and as deep as it
        // now sits. Both stay bounded as if the object had been written out at every reference.
        if (entry.cost > m_referencesLeft)
            return tooManyReferences();
        if (depth + static_cast<int32_t>(entry.height) - 1 > YPropertyList::kMaxDepth)
            return nestingTooDeep();
        m_referencesLeft -= entry.cost;
        *object = entry.state == kNoObject ? nullptr : reinterpret_cast<YObject*>(entry.state);
        *height = static_cast<int32_t>(entry.height);
        return kYResultOK;
    }
    if (m_referencesLeft == 0)
        return tooManyReferences();
    const uint64_t budgetBefore = m_referencesLeft;
    --m_referencesLeft;
    const uint64_t offset = offsetOf(index);
    if (offset >= m_limit)
        return outOfBounds();
    // Marked before the marker is even read: a container that references itself, directly or
    // through its children, finds the mark. A failed read leaves the mark; nothing reads on then.
    entry.state = kInProgress;
    if (parseObjectAt(offset, depth, object, height) < 0)
        return kYResultFail;
    entry.cost = budgetBefore - m_referencesLeft;
    entry.height = static_cast<uint64_t>(*height);
    if (*object) {
        (*object)->retain();
        entry.state = reinterpret_cast<uintptr_t>(object->get());
    } else {
        entry.state = kNoObject;
    }
    return kYResultOK;
}

YResult ReadRecord::readCount(uint8_t nibble, uint64_t* position, uint64_t* count) {
    if (nibble != 15) {
        *count = nibble;
        return kYResultOK;
    }
    if (!fits(*position, 1))
        return outOfBounds();
    const uint8_t marker = m_bytes[*position];
    // 1, 2, 4, 8 or 16 bytes; of 16 the low 8 count (the high ones only make the count too large
    // for the buffer, which the callers refuse anyway).
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 4) {
        printDiagnostic("YPropertyList: bad int");
        return kYResultFail;
    }
    const uint64_t size = uint64_t{1} << (marker & 0xF);
    if (!fits(*position + 1, size))
        return outOfBounds();
    const uint64_t start = *position + 1 + (size == 16 ? 8 : 0);
    *count = readBigEndian(m_bytes + start, size == 16 ? 8 : size);
    *position += 1 + size;
    return kYResultOK;
}

YResult ReadRecord::parseObjectAt(uint64_t offset,
                                  int32_t depth,
                                  YSmartPtr<YObject>* object,
                                  int32_t* height) {
    const uint8_t marker = m_bytes[offset];
    const uint8_t type = marker >> 4;
    const uint8_t nibble = marker & 0xF;
    uint64_t position = offset + 1;
    *height = 0;
    *object = nullptr;
    switch (type) {
        case 0x0:
            if (marker == 0x00)
                return kYResultOK;
            if (marker != 0x08 && marker != 0x09)
                return unknownEncoding();
            *object = YNumber::numberWithBool(marker == 0x09);
            return kYResultOK;
        case 0x1: {
            if (nibble > 4) {
                printDiagnostic("int bigger than 16 bytes in bin plist");
                return kYResultFail;
            }
            const uint64_t size = uint64_t{1} << nibble;
            if (!fits(position, size))
                return outOfBounds();
            const uint8_t* p = m_bytes + position;
            if (size <= 4)
                *object = YNumber::numberWithUnsignedInt(static_cast<uint32_t>(readBigEndian(p, size)));
            else if (size == 8)
                *object = YNumber::numberWithInteger(static_cast<int64_t>(readBigEndian(p, 8)));
            else
                *object = YNumber::numberWithUnsignedInt64(readBigEndian(p + 8, 8));
            return kYResultOK;
        }
        case 0x2: {
            if (marker != 0x22 && marker != 0x23) {
                printDiagnostic("float less than 4 or bigger than 8 bytes in bin plist");
                return kYResultFail;
            }
            const uint64_t size = marker == 0x22 ? 4 : 8;
            if (!fits(position, size))
                return outOfBounds();
            if (size == 4) {
                const auto bits = static_cast<uint32_t>(readBigEndian(m_bytes + position, 4));
                float value;
                memcpy(&value, &bits, sizeof value);
                *object = YNumber::numberWithFloat(value);
            } else {
                const uint64_t bits = readBigEndian(m_bytes + position, 8);
                double value;
                memcpy(&value, &bits, sizeof value);
                *object = YNumber::numberWithDouble(value);
            }
            return kYResultOK;
        }
        case 0x3: {
            if (marker != 0x33)
                return unknownEncoding();
            if (!fits(position, 8))
                return outOfBounds();
            const uint64_t bits = readBigEndian(m_bytes + position, 8);
            double seconds;
            memcpy(&seconds, &bits, sizeof seconds);
            *object = YDate::dateWithTimeIntervalSinceReferenceDate(seconds);
            return kYResultOK;
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            uint64_t count = 0;
            if (readCount(nibble, &position, &count) < 0)
                return kYResultFail;
            // UTF-16 counts units of two bytes: divide the room instead of multiplying the count.
            if (type == 0x6 ? count > (m_limit - position) / 2 : !fits(position, count))
                return outOfBounds();
            const uint8_t* p = m_bytes + position;
            if (type == 0x4)
                *object = m_storage ? yDataSharedSubdata(m_storage, position, count)
                                    : YData::dataWithBytes(p, count);
            else if (type == 0x5)
                *object = YString::stringWithBytes(p, count, YStringEncodingASCII);
            else
                *object = YString::stringWithBytes(p, count * 2, YStringEncodingUTF16BE);
            return kYResultOK;
        }
        case 0x8:
            return kYResultOK;
        case 0xA:
        case 0xC:
        case 0xD: {
            if (depth > YPropertyList::kMaxDepth)
                return nestingTooDeep();
            uint64_t count = 0;
            if (readCount(nibble, &position, &count) < 0)
                return kYResultFail;
            const uint64_t perEntry = type == 0xD ? 2 * m_referenceSize : m_referenceSize;
            if (count > (m_limit - position) / perEntry)
                return outOfBounds();
            return parseContainer(type, position, count, depth, object, height);
        }
        default:
            return unknownEncoding();
    }
}

YResult ReadRecord::parseContainer(uint8_t type,
                                   uint64_t position,
                                   uint64_t count,
                                   int32_t depth,
                                   YSmartPtr<YObject>* object,
                                   int32_t* height) {
    const uint64_t base = m_stackCount;
    const uint64_t references = type == 0xD ? 2 * count : count;
    int32_t childHeight = 0;
    for (uint64_t i = 0; i < references; ++i) {
        const uint64_t index = readBigEndian(m_bytes + position + i * m_referenceSize, m_referenceSize);
        YSmartPtr<YObject> child;
        int32_t h = 0;
        if (parseReference(index, depth + 1, &child, &h) < 0) {
            if (type == 0xD && i >= count)
                printDiagnostic("YPropertyList: fail");
            popTo(base);
            return kYResultFail;
        }
        if (h > childHeight)
            childHeight = h;
        if (type != 0xD && !child)
            continue;
        // Dictionaries keep a slot for every key and value so that the halves stay aligned.
        push(std::move(child));
    }
    YObject** children = m_stack + base;
    if (type == 0xA) {
        *object = YSmartPtr<YArray>(new YArray(children, m_stackCount - base));
    } else if (type == 0xC) {
        *object = YSmartPtr<YSet>(new YSet(children, m_stackCount - base));
    } else {
        // Pairs whose key or value gave no object are dropped.
        YObject** keys = children;
        YObject** values = children + count;
        uint64_t kept = 0;
        for (uint64_t i = 0; i < count; ++i) {
            if (!keys[i] || !values[i])
                continue;
            std::swap(keys[kept], keys[i]);
            std::swap(values[kept], values[i]);
            ++kept;
        }
        *object = YSmartPtr<YDictionary>(new YDictionary(keys, values, kept));
    }
    popTo(base);
    *height = childHeight + 1;
    return kYResultOK;
}

}  // namespace

namespace {

YSmartPtr<YObject> readPropertyList(const void* bytes, uint64_t length, YData* storage) {
    ReadRecord record(static_cast<const uint8_t*>(bytes), length, storage);
    if (!record.readTrailer())
        return nullptr;
    return record.readRoot();
}

}  // namespace

YSmartPtr<YObject> YPropertyList::propertyListWithBytes(const void* bytes, uint64_t length) {
    return readPropertyList(bytes, length, nullptr);
}

YSmartPtr<YObject> YPropertyList::propertyListWithData(YData* data) {
    if (!data)
        return nullptr;
    return readPropertyList(data->bytes(), data->length(), data);
}

YSmartPtr<YObject> YPropertyList::propertyListWithContentsOfFile(YString* path) {
    YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
    if (!manager)
        return nullptr;
    YSmartPtr<YData> data = manager->contentsAtPath(path);
    return propertyListWithData(data);
}
