/*
 * Keeps text in a zero-terminated buffer of UTF-16 units and builds an 8-bit copy of it on
 * request. Space comes from reserve and setLength, while appends, case changes and range edits
 * call textWillChange so that an outdated 8-bit copy is not handed out. cStringUsingEncoding
 * builds that copy under one process-wide lock and keeps it in a YData, which dataUsingEncoding
 * gives out as it is. The factories fill the buffer of a new string directly, which needs no
 * invalidation because no 8-bit copy exists yet.
 */
#include "foundation/YMutableStringPosix.h"

#include <bit>
#include <cstring>
#include <cwctype>

#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YFormatter.h"
#include "foundation/YMemory.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YUnicode.h"

static_assert(std::endian::native == std::endian::little,
              "the UTF-16LE code hands out the unit buffer as it is");

namespace {

// The string lock: guards the cached 8-bit form and its valid flag of every string. Recursive,
// because building a form re-checks the flag under the lock. Initialised statically, so it exists
// before any static initialiser runs, and deliberately never destroyed: constant strings may build
// their 8-bit form in the last log lines of exit handlers.
YRecursiveMutex gStringLock;

// Releases the lock on every way out of a scope; cStringUsingEncoding has several returns while
// holding it.
class StringLockGuard {
public:
    StringLockGuard() { gStringLock.lock(); }
    ~StringLockGuard() { gStringLock.unlock(); }
    StringLockGuard(const StringLockGuard&) = delete;
    StringLockGuard& operator=(const StringLockGuard&) = delete;
};

// Capacities count the terminating zero, so 16 leaves room for 15 units of text.
constexpr uint64_t kInitialGrowthCapacity = 16;

// The smallest power of two that is at least 8 and at least n.
uint64_t powerOfTwoCapacity(uint64_t n) {
    // bit_ceil leaves a power of two as it is: 5 gives 8, 16 gives 16 and 17 gives 32.
    return n <= 8 ? 8 : std::bit_ceil(n);
}

// The addresses are compared as integers because p may belong to an unrelated block, for which
// comparing the pointers themselves has no guaranteed order. The end is exclusive, and a null
// begin contains nothing.
bool pointsInto(const char16_t* p, const char16_t* begin, uint64_t count) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(begin);
    return begin && address >= start && address < start + count * sizeof(char16_t);
}

// Bytes up to the zero unit of the encoding: a zero 16-bit unit for the UTF-16 codes, a zero 32-bit
// value for UTF-32, else a zero byte.
uint64_t terminatedByteLength(const char* text, YStringEncoding encoding) {
    switch (encoding) {
        case YStringEncodingUnicode:
        case YStringEncodingUTF16LE:
        case YStringEncodingUTF16BE: {
            uint64_t n = 0;
            // Steps by whole units, and both bytes must be zero to stop: "A" in UTF-16LE is 41 00,
            // whose single zero byte does not end the text.
            while (text[n] != 0 || text[n + 1] != 0)
                n += 2;
            return n;
        }
        case YStringEncodingUTF32LE: {
            uint64_t n = 0;
            while (text[n] != 0 || text[n + 1] != 0 || text[n + 2] != 0 || text[n + 3] != 0)
                n += 4;
            return n;
        }
        default:
            return strlen(text);
    }
}

// True when none of the count bytes has its high bit set (eight at a time).
bool isASCIIBytes(const uint8_t* bytes, uint64_t count) {
    uint64_t i = 0;
    // Writing the bound as count - i avoids the overflow that i + 8 could have. The memcpy below
    // allows bytes to start at an unaligned address.
    for (; count - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    // The last zero to seven bytes are merged with OR, so one high bit anywhere shows in the
    // result: 0x41 | 0x7A is 0x7B and passes, 0x41 | 0xC3 is 0xC3 and fails.
    unsigned bits = 0;
    for (; i < count; ++i)
        bits |= bytes[i];
    return bits < 0x80;
}

}  // namespace

