/*
 * Implements byte buffers in three forms: constant data that owns or borrows its bytes, mutable
 * data that can grow, and views that share the bytes of constant data. The general operations
 * reach the bytes through bytes() and length(), so they work on each form. Mutable storage may lie
 * in the object's own block, at an offset inside a heap block, or at the start of one, and code
 * that frees or reallocates it must tell these apart. Readers fill a mutable buffer step by step,
 * and takeImmutableData turns such a buffer into constant data without a second object sharing it.
 */
#include "foundation/YData.h"

#include "foundation/YDataPrivate.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/YCharacter.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YFileHandle.h"
#include "foundation/YInputStream.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YSpareBlocks.h"
#include "foundation/YString.h"

namespace {

constexpr YRange kNotFoundRange{kYNotFound, 0};

// Description threshold: from this many bytes on only the length is printed.
constexpr uint64_t kDescribedBytesLimit = 64;
// Hash reads at most this many 64-bit words.
constexpr uint64_t kHashWords = 16;
// Step in which whole files are read.
constexpr uint64_t kFileReadStep = 2048;

// Clips (location, length) so that it lies inside [0, total).
void clipRange(uint64_t total, uint64_t& location, uint64_t& length) {
    // The location is clipped first so that the subtraction below cannot wrap. For 10 bytes, (8,
    // 5) becomes (8, 2) and (100, 5) becomes (10, 0).
    location = std::min(location, total);
    length = std::min(length, total - location);
}

// Pairs of hex digits into bytes: one allocation of count / 2 bytes, adopted by the result. Never
// reads beyond count units.
template <class Unit>
YSmartPtr<YData> dataFromHexUnits(const Unit* units, uint64_t count) {
    if (count % 2 != 0)
        return nullptr;
    // Empty text is valid and gives empty data, whereas an odd count or a character that is no hex
    // digit gives null.
    if (count == 0)
        return YData::dataWithBytes(nullptr, 0);
    uint64_t length = count / 2;
    auto* bytes = static_cast<uint8_t*>(yMalloc(length));
    for (uint64_t i = 0; i < length; ++i) {
        // A char is taken as its byte value.
        auto high = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(units[2 * i]));
        auto low = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(units[2 * i + 1]));
        if (!isHexDigitCharacter(high) || !isHexDigitCharacter(low)) {
            // Nothing owns the buffer until it is adopted at the end, so this early return has to
            // free it.
            yFree(bytes);
            return nullptr;
        }
        bytes[i] = hexByteFromDigits(high, low);
    }
    return YData::dataWithBytesNoCopy(bytes, length, true);
}

// Appends two hex digits per byte, in chunks through a stack buffer.
void appendHexDigits(YMutableString* target, const uint8_t* bytes, uint64_t length, bool upperCase) {
    // Two units per byte fill the buffer exactly after 128 bytes, so the equality test below
    // cannot be stepped over. For 200 bytes, one full chunk is appended in the loop and the
    // remaining 144 units after it.
    char16_t units[256];
    uint64_t used = 0;
    for (uint64_t i = 0; i < length; ++i) {
        hexDigitsForByte(bytes[i], units + used, upperCase);
        used += 2;
        if (used == std::size(units)) {
            target->appendCharacters(units, used);
            used = 0;
        }
    }
    if (used)
        target->appendCharacters(units, used);
}

// A range of an owning YConstData's bytes, holding that data for as long as the view lives.
Y_STATICS(YSharedSubdata);

class YSharedSubdata final : public YInherits<YData, YSharedSubdata_statics::typeNameVal> {
public:
    YSharedSubdata(YData* owner, const uint8_t* bytes, uint64_t length)
        : m_owner(owner), m_bytes(bytes), m_length(length) {}

