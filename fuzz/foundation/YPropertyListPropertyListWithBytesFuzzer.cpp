// Reads the input as a binary property list; when it reads, writes what it read, reads that back,
// writes and reads once more, and checks that all three readings hold the same values. A write may
// move a date by the last bit of its double (seconds since 1970 are kept, seconds since 2001 are
// written), so dates compare within a few units of their last place.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"

namespace {

bool isNaNLeaf(YObject* object) {
    if (YNumber* number = yQuery<YNumber>(object))
        return number->isFloatingKind() && std::isnan(number->doubleValue());
    if (YDate* date = yQuery<YDate>(object))
        return std::isnan(date->timeIntervalSinceReferenceDate());
    return false;
}

bool equivalent(YObject* a, YObject* b);

// Finds an equivalent member of a set or key of a dictionary where a lookup by equality cannot (NaN
// is equal to nothing). For a dictionary the values must be equivalent too.
bool containsEquivalent(YObject* container, YObject* key, YObject* value) {
    if (YSet* set = yQuery<YSet>(container)) {
        YSetIterator it(set);
        while (YSmartPtr<YObject> member = it.nextObject()) {
            if (equivalent(member, key))
                return true;
        }
        return false;
    }
    YDictionaryIterator it(yQuery<YDictionary>(container), kYDictionaryIterateKeys);
    YSmartPtr<YObject> candidate;
    while (YSmartPtr<YObject> otherKey = it.nextKey(candidate)) {
        if (equivalent(otherKey, key) && equivalent(candidate, value))
            return true;
    }
    return false;
}

bool equivalent(YObject* a, YObject* b) {
    if (!a || !b)
        return a == b;
    if (isNaNLeaf(a) || isNaNLeaf(b))
        return isNaNLeaf(a) && isNaNLeaf(b);
    YDate* da = yQuery<YDate>(a);
    YDate* db = yQuery<YDate>(b);
    if (da || db) {
        if (!da || !db)
            return false;
        const double x = da->timeIntervalSinceReferenceDate();
        const double y = db->timeIntervalSinceReferenceDate();
        if (std::isinf(x) || std::isinf(y))
            return x == y;
        return std::fabs(x - y) <= 1e-12 * (std::fabs(x) + std::fabs(y) + 1e9);
    }
    YArray* aa = yQuery<YArray>(a);
    YArray* ab = yQuery<YArray>(b);
    if (aa || ab) {
        if (!aa || !ab || aa->count() != ab->count())
            return false;
        for (uint64_t i = 0; i < aa->count(); ++i) {
            if (!equivalent(aa->objectAtIndexNoRetain(i), ab->objectAtIndexNoRetain(i)))
                return false;
        }
        return true;
    }
    YSet* sa = yQuery<YSet>(a);
    YSet* sb = yQuery<YSet>(b);
    if (sa || sb) {
        if (!sa || !sb || sa->count() != sb->count())
            return false;
        YSetIterator it(sa);
        while (YSmartPtr<YObject> member = it.nextObject()) {
            YSmartPtr<YObject> other = sb->member(member);
            if (!(other ? equivalent(member, other) : containsEquivalent(sb, member, nullptr)))
                return false;
        }
        return true;
    }
    YDictionary* xa = yQuery<YDictionary>(a);
    YDictionary* xb = yQuery<YDictionary>(b);
    if (xa || xb) {
        if (!xa || !xb || xa->count() != xb->count())
            return false;
        YDictionaryIterator it(xa, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        while (YSmartPtr<YObject> key = it.nextKey(value)) {
            YSmartPtr<YObject> other = xb->objectForKey(key);
            if (!(other ? equivalent(value, other) : containsEquivalent(xb, key, value)))
                return false;
        }
        return true;
    }
    // Strings, data and numbers: by their own equality (integers by value across kinds, reals by
    // value across float and double).
    return a->isEqual(b);
}

void check(bool condition) {
    if (!condition)
        abort();
}

YSmartPtr<YObject> roundTrip(YObject* object) {
    YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(object);
    check(data);
    YSmartPtr<YObject> back = YPropertyList::propertyListWithData(data);
    check(back);
    return back;
}

}  // namespace

// The reader prints why it refuses an input on standard output; keep that out of the fuzzer's log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YObject> first = YPropertyList::propertyListWithBytes(data, size);
    if (!first)
        return 0;
    YSmartPtr<YObject> second = roundTrip(first);
    check(equivalent(first, second));
    YSmartPtr<YObject> third = roundTrip(second);
    check(equivalent(second, third));
    return 0;
}