YMutableStringPosix::YMutableStringPosix(bool growsByPowersOfTwo) {
    // Without the growth flag nothing is allocated here; the first block then comes from reserve,
    // and an empty string may have no buffer at all.
    if (growsByPowersOfTwo) {
        m_flags = kFlagGrowth;
        m_buffer = static_cast<char16_t*>(yMalloc(kInitialGrowthCapacity * sizeof(char16_t)));
        m_capacity = kInitialGrowthCapacity;
        m_buffer[0] = 0;
    }
}

YMutableStringPosix::~YMutableStringPosix() {
    // The 8-bit form is not freed here, because its block belongs to m_eightBitData, or is a
    // static literal when the text was empty.
    yFree(m_buffer);
}

YSmartPtr<YMutableStringPosix> YMutableStringPosix::create(bool growsByPowersOfTwo) {
    return YSmartPtr<YMutableStringPosix>(new YMutableStringPosix(growsByPowersOfTwo));
}

YSmartPtr<YMutableStringPosix> YMutableStringPosix::createWithCharacters(const char16_t* characters,
                                                                         uint64_t count,
                                                                         bool growsByPowersOfTwo) {
    YSmartPtr<YMutableStringPosix> string = create(growsByPowersOfTwo);
    // An empty source may come with a null pointer, as when an empty string without a buffer is
    // copied, so nothing is reserved or copied for it.
    if (count != 0) {
        string->setLength(count);
        memcpy(string->m_buffer, characters, count * sizeof(char16_t));
    }
    return string;
}

YSmartPtr<YMutableStringPosix> YMutableStringPosix::createWithBytes(const void* bytes,
                                                                    uint64_t length,
                                                                    YStringEncoding encoding,
                                                                    bool growsByPowersOfTwo) {
    YSmartPtr<YMutableStringPosix> string = create(growsByPowersOfTwo);
    // Zero bytes give an empty string for every encoding, including those the switch below answers
    // with null, and bytes is not read.
    if (length == 0)
        return string;
    const auto* in = static_cast<const uint8_t*>(bytes);
    switch (encoding) {
        case YStringEncodingASCII:
        case YStringEncodingUTF8: {
            // Twice the byte count: more than the one unit per byte the decoder needs.
            string->setLength(length * 2);
            uint64_t units = 0;
            if (!utf8ToUTF16(string->m_buffer, bytes, static_cast<int64_t>(length), &units))
                return nullptr;
            // Cuts the generous reservation down to the decoded length and puts the terminator
            // there: the two bytes C3 A9 reserve four units and leave one. The capacity stays as
            // it was.
            string->setLength(units);
            return string;
        }
        case YStringEncodingUnicode:
        case YStringEncodingUTF16LE: {
            // The division drops an odd last byte: five bytes give two units.
            const uint64_t units = length / 2;
            string->setLength(units);
            memcpy(string->m_buffer, bytes, units * sizeof(char16_t));
            return string;
        }
        case YStringEncodingUTF16BE: {
            const uint64_t units = length / 2;
            string->setLength(units);
            utf16SwapBytes(string->m_buffer, in, units);
            return string;
        }
        case YStringEncodingUTF32LE: {
            const uint64_t values = length / 4;
            string->setLength(values);
            for (uint64_t i = 0; i < values; ++i)
                string->m_buffer[i] = static_cast<char16_t>(in[4 * i] | (in[4 * i + 1] << 8));
            return string;
        }
        default:
            return nullptr;
    }
}

YSmartPtr<YMutableStringPosix> YMutableStringPosix::createWithCString(const char* text,
                                                                      YStringEncoding encoding,
                                                                      bool growsByPowersOfTwo) {
    if (!text)
        return nullptr;
    return createWithBytes(text, terminatedByteLength(text, encoding), encoding, growsByPowersOfTwo);
}

