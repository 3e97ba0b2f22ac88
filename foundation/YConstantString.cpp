/*
 * Maps the address of a string literal to one lasting string object. A request first obtains the
 * process's table, built in static storage under a guard of its own, then searches and, if needed,
 * extends that table under the table's lock. Keys and strings sit in two parallel arrays, so every
 * insertion must change both at the same index before the lock is released.
 */
#include "foundation/YConstantString.h"

#include <new>

#include "foundation/YArray.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YString.h"

namespace {

// Guards the making of the process's table. Constant-initialised, so it is ready before any
// dynamic initialiser (class registrations included) asks for a constant string.
constinit YRecursiveMutex gTableGuard;
constinit YConstantStringTable* gTable = nullptr;
// The process's table lives here: never destroyed, so its strings outlive every exit handler.
alignas(YConstantStringTable) unsigned char gTableStorage[sizeof(YConstantStringTable)];

YConstantStringTable* processTable() {
    // Once made, the pointer never changes; the guard orders its first publication.
    gTableGuard.lock();
    if (!gTable)
        gTable = new (gTableStorage) YConstantStringTable();
    YConstantStringTable* table = gTable;
    gTableGuard.unlock();
    return table;
}

}  // namespace

YSmartPtr<YString> yConstantString(const char* literal) {
    if (!literal)
        return nullptr;
    return processTable()->stringForLiteral(literal);
}

YConstantStringTable::YConstantStringTable() {
    // The member is a raw pointer, so detach hands it the reference that the destructor releases.
    m_values = YMutableArray::array().detach();
}

YConstantStringTable::~YConstantStringTable() {
    yResizeGrowable(m_keys, m_capacity, 0, 0);
    m_values->release();
}

// With keys at 10, 20 and 30 and the address 25, mid 1 moves lo to 2, mid 2 moves hi to 1, and the
// loop ends with lo at 2, the place that keeps the keys sorted.
int64_t YConstantStringTable::find(const char* literal, uint64_t* insertion) {
    // Addresses compare as integers: the literals are unrelated objects.
    const uintptr_t address = reinterpret_cast<uintptr_t>(literal);
    int64_t lo = 0;
    int64_t hi = m_count - 1;
    while (lo <= hi) {
        int64_t mid = (lo + hi) / 2;
        uintptr_t key = reinterpret_cast<uintptr_t>(m_keys[mid]);
        if (key < address)
            lo = mid + 1;
        else if (key > address)
            hi = mid - 1;
        else
            return mid;
    }
    *insertion = static_cast<uint64_t>(lo);
    return -1;
}

YSmartPtr<YString> YConstantStringTable::stringForLiteral(const char* literal) {
    if (!literal)
        return nullptr;
    m_lock.lock();
    uint64_t index = 0;
    int64_t found = find(literal, &index);
    YSmartPtr<YString> string;
    if (found >= 0) {
        string = m_values->objectAtIndexAs<YString>(static_cast<uint64_t>(found));
    } else {
        string = YString::stringWithUTF8String(literal);
        // Text that does not convert is not recorded, so the next request for the same literal
        // tries the conversion again.
        if (string) {
            const uint64_t count = static_cast<uint64_t>(m_count);
            yResizeGrowable(m_keys, m_capacity, count + 1, m_flags);
            if (index == count) {
                m_keys[count] = literal;
                m_values->addObject(string);
            } else {
                // Shifting runs from the top down, so each key is copied before its slot is
                // overwritten.
                for (uint64_t i = count; i > index; --i)
                    m_keys[i] = m_keys[i - 1];
                m_keys[index] = literal;
                m_values->insertObjectAtIndex(string, index);
            }
            ++m_count;
        }
    }
    m_lock.unlock();
    return string;
}

int64_t YConstantStringTable::count() {
    m_lock.lock();
    int64_t count = m_count;
    m_lock.unlock();
    return count;
}

uint64_t YConstantStringTable::capacity() {
    m_lock.lock();
    uint64_t capacity = m_capacity;
    m_lock.unlock();
    return capacity;
}

// The index must be below count(); it is used without a test.
const char* YConstantStringTable::keyAtIndex(uint64_t index) {
    m_lock.lock();
    const char* key = m_keys[index];
    m_lock.unlock();
    return key;
}