    const void* bytes() override { return m_bytes; }
    uint64_t length() override { return m_length; }
    YData* owner() const { return m_owner.get(); }

private:
    const YSmartPtr<YData> m_owner;
    const uint8_t* const m_bytes;  // inside the owner's bytes; never null (views are not empty)
    const uint64_t m_length;
};

}  // namespace

// Shares bytes only where they can neither move nor change under the view: constant data that owns
// its bytes, or another view of such data. Mutable data and borrowed bytes are copied instead, as
// is an empty range.
YSmartPtr<YData> yDataSharedSubdata(YData* data, uint64_t location, uint64_t length) {
    if (!data)
        return nullptr;
    clipRange(data->length(), location, length);
    YData* owner = nullptr;
    // A view of a view holds the original owner, not the view in between, so chains do not build
    // up. The location still counts from the start of the data passed in, because its bytes()
    // already points at the right place inside the owner.
    if (auto* view = yQuery<YSharedSubdata>(data))
        owner = view->owner();
    else if (auto* constant = yQuery<YConstData>(data); constant && !constant->m_external)
        owner = constant;
    if (!owner || !length)
        return data->subdataWithRange(location, length);
    return new YSharedSubdata(owner, static_cast<const uint8_t*>(data->bytes()) + location, length);
}

// --- YData

void YData::getBytes(void* destination, uint64_t maxLength) {
    if (!destination)
        return;
    // A short buffer is copied as far as it goes and the caller is not told, so one who needs the
    // number of bytes must compare with length().
    uint64_t n = std::min(maxLength, length());
    if (n)
        memcpy(destination, bytes(), n);
}

YSmartPtr<YData> YData::subdataWithRange(uint64_t location, uint64_t length) {
    clipRange(this->length(), location, length);
    if (!length)
        return dataWithBytes(nullptr, 0);
    return dataWithBytes(static_cast<const uint8_t*>(bytes()) + location, length);
}

bool YData::isEqual(YObject* other) {
    YData* data = yQuery<YData>(other);
    if (!data)
        return false;
    const void* mine = bytes();
    const void* theirs = data->bytes();
    // Two objects without storage are equal. If only one has none, the lengths decide, so an
    // emptied buffer that kept its storage still equals empty data, and memcmp is not reached with
    // a null pointer.
    if (!mine && !theirs)
        return true;
    uint64_t n = length();
    if (n != data->length())
        return false;
    return n == 0 || memcmp(mine, theirs, n) == 0;
}

// Combines up to the first 16 whole words with the length. For 20 bytes it reads two words; the
// last 4 bytes do not influence the result, so data differing only there collide and isEqual must
// decide. Empty data hashes to 0 with or without storage, as equality requires.
uint64_t YData::hash() {
    const void* data = bytes();
    if (!data)
        return 0;
    uint64_t n = length();
    uint64_t words = std::min(n / 8, kHashWords);
    uint64_t h = 0;
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t word;
        // Copying the word avoids an unaligned read, since the bytes may start at any address.
        memcpy(&word, static_cast<const uint8_t*>(data) + i * 8, sizeof word);
        h ^= word;
    }
    return h ^ n;
}

YSmartPtr<YString> YData::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("<data: ");
    if (const void* data = bytes()) {
        uint64_t n = length();
        if (n >= kDescribedBytesLimit)
            text->appendUTF8Format("huge amount (%llu) of uninteresting bytes",
                                   static_cast<unsigned long long>(n));
        else
            appendHexDigits(text, static_cast<const uint8_t*>(data), n, true);
    }
    text->appendUTF8(">");
    return text;
}

YSmartPtr<YObject> YData::copy() {
    return dataWithBytes(bytes(), length());
}

YSmartPtr<YObject> YData::mutableCopy() {
    return YMutableData::dataWithBytes(bytes(), length());
}

YSmartPtr<YData> YData::dataWithBytes(const void* bytes, uint64_t length) {
    if (!bytes || !length)
        return new YConstData(nullptr, 0, false);
    void* copied = yMalloc(length);
    memcpy(copied, bytes, length);
    return new YConstData(copied, length, false);
}