void YMutableStringPosix::setGrowsByPowersOfTwo(bool grows) {
    if (grows)
        m_flags |= kFlagGrowth;
    else
        m_flags &= ~kFlagGrowth;
}

// Makes room for n units plus the terminator and never shrinks. For n = 16 the new capacity is 17
// without the growth flag and 32 with it. The text and m_length stay the same, but the buffer may
// move, so pointers into it must be taken again afterwards.
void YMutableStringPosix::reserve(uint64_t n) {
    // The buffer is tested first because m_capacity - 1 would wrap around if the capacity were
    // zero.
    if (m_buffer && m_capacity - 1 >= n)
        return;
    const uint64_t capacity = (m_flags & kFlagGrowth) ? powerOfTwoCapacity(n + 1) : n + 1;
    // Has to be read before m_buffer is overwritten. A first block holds no terminator yet, while
    // a reallocated one carries its old contents along.
    const bool fresh = m_buffer == nullptr;
    m_buffer = static_cast<char16_t*>(yRealloc(m_buffer, capacity * sizeof(char16_t)));
    m_capacity = capacity;
    if (fresh)
        m_buffer[0] = 0;
}

// Sets the length and the terminator only. Units between the old and the new length are left
// uninitialised for the caller to fill, and the 8-bit form is not invalidated, which is why
// editing methods call textWillChange themselves.
void YMutableStringPosix::setLength(uint64_t n) {
    reserve(n);
    m_length = n;
    m_buffer[n] = 0;
}

void YMutableStringPosix::textWillChange() {
    // A string being changed is used by this thread alone, so the unlocked read cannot miss a form
    // that another thread is building; the lock is taken only when there is a form to invalidate.
    if (m_flags & kFlagEightBitValid) {
        StringLockGuard lock;
        // Only the flag is cleared. The old block stays until the next request for an 8-bit form
        // replaces it, so a pointer handed out earlier is outdated but not yet freed by the edit.
        m_flags &= ~kFlagEightBitValid;
    }
}

// YObject

bool YMutableStringPosix::isEqual(YObject* other) {
    YMutableStringPosix* string = yQuery<YMutableStringPosix>(other);
    if (!string)
        return false;
    if (string == this)
        return true;
    // Lengths are compared first, so memcmp stays inside both buffers, and the zero test keeps a
    // missing buffer away from it. The comparison is exact, unit by unit, with no case folding.
    return string->m_length == m_length &&
           (m_length == 0 || memcmp(string->m_buffer, m_buffer, m_length * sizeof(char16_t)) == 0);
}

uint64_t YMutableStringPosix::hash() {
    // Starts at 5381 and multiplies by 33 for each unit, wrapping at 64 bits: "a" (97) gives 5381
    // * 33 + 97 = 177670. Only the units within the length count, so equal strings hash alike
    // whatever their capacity or growth flag.
    uint64_t h = 5381;
    for (uint64_t i = 0; i < m_length; ++i)
        h = h * 33 + m_buffer[i];
    return h;
}

YSmartPtr<YString> YMutableStringPosix::description() {
    // Answers this very object, not a snapshot, so later edits show through the description.
    return YSmartPtr<YString>(this);
}

YSmartPtr<YObject> YMutableStringPosix::copy() {
    // The copy is sized to fit, with the text plus its terminator, whereas mutableCopy turns on
    // power-of-two growth for the edits to come.
    return createWithCharacters(m_buffer, m_length, false);
}

YSmartPtr<YObject> YMutableStringPosix::mutableCopy() {
    return createWithCharacters(m_buffer, m_length, true);
}

// YString: storage and encodings

YSmartPtr<YMutableString> YMutableStringPosix::stringByAppendingString(YString* other) {
    YSmartPtr<YMutableStringPosix> result = createWithCharacters(m_buffer, m_length, true);
    result->appendString(other);
    return result;
}

