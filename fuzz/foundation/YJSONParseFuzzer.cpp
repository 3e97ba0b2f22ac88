// Reads the input as JSON, writes what it read, reads that back and checks that writing and
// reading again gives the same value, up to what six decimals can hold. The first writing may
// lose digits past the sixth decimal, so the check starts from the second reading. A double can
// still move at every later writing: the formatter takes |x| x 10^6 to a double before it rounds
// to the closest integer, and a product that lands on a half goes up a millionth (each rewrite of
// 4427183620.685475 gives the next millionth). So doubles may differ by a millionth plus the
// rounding of the product and of the reading, a few units in their last place.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "foundation/YArray.h"
#include "foundation/YDictionary.h"
#include "foundation/YJSON.h"
#include "foundation/YMutableString.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

// Structural equality in which NaN equals NaN, so that documents holding NaN compare too.
bool equivalent(YObject* a, YObject* b) {
    if (!a || !b)
        return a == b;
    if (yQuery<YNull>(a) || yQuery<YNull>(b))
        return yQuery<YNull>(a) && yQuery<YNull>(b);
    YNumber* na = yQuery<YNumber>(a);
    YNumber* nb = yQuery<YNumber>(b);
    if (na || nb) {
        if (!na || !nb || na->kind() != nb->kind())
            return false;
        if (na->kind() == YNumberKindDouble) {
            const double x = na->doubleValue();
            const double y = nb->doubleValue();
            if (std::isnan(x) || std::isnan(y))
                return std::isnan(x) && std::isnan(y);
            if (x == y || std::isinf(x) || std::isinf(y))
                return x == y;
            return std::fabs(x - y) <= 1e-6 + std::ldexp(std::fmax(std::fabs(x), std::fabs(y)), -50);
        }
        return na->isEqual(nb);
    }
    YString* sa = yQuery<YString>(a);
    YString* sb = yQuery<YString>(b);
    if (sa || sb)
        return sa && sb && sa->isEqual(sb);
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
    YDictionary* da = yQuery<YDictionary>(a);
    YDictionary* db = yQuery<YDictionary>(b);
    if (!da || !db || da->count() != db->count())
        return false;
    YDictionaryIterator it(da, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YSmartPtr<YObject> other = db->objectForKey(key);
        if (other) {
            if (!equivalent(value, other))
                return false;
            continue;
        }
        // A key holding NaN is found by no lookup: search for an equivalent entry.
        bool found = false;
        YDictionaryIterator search(db, kYDictionaryIterateKeys);
        YSmartPtr<YObject> candidate;
        while (YSmartPtr<YObject> otherKey = search.nextKey(candidate)) {
            if (equivalent(key, otherKey) && equivalent(value, candidate)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

void check(bool condition) {
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YString> text = YString::stringWithBytes(data, size, YStringEncodingUTF8);
    if (!text) {
        // Not UTF-8: read the bytes as UTF-16, which may hold unpaired surrogates. Those are kept
        // as they are and have no written form that reads back, so there is no round trip.
        text = YString::stringWithBytes(data, size, YStringEncodingUTF16LE);
        YSmartPtr<YObject> value = YJSON::objectWithString(text);
        if (value)
            (void)YJSON::stringWithObject(value);
        return 0;
    }
    YSmartPtr<YObject> first = YJSON::objectWithString(text);
    if (!first)
        return 0;
    YSmartPtr<YMutableString> written = YJSON::stringWithObject(first);
    check(written);
    YSmartPtr<YObject> second = YJSON::objectWithString(written);
    check(second);
    YSmartPtr<YMutableString> rewritten = YJSON::stringWithObject(second);
    check(rewritten);
    YSmartPtr<YObject> third = YJSON::objectWithString(rewritten);
    check(third);
    check(equivalent(second, third));
    return 0;
}