YSmartPtr<YData> YData::dataWithBytesNoCopy(void* bytes, uint64_t length) {
    return dataWithBytesNoCopy(bytes, length, true);
}

// With freeWhenDone the bytes must come from yMalloc, because the destructor hands them to yFree.
// Without it they stay the caller's and must outlive the result.
YSmartPtr<YData> YData::dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone) {
    return new YConstData(bytes, length, !freeWhenDone);
}

// Reads in steps of 2048 bytes straight into the tail of the buffer. If reads come back full, a
// 5000-byte file takes steps of 2048, 2048 and 904, and a fourth read reports the end.
YSmartPtr<YData> YData::dataWithContentsOfFile(YString* path) {
    // The handle closes the file when it goes, however the read ends.
    YSmartPtr<YFileHandle> file = YFileHandle::fileHandleForReadingAtPath(path);
    if (!file)
        return nullptr;
    YSmartPtr<YMutableData> data = YMutableData::data();
    for (;;) {
        const uint64_t start = data->length();
        data->setLength(start + kFileReadStep);
        uint64_t got = 0;
        // The pointer is fetched after the buffer has been lengthened, since growing may move the
        // storage.
        const YResult result = file->readBytes(data->mutableBytes() + start, kFileReadStep, &got);
        if (result == kYResultEndOfStream) {
            data->setLength(start);
            return data;
        }
        // A failure part way discards what was read, so a caller never receives a truncated file
        // as if it were whole.
        if (result < 0)
            return nullptr;
        data->setLength(start + got);
    }
}

// Works like the file reader, but also waits when the stream has nothing ready, and keeps bytes
// that arrive together with the end of the stream.
YSmartPtr<YData> YData::dataWithContentsOfStream(YInputStream* stream) {
    if (!stream)
        return nullptr;
    YSmartPtr<YMutableData> data = YMutableData::data();
    for (;;) {
        const uint64_t start = data->length();
        data->setLength(start + kFileReadStep);
        uint64_t got = 0;
        const YResult result = stream->read(data->mutableBytes() + start, kFileReadStep, &got);
        // The reported count is limited to the room made above, so the length cannot grow past
        // bytes that were there to be written.
        if (got > kFileReadStep)
            got = kFileReadStep;
        // For other results the length falls back to start, so a retry after waiting reads into
        // the same place and leaves no gap.
        data->setLength(start + (result == kYResultOK || result == kYResultEndOfStream ? got : 0));
        if (result == kYResultEndOfStream)
            return data;
        // This is tested ahead of the general failure check so that a stream that is merely not
        // ready is waited for. An end reported by the wait completes the data; a failed wait gives
        // null.
        if (result == kYResultWouldBlockRead) {
            const YResult waited = stream->waitForData(stream->timeout());
            if (waited == kYResultEndOfStream)
                return data;
            if (waited < 0)
                return nullptr;
            continue;
        }
        if (result < 0)
            return nullptr;
    }
}

YSmartPtr<YData> YData::dataWithHexString(YString* text) {
    if (!text)
        return nullptr;
    return dataFromHexUnits(text->characters(), text->length());
}

YSmartPtr<YData> YData::dataWithHexString(const char* text) {
    if (!text)
        return nullptr;
    return dataFromHexUnits(text, strlen(text));
}