YSmartPtr<YMutableString> YMutableStringPosix::stringByAppendingFormatv(YString* format, va_list args) {
    YSmartPtr<YMutableStringPosix> result = createWithCharacters(m_buffer, m_length, true);
    result->appendFormatv(format, args);
    return result;
}

YSmartPtr<YString> YMutableStringPosix::substringWithRange(uint64_t location, uint64_t length) {
    // Nothing checks the range, so callers keep location + length within the text. The result has
    // its own buffer and is unaffected by later edits here.
    return createWithCharacters(characters() + location, length, false);
}

const char* YMutableStringPosix::cStringUsingEncoding(YStringEncoding encoding) {
    // Answers the live unit buffer, so there is no form to build and no lock to take; a later edit
    // may change or move what the pointer refers to.
    if (encoding == YStringEncodingUTF16LE)
        return reinterpret_cast<const char*>(characters());
    StringLockGuard lock;
    if (m_eightBitData) {
        if (m_flags & kFlagEightBitValid)
            return m_eightBit;
        // Releasing the data can free the block m_eightBit points at, so both are cleared together
        // before a new form is built.
        m_eightBitData = nullptr;
        m_eightBit = nullptr;
    }
    if (m_length == 0) {
        // Empty data holds no bytes; the form is a static empty text.
        m_eightBitData = YData::dataWithBytes(nullptr, 0);
        m_eightBit = "";
        m_flags |= kFlagEightBitValid;
        return m_eightBit;
    }
    // Counted first: a block of the converted length, where six bytes a unit would reserve about
    // four times what mixed text needs and keep it for the string's life.
    const uint64_t length = utf16ToUTF8Length(characters(), m_length);
    // The extra byte holds the terminating zero: "a" followed by U+00E9 is two units and three
    // bytes, so four bytes are allocated.
    char* form = static_cast<char*>(yMalloc(length + 1));
    if (!form)
        return nullptr;
    uint64_t written = 0;
    if (!utf16ToUTF8(form, characters(), m_length, nullptr, &written, encoding == YStringEncodingUTF8)) {
        // No data has adopted the block yet, so it is freed here. The flag stays clear, and the
        // next call tries the conversion again.
        yFree(form);
        m_flags &= ~kFlagEightBitValid;
        return nullptr;
    }
    form[written] = 0;
    // The data adopts the block; its zero byte lies beyond the data's length.
    m_eightBitData = YData::dataWithBytesNoCopy(form, written);
    m_eightBit = form;
    m_flags |= kFlagEightBitValid;
    return form;
}

const char* YMutableStringPosix::UTF8String() {
    return cStringUsingEncoding(YStringEncodingUTF8);
}

YSmartPtr<YData> YMutableStringPosix::dataUsingEncoding(YStringEncoding encoding) {
    switch (encoding) {
        case YStringEncodingASCII:
        case YStringEncodingUTF8: {
            // Held from building the form until the reference to it has been taken, so no other
            // thread can replace m_eightBitData in between. The nested call takes the same lock
            // again, which the recursive mutex allows.
            StringLockGuard lock;
            if (!cStringUsingEncoding(encoding))
                return nullptr;
            // The form itself: immutable, and kept alive by the answer when the string moves on.
            return m_eightBitData;
        }
        case YStringEncodingUTF16LE:
            return YData::dataWithBytes(characters(), m_length * sizeof(char16_t));
        case YStringEncodingUTF16BE: {
            // An empty string may have no buffer, so it is answered before anything is allocated
            // or swapped.
            if (m_length == 0)
                return YData::dataWithBytes(nullptr, 0);
            auto* bytes = static_cast<uint8_t*>(yMalloc(m_length * 2));
            utf16SwapBytes(bytes, m_buffer, m_length);
            return YData::dataWithBytesNoCopy(bytes, m_length * 2);
        }
        default:
            return nullptr;
    }
}

// YMutableString: appending

