#pragma once

#include <cstdint>

#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YMutableArray;
class YString;

// Constant strings: one shared, never-freed YString per string literal, found by the literal's
// address (not its text). The same literal always yields the same object; the same text at two
// addresses yields two objects that are equal by isEqual. The text is converted once, on the first
// use of each address. Any thread.
//
// The strings are ordinary (mutable) string objects; callers treat them as immutable and never
// change them. They outlive the class registry's shutdown and stay valid until the process ends.

// The shared string of a zero-terminated UTF-8 literal, retained; null for a null literal or when
// the text is not valid UTF-8 (the decoder prints why on the debug console).
YSmartPtr<YString> yConstantString(const char* literal);

// The shared string of a string literal: YSTR("key"). Only literals are accepted ("" pastes onto it).
#define YSTR(literal) yConstantString("" literal)

// The table behind yConstantString: literal addresses sorted by value, and the string of each at the
// same index. The process has one, made on first use and never destroyed; tests make their own.
//
// One plain mutex serialises every lookup and insertion; it is held while a new string is made, so
// that two threads asking for the same new literal get the same object. Making a string never asks
// for a constant string, so the lock is never taken twice.
class YConstantStringTable {
public:
    static constexpr uint8_t kGrowthFlag = 1;        // keys grow by powers of two (always set)
    static constexpr uint8_t kKeepCapacityFlag = 2;  // never set: the count never falls

    YConstantStringTable();
    // Frees the keys, releases the strings and destroys the lock. The process's table is never
    // destroyed.
    ~YConstantStringTable();
    YConstantStringTable(const YConstantStringTable&) = delete;
    YConstantStringTable& operator=(const YConstantStringTable&) = delete;

    // The string of the literal, made and inserted on its first use.
    YSmartPtr<YString> stringForLiteral(const char* literal);

    // State, for tests.
    int64_t count();
    uint64_t capacity();
    const char* keyAtIndex(uint64_t index);

private:
    // Binary search of the keys: the index of the literal, or -1 with *insertion the index of the
    // first key above it. Lock held.
    int64_t find(const char* literal, uint64_t* insertion);

    YRecursiveMutex m_lock;
    const char** m_keys = nullptr;
    uint64_t m_capacity = 0;
    int64_t m_count = 0;
    uint8_t m_flags = kGrowthFlag;
    YMutableArray* m_values = nullptr;  // retained; the string of m_keys[i] at index i
};
