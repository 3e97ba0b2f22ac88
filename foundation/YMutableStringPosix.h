#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/YMutableString.h"

// The one concrete string class: every YString and YMutableString is one of these.
//
// Storage: m_buffer holds m_capacity UTF-16 units (terminating zero included) in host order, and
// m_buffer[m_length] is always 0. A string made with the growth flag clear starts without a buffer
// and is given exactly length + 1 units; with the flag set (mutable factories, mutableCopy, strings
// being formatted) it starts with 16 units and every enlargement takes the capacity to the smallest
// power of two that is at least 8 and holds length + 1. The buffer never shrinks.
//
// The cached 8-bit form (m_eightBit, the data holding it and kFlagEightBitValid) is read and written
// only under the process-wide string lock, so several threads may ask an unchanged string for it at
// once. Everything else is unlocked: a string is changed by one thread at a time.
//
// The form lives in an immutable data object whose bytes are followed by a zero byte:
// dataUsingEncoding hands that object out instead of a copy. Nobody writes into it; a string whose
// text changes only drops its reference when it builds the next form or goes.
Y_STATICS(YMutableStringPosix);

class YMutableStringPosix final : public YInherits<YMutableString, YMutableStringPosix_statics::typeNameVal> {
public:
    // A new empty string with count 0; growth as described above.
    explicit YMutableStringPosix(bool growsByPowersOfTwo);
    ~YMutableStringPosix() override;

    static YSmartPtr<YMutableStringPosix> create(bool growsByPowersOfTwo);
    // A new string holding count units, with the given growth flag.
    static YSmartPtr<YMutableStringPosix> createWithCharacters(const char16_t* characters,
                                                               uint64_t count,
                                                               bool growsByPowersOfTwo);
    // A new string decoded from bytes by the encoding table; null when they do not decode.
    static YSmartPtr<YMutableStringPosix> createWithBytes(const void* bytes,
                                                          uint64_t length,
                                                          YStringEncoding encoding,
                                                          bool growsByPowersOfTwo);
    // The same over the bytes up to the encoding's zero unit (a zero byte, 16-bit or 32-bit unit);
    // null for null text.
    static YSmartPtr<YMutableStringPosix> createWithCString(const char* text,
                                                            YStringEncoding encoding,
                                                            bool growsByPowersOfTwo);

    uint64_t capacity() const { return m_capacity; }
    bool growsByPowersOfTwo() const { return (m_flags & kFlagGrowth) != 0; }
    void setGrowsByPowersOfTwo(bool grows);

    // YObject.
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    // YString. The plain field reads are inline.
    using YString::compare;
    using YString::rangeOfString;
    using YString::UTF8String;

    YSmartPtr<YMutableString> stringByAppendingString(YString* other) override;
    YSmartPtr<YMutableString> stringByAppendingFormatv(YString* format, va_list args) override;
    YSmartPtr<YString> substringWithRange(uint64_t location, uint64_t length) override;
    uint64_t length() override { return m_length; }
    [[nodiscard]] YResult getIntValue(int32_t* value, int32_t base) override;
    [[nodiscard]] YResult getLongValue(int64_t* value, int32_t base) override;
    [[nodiscard]] YResult getLongLongValue(int64_t* value, int32_t base) override;
    [[nodiscard]] YResult getUnsignedLongLongValue(uint64_t* value, int32_t base) override;
    [[nodiscard]] YResult getDoubleValue(double* value) override;
    char16_t characterAtIndex(uint64_t index) override { return m_buffer[index]; }
    const char* cStringUsingEncoding(YStringEncoding encoding) override;
    const char16_t* characters() override { return m_buffer ? m_buffer : kEmptyUnits; }
    const char* UTF8String() override;
    YRange rangeOfString(YString* needle,
                         YStringCompareOptions options,
                         uint64_t location,
                         uint64_t length) override;
    bool hasPrefix(YString* prefix) override;
    bool hasSuffix(YString* suffix) override;
    YSmartPtr<YData> dataUsingEncoding(YStringEncoding encoding) override;
    YSmartPtr<YMutableString> stringByAddingPercentEscapes(YStringEncoding encoding) override;
    YSmartPtr<YMutableString> stringByRemovingPercentEscapes(YStringEncoding encoding) override;
    YSmartPtr<YMutableString> stringByReplacingOccurrencesOfString(YString* target,
                                                                   YString* replacement,
                                                                   YStringCompareOptions options,
                                                                   uint64_t location,
                                                                   uint64_t length) override;
    using YString::stringByReplacingOccurrencesOfString;
    YSmartPtr<YMutableString> stringByReplacingCharactersInRange(uint64_t location,
                                                                 uint64_t length,
                                                                 YString* replacement) override;
    int64_t compare(YString* other,
                    YStringCompareOptions options,
                    uint64_t location,
                    uint64_t length) override;

    // YMutableString.
    using YMutableString::replaceOccurrencesOfString;

    void appendCString(const char* text, YStringEncoding encoding) override;
    uint64_t appendFormat(YString* format, ...) override;
    uint64_t appendUTF8Format(const char* format, ...) override;
    uint64_t appendFormatv(YString* format, va_list args) override;
    uint64_t appendUTF8Formatv(const char* format, va_list args) override;
    void appendString(YString* string) override;
    void appendCharacters(const char16_t* characters, uint64_t count) override;
    void appendUTF8Bytes(const void* bytes, uint64_t length) override;
    void appendCharacter(char16_t character) override;
    void appendSubstring(YString* string, uint64_t location, uint64_t length) override;
    void uppercase() override;
    void lowercase() override;
    void trimWhitespace() override;
    void replaceCharactersInRange(uint64_t location, uint64_t length, YString* string) override;
    uint64_t replaceOccurrencesOfString(YString* target,
                                        YString* replacement,
                                        YStringCompareOptions options,
                                        uint64_t location,
                                        uint64_t length) override;
    void deleteCharactersInRange(uint64_t location, uint64_t length) override;
    void insertString(YString* string, uint64_t index) override;

private:
    static constexpr uint32_t kFlagGrowth = 1u << 0;
    static constexpr uint32_t kFlagEightBitValid = 1u << 1;
    static constexpr char16_t kEmptyUnits[1] = {0};

    // Sets the length to n units, enlarging the buffer when it cannot hold n + 1, and writes the
    // terminator.
    void setLength(uint64_t n);
    // Makes room for n units plus the terminator without changing the text.
    void reserve(uint64_t n);
    // Marks the cached 8-bit form stale; every change of the text calls it.
    void textWillChange();
    // The count units at location replaced by newCount units, which may be this string's own.
    void replaceUnits(uint64_t location, uint64_t count, const char16_t* units, uint64_t newCount);
    // Percent escaping and decoding in place (YResult 0 or -1).
    YResult addPercentEscapes(YStringEncoding encoding);
    YResult removePercentEscapes(YStringEncoding encoding);

    char16_t* m_buffer = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;
    uint32_t m_flags = 0;
    const char* m_eightBit = nullptr;
    YSmartPtr<YData> m_eightBitData;
};