void YMutableStringPosix::appendCString(const char* text, YStringEncoding encoding) {
    if (!text)
        return;
    if (encoding == YStringEncodingUnicode) {
        const auto* units = reinterpret_cast<const char16_t*>(text);
        uint64_t count = 0;
        while (units[count] != 0)
            ++count;
        appendCharacters(units, count);
        return;
    }
    appendUTF8Bytes(text, strlen(text));
}

uint64_t YMutableStringPosix::appendFormat(YString* format, ...) {
    va_list args;
    va_start(args, format);
    const uint64_t count = appendFormatv(format, args);
    va_end(args);
    return count;
}

uint64_t YMutableStringPosix::appendUTF8Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint64_t count = appendUTF8Formatv(format, args);
    va_end(args);
    return count;
}

uint64_t YMutableStringPosix::appendFormatv(YString* format, va_list args) {
    textWillChange();
    if (!format)
        return 0;
    return yFormatUTF16(this, format->characters(), format->length(), args);
}

uint64_t YMutableStringPosix::appendUTF8Formatv(const char* format, va_list args) {
    textWillChange();
    if (!format)
        return 0;
    return yFormatUTF8(this, format, strlen(format), args);
}

void YMutableStringPosix::appendString(YString* string) {
    if (!string)
        return;
    appendCharacters(string->characters(), string->length());
}

void YMutableStringPosix::appendCharacters(const char16_t* characters, uint64_t count) {
    if (count == 0)
        return;
    textWillChange();
    // Units taken from this very string stay valid across the reallocation.
    const bool own = pointsInto(characters, m_buffer, m_capacity);
    // Taken before setLength, which may move the block and leave characters dangling. Appending
    // "ab" to itself gives offset 0 and old 2; the length becomes 4 and units 0 and 1 are copied
    // to 2 and 3.
    const uint64_t offset = own ? static_cast<uint64_t>(characters - m_buffer) : 0;
    const uint64_t old = m_length;
    setLength(old + count);
    memcpy(m_buffer + old, own ? m_buffer + offset : characters, count * sizeof(char16_t));
}

void YMutableStringPosix::appendUTF8Bytes(const void* bytes, uint64_t length) {
    if (length == 0)
        return;
    if (isASCIIBytes(static_cast<const uint8_t*>(bytes), length)) {
        // ASCII always passes the check and decodes to one unit per byte: the same reservation,
        // units and length as below, without the check and decoder passes.
        const auto* in = static_cast<const uint8_t*>(bytes);
        const uint64_t old = m_length;
        // Only space is reserved at first. The loop overwrites the old terminator, and setLength
        // writes the new one once all units are in place.
        reserve(old + length);
        char16_t* out = m_buffer + old;
        for (uint64_t i = 0; i < length; ++i)
            out[i] = in[i];
        textWillChange();
        setLength(old + length);
        return;
    }
    const char* message = nullptr;
    // The check comes before anything is modified, so a refused text leaves the string and its
    // 8-bit form as they were.
    switch (utf8CheckSequences(bytes, length)) {
        case YUTF8Check::kValid:
            break;
        case YUTF8Check::kBadTwoByte:
            message = "len utf8 fail1";
            break;
        case YUTF8Check::kBadMultiByte:
            message = "len utf8 fail2";
            break;
        case YUTF8Check::kBadLead:
            message = "len utf8 fail3";
            break;
    }
    if (message) {
        debugPrint("%s", message);
        // The dump takes a 32-bit count, so a longer input is cut to INT32_MAX.
        debugHexDump(bytes, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length), 2);
        return;
    }
    const uint64_t old = m_length;
    // One unit per byte is enough, as UTF-8 never decodes to more units than it has bytes: three
    // bytes give one unit, and four give a surrogate pair. m_length changes only after a
    // successful decode.
    reserve(old + length);
    uint64_t units = 0;
    if (!utf8ToUTF16(m_buffer + old, bytes, static_cast<int64_t>(length), &units)) {
        m_buffer[old] = 0;  // a partial decode may have overwritten the terminator
        return;
    }
    textWillChange();
    setLength(old + units);
}