void YData::debugHexDump() {
    const uint64_t n = length();
    // The dump takes a signed 32-bit length, so larger data is shown only up to that limit.
    debugHexDumpInfo(bytes(), n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
}

YRange YData::rangeOfBytes(const void* pattern, uint64_t patternLength, uint64_t options, YRange range) {
    uint64_t total = length();
    uint64_t p = range.location;
    uint64_t r = range.length;
    uint64_t m = patternLength;
    // Checking p against total first keeps total - p from wrapping, and comparing r with that
    // difference avoids the sum p + r, which could overflow. A range reaching past the end is
    // refused, not clipped.
    if (p > total || r > total - p || total - p < m || m > r)
        return kNotFoundRange;
    // An empty pattern matches at the start of the range, before either pointer is used, so both
    // may be null here.
    if (m == 0)
        return YRange{p, 0};
    const auto* start = static_cast<const uint8_t*>(bytes()) + p;
    // An anchored search accepts a match at either end of the range and prefers the start. With
    // range (4, 6) and a 3-byte pattern, it tries offset 4 and then 4 + 6 - 3 = 7. Offsets in the
    // answer count from the start of the data, not of the range.
    if (options & YDataAnchoredSearch) {
        if (memcmp(start, pattern, m) == 0)
            return YRange{p, m};
        if (memcmp(start + r - m, pattern, m) == 0)
            return YRange{p + r - m, m};
        return kNotFoundRange;
    }
    const void* found = memmem(start, r, pattern, m);
    if (!found)
        return kNotFoundRange;
    return YRange{p + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - start), m};
}

YRange YData::rangeOfBytesInData(const void* pattern, uint64_t patternLength, uint64_t options) {
    return rangeOfBytes(pattern, patternLength, options, YRange{0, length()});
}

YRange YData::rangeOfData(YData* other, uint64_t options, YRange range) {
    return rangeOfBytes(other->bytes(), other->length(), options, range);
}

YSmartPtr<YMutableString> YData::hexString() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    if (const void* data = bytes())
        appendHexDigits(text, static_cast<const uint8_t*>(data), length(), false);
    return text;
}

// --- YConstData

YConstData::YConstData(void* bytes, uint64_t length, bool external) {
    if (!bytes || !length)
        return;
    m_external = external;
    m_bytes = static_cast<uint8_t*>(bytes);
    m_length = length;
}

YConstData::~YConstData() {
    if (!m_external)
        yFree(m_bytes);
}

// --- YMutableData

YMutableData::~YMutableData() {
    // Bytes inside the object's block go with that block. Otherwise the offset is taken off to get
    // back the pointer that yMalloc returned.
    if (!m_inBlock)
        yFree(m_bytes - m_storageOffset);
}

// Moves the contents to a heap block of their own with no offset, the only form that can be passed
// to realloc or to constant data. The length is not touched, so the caller must set it when wanted
// is smaller. A wanted size of 0 leaves no storage.
void YMutableData::moveStorage(uint64_t wanted) {
    if (wanted > SIZE_MAX)
        std::abort();
    uint8_t* bytes = nullptr;
    if (wanted) {
        bytes = static_cast<uint8_t*>(yMalloc(static_cast<size_t>(wanted)));
        if (!bytes)
            std::abort();
        memcpy(bytes, m_bytes, static_cast<size_t>(std::min(m_capacity, wanted)));
    }
    if (!m_inBlock)
        yFree(m_bytes - m_storageOffset);
    m_bytes = bytes;
    m_capacity = wanted;
    m_inBlock = false;
    m_storageOffset = 0;
}

void YMutableData::deleteThis() {
    // This tests m_blockStorage, not m_inBlock: after moveStorage the bytes are elsewhere, but the
    // object still occupies its larger block, which must go back at its full size.
    if (!m_blockStorage) {
        YData::deleteThis();
        return;
    }
    // The size is worked out before the destructor runs, because the members may not be read
    // afterwards.
    const size_t blockBytes = sizeof(YMutableData) + m_blockStorage;
    this->~YMutableData();
    ySpareBlockGive(this, blockBytes);
}

YSmartPtr<YMutableData> YMutableData::data() {
    return new YMutableData();
}

YSmartPtr<YMutableData> YMutableData::dataWithBytes(const void* bytes, uint64_t length) {
    YSmartPtr<YMutableData> data = new YMutableData();
    data->appendBytes(bytes, length);
    return data;
}

YSmartPtr<YMutableData> YMutableData::dataWithCapacity(uint64_t n) {
    if (n && n <= kBlockStorageLimit) {
        // The bytes follow the object in its block, a spare of the thread where there is one;
        // deleteThis gives the block back (operator delete, should it run, frees it whole).
        const size_t blockBytes = sizeof(YMutableData) + static_cast<size_t>(n);
        void* block = ySpareBlockTake(blockBytes);
        YSmartPtr<YMutableData> data = YSmartPtr<YMutableData>::adopt(::new (block) YMutableData());
        data->m_bytes = static_cast<uint8_t*>(block) + sizeof(YMutableData);
        data->m_capacity = n;
        data->m_inBlock = true;
        data->m_blockStorage = static_cast<uint16_t>(n);
        return data;
    }
    YSmartPtr<YMutableData> data = new YMutableData();
    if (n) {
        data->m_bytes = static_cast<uint8_t*>(yMalloc(n));
        data->m_capacity = n;
    }
    return data;
}

// Reserves n bytes so that the position offset has the same alignment as source. Only the address
// of source is used; nothing is copied and the length stays 0. If the alignment were 16, with the
// block at 0, source at 5 and offset 3, skip would be 2 and position 3 would land on address 5.
YSmartPtr<YMutableData> YMutableData::dataWithCapacityAligned(uint64_t n, uint64_t offset, const void* source) {
    if (!n)
        return new YMutableData();
    if (n > SIZE_MAX - kCopyAlignment)
        std::abort();
    // The skip is at most kCopyAlignment - 1, so that much extra leaves n usable bytes wherever
    // the block lies.
    auto* block = static_cast<uint8_t*>(yMalloc(static_cast<size_t>(n + kCopyAlignment - 1)));
    if (!block)
        std::abort();
    // The skip that takes block + skip + offset to source's address modulo the alignment.
    const uint64_t skip = (reinterpret_cast<uintptr_t>(source) - reinterpret_cast<uintptr_t>(block) - offset) &
                          (kCopyAlignment - 1);
    YSmartPtr<YMutableData> data = new YMutableData();
    data->m_bytes = block + skip;
    data->m_capacity = n;
    data->m_storageOffset = static_cast<uint8_t>(skip);
    return data;
}

YSmartPtr<YMutableData> YMutableData::dataWithLength(uint64_t n) {
    YSmartPtr<YMutableData> data = new YMutableData();
    data->setLength(n);
    if (n)
        memset(data->m_bytes, 0, n);
    return data;
}

void YMutableData::resizeStorage(uint64_t n) {
    // Storage that does not start a heap block cannot be reallocated by yResizeGrowable, so it
    // moves out first. When the growth rule keeps the capacity, it stays where it is.
    if (m_inBlock || m_storageOffset) [[unlikely]] {
        const uint64_t wanted = yGrowableCapacity(m_capacity, n, m_flags);
        if (wanted != m_capacity)
            moveStorage(wanted);
    }
    yResizeGrowable(m_bytes, m_capacity, n, m_flags);
    m_length = n;
}

// Sets the capacity to exactly n, without the growth rule, and leaves the length alone. It does
// not shrink.
void YMutableData::reserveCapacity(uint64_t n) {
    if (n <= m_capacity)
        return;
    if (m_inBlock) {
        moveStorage(n);
        return;
    }
    // Storage placed inside its block keeps its place there; realloc keeps the bytes before it.
    if (n > SIZE_MAX - m_storageOffset)
        std::abort();
    void* block = yRealloc(m_bytes - m_storageOffset, static_cast<size_t>(n + m_storageOffset));
    if (!block)
        std::abort();
    m_bytes = static_cast<uint8_t*>(block) + m_storageOffset;
    m_capacity = n;
}