void YMutableStringPosix::appendCharacter(char16_t character) {
    appendCharacters(&character, 1);
}

void YMutableStringPosix::appendSubstring(YString* string, uint64_t location, uint64_t length) {
    if (!string)
        return;
    appendCharacters(string->characters() + location, length);
}

// YMutableString: editing

void YMutableStringPosix::uppercase() {
    textWillChange();
    // Each unit maps to exactly one unit, so the length and terminator stay put. The mapping
    // follows the current C locale.
    for (uint64_t i = 0; i < m_length; ++i)
        m_buffer[i] = static_cast<char16_t>(towupper(m_buffer[i]));
}

void YMutableStringPosix::lowercase() {
    textWillChange();
    for (uint64_t i = 0; i < m_length; ++i)
        m_buffer[i] = static_cast<char16_t>(towlower(m_buffer[i]));
}

// The one routine behind replacing, deleting and inserting: count units at location give way to
// newCount units. Callers keep location + count within the text, since tail below is unsigned and
// would wrap otherwise. units may be null when newCount is zero.
void YMutableStringPosix::replaceUnits(uint64_t location,
                                       uint64_t count,
                                       const char16_t* units,
                                       uint64_t newCount) {
    textWillChange();
    // Replacement units from this very string are copied first: the moves below overwrite them.
    char16_t* scratch = nullptr;
    if (newCount != 0 && pointsInto(units, m_buffer, m_capacity)) {
        scratch = static_cast<char16_t*>(yMalloc(newCount * sizeof(char16_t)));
        memcpy(scratch, units, newCount * sizeof(char16_t));
        units = scratch;
    }
    const uint64_t old = m_length;
    // The tail is what follows the replaced range. For "abcdef" with location 1 and count 2, the
    // tail "def" has 3 units; three new units make the length 7, and one makes it 5.
    const uint64_t tail = old - location - count;
    const uint64_t length = old - count + newCount;
    // When the text does not grow, the new units fit inside the replaced range and can be written
    // first without touching the tail, which then moves left. memmove is needed because its old
    // and new places may overlap.
    if (newCount <= count) {
        if (newCount != 0)
            memcpy(m_buffer + location, units, newCount * sizeof(char16_t));
        if (tail != 0)
            memmove(m_buffer + location + newCount, m_buffer + location + count, tail * sizeof(char16_t));
        // There is no buffer only when an empty string has nothing replaced by nothing; setLength
        // would allocate a block for it needlessly.
        if (m_buffer)
            setLength(length);
    } else {
        // When the text grows, the order is reversed. Space must exist before the tail moves
        // right, and the tail must move before the new units are written, or they would overwrite
        // its start. Addresses are computed from m_buffer after this call because it may have
        // moved.
        setLength(length);
        if (tail != 0)
            memmove(m_buffer + location + newCount, m_buffer + location + count, tail * sizeof(char16_t));
        memcpy(m_buffer + location, units, newCount * sizeof(char16_t));
    }
    yFree(scratch);
}

void YMutableStringPosix::replaceCharactersInRange(uint64_t location, uint64_t length, YString* string) {
    if (!string) {
        replaceUnits(location, length, nullptr, 0);
        return;
    }
    replaceUnits(location, length, string->characters(), string->length());
}

void YMutableStringPosix::deleteCharactersInRange(uint64_t location, uint64_t length) {
    // Returns before textWillChange, so deleting nothing keeps a valid 8-bit form.
    if (length == 0)
        return;
    replaceUnits(location, length, nullptr, 0);
}

void YMutableStringPosix::insertString(YString* string, uint64_t index) {
    if (!string || string->length() == 0)
        return;
    // With a count of zero this takes the growing path, and the tail is everything from index on.
    // An index equal to the length leaves no tail and so appends.
    replaceUnits(index, 0, string->characters(), string->length());
}