void YMutableData::appendBytes(const void* source, uint64_t n) {
    if (!n)
        return;
    uint64_t old = m_length;
    // The source may lie in this very buffer (appending the data to itself): find it again after
    // the buffer has moved.
    const auto* src = static_cast<const uint8_t*>(source);
    // The test runs before the buffer is resized, while the old addresses are still valid, and the
    // position is kept as an offset because that survives a move.
    bool inside = src && m_bytes && src >= m_bytes && src < m_bytes + m_capacity;
    uint64_t offset = inside ? static_cast<uint64_t>(src - m_bytes) : 0;
    setLength(old + n);
    if (inside)
        src = m_bytes + offset;
    // A null source still lengthens the data by n, but copies nothing into the new bytes.
    if (src)
        memcpy(m_bytes + old, src, n);
}

void YMutableData::appendData(YData* other) {
    if (other)
        appendBytes(other->bytes(), other->length());
}

void YMutableData::removeBytesInRange(uint64_t location, uint64_t length) {
    clipRange(m_length, location, length);
    uint64_t tail = m_length - location - length;
    // The tail moves before the length drops, since shortening may give up storage. Removing (2,
    // 3) from 10 bytes moves the 5 bytes at offset 5 down to 2 and leaves a length of 7.
    if (length && tail)
        memmove(m_bytes + location, m_bytes + location + length, tail);
    setLength(m_length - length);
}

// The source must lie outside this buffer, because the tail shifts and the storage may move before
// the source is read. A null source opens or closes the gap without filling it.
void YMutableData::replaceBytesInRange(uint64_t location,
                                       uint64_t length,
                                       const void* source,
                                       uint64_t sourceLength) {
    clipRange(m_length, location, length);
    uint64_t tail = m_length - location - length;
    // When growing, the room must exist before the tail moves up; when shrinking, the tail must
    // move down before the length is cut. Replacing (2, 3) in 10 bytes by 5 bytes sets the length
    // to 12, then moves the 5-byte tail from 5 to 7.
    if (sourceLength > length) {
        setLength(m_length + (sourceLength - length));
        if (tail)
            memmove(m_bytes + location + sourceLength, m_bytes + location + length, tail);
    } else if (sourceLength < length) {
        if (tail)
            memmove(m_bytes + location + sourceLength, m_bytes + location + length, tail);
        setLength(m_length - (length - sourceLength));
    }
    if (source && sourceLength)
        memcpy(m_bytes + location, source, sourceLength);
}

// Hands the storage to a constant object and leaves this one empty and ready for reuse.
YSmartPtr<YData> YMutableData::takeImmutableData() {
    // The constant object frees its pointer with yFree, so the bytes must start a heap block of
    // their own.
    if (m_inBlock || m_storageOffset)
        moveStorage(m_length);
    // glibc cuts a block down where it lies (a heap block is split, a mapped one gives its tail's
    // pages back): no byte is copied.
    if (m_bytes && m_capacity > m_length && m_length) {
        // If the cut fails, the old block is still valid and is handed over at its larger size.
        if (void* block = yRealloc(m_bytes, static_cast<size_t>(m_length)))
            m_bytes = static_cast<uint8_t*>(block);
    }
    // Constant data keeps no pointer when the length is 0, so leftover storage is freed here.
    if (!m_length)
        yFree(m_bytes);
    YSmartPtr<YData> taken = new YConstData(m_length ? m_bytes : nullptr, m_length, false);
    m_bytes = nullptr;
    m_capacity = 0;
    m_length = 0;
    return taken;
}

// Replaces the whole contents with a copy of the other data's bytes; null empties this one.
// Setting it to itself returns early, which also keeps the source outside the buffer being
// replaced.
void YMutableData::setData(YData* other) {
    if (other == this)
        return;
    if (!other) {
        setLength(0);
        return;
    }
    replaceBytesInRange(0, m_length, other->bytes(), other->length());
}
