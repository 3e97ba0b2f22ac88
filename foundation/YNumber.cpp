/*
 * Boxes one bool, integer or floating value with a kind tag, then converts, compares, hashes and
 * prints it by switching on that tag. The integer factories pass values that fit signed 32 bits on
 * to numberWithInt, which hands out shared objects for 0 to 9; the two bools are shared as well.
 * The shared objects sit in one lazily built cache that ensureCaches fills and releaseCaches
 * empties, so the factories that read it call ensureCaches first. Other values get a new object
 * from make.
 */
#include "foundation/YNumber.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/YLocker.h"
#include "foundation/YString.h"

namespace {

// The cached range is 0 up to this count, exclusive. The array size, the fill loop and the test in
// numberWithInt all follow from it.
constexpr int kCachedIntCount = 10;

// The shared numbers. Each pointer holds one reference. falseNumber is written last on creation and
// cleared first on release, so a reader that sees it non-null sees the others too.
struct NumberCache {
    // Serialises building and releasing. Once the cache is filled, ensureCaches gets by with the
    // atomic load and does not take it.
    YRecursiveMutex mutex;
    std::atomic<YNumber*> falseNumber{nullptr};
    YNumber* trueNumber = nullptr;
    YNumber* ints[kCachedIntCount] = {};

    // At process exit the static storage releases whatever the registry's shutdown left.
    ~NumberCache() { release(); }

    // May run twice, from releaseCaches and then from the destructor: the second call finds
    // falseNumber null and returns, so no reference is dropped twice. A non-null falseNumber also
    // means the other pointers were filled, which is why they are released without null checks.
    void release() {
        YLocker lock(mutex);
        YNumber* f = falseNumber.exchange(nullptr, std::memory_order_acq_rel);
        if (!f)
            return;
        f->release();
        trueNumber->release();
        trueNumber = nullptr;
        for (YNumber*& n : ints) {
            n->release();
            n = nullptr;
        }
    }
};

// As a function-local static the cache is constructed on the first call, once even when several
// threads arrive together, so it is ready whenever a factory first needs it.
NumberCache& numberCache() {
    static NumberCache cache;
    return cache;
}

// Truncation toward zero of a floating value into the signed integer I. Out-of-range values give
// the nearest end of I's range and NaN gives 0, so the conversion is defined for every input.
template <class I, class F>
I truncateFloating(F value) {
    if (std::isnan(value))
        return 0;
    // -2^k and 2^k are exact in both float and double.
    constexpr F kLow = static_cast<F>(std::numeric_limits<I>::min());
    if (value <= kLow)
        return std::numeric_limits<I>::min();
    // The upper limit is tested as -kLow because the maximum itself may not be exact in F: 2^31 -
    // 1 rounds up to 2^31 in float. With I = int32_t, the double 2147483647.5 passes both tests
    // and truncates to 2147483647, while 2147483648.0 stops here. Casting an out-of-range value
    // would be undefined.
    if (value >= -kLow)
        return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// Truncation into 64 unsigned bits: values from 2^63 on convert exactly (up to 2^64, beyond which
// the largest value), smaller ones pass through signed 64 bits so that -1.0 gives all ones.
template <class F>
uint64_t truncateFloatingUnsigned(F value) {
    constexpr F kTwo63 = static_cast<F>(9223372036854775808.0);
    // The signed path would hold these values at 2^63 - 1, so they are cast directly. NaN fails
    // this comparison and becomes 0 in truncateFloating.
    if (value >= kTwo63) {
        if (value >= kTwo63 * 2)
            return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(value);
    }
    return static_cast<uint64_t>(truncateFloating<int64_t>(value));
}

}  // namespace

YSmartPtr<YNumber> YNumber::make(YNumberKind kind, Value value) {
    return YSmartPtr<YNumber>(new YNumber(kind, value));
}

// Double-checked: the acquire load pairs with the release store at the end, so a thread that sees
// falseNumber set also sees the finished trueNumber and ints. After a release it builds a fresh
// set on the next request.
void YNumber::ensureCaches() {
    NumberCache& cache = numberCache();
    if (cache.falseNumber.load(std::memory_order_acquire))
        return;
    YLocker lock(cache.mutex);
    // Another thread may have filled the cache while this one waited for the mutex; building again
    // would leak the first set.
    if (cache.falseNumber.load(std::memory_order_acquire))
        return;
    Value v{};
    v.b = true;
    cache.trueNumber = make(YNumberKindBool, v).detach();
    for (int32_t i = 0; i < kCachedIntCount; ++i) {
        Value n{};
        n.i32 = i;
        cache.ints[i] = make(YNumberKindInt32, n).detach();
    }
    Value f{};
    f.b = false;
    // Must stay the last write: it publishes the whole set to readers that never take the mutex.
    cache.falseNumber.store(make(YNumberKindBool, f).detach(), std::memory_order_release);
}

// Values 0 to 9 come from the cache, so two calls with 7 give the same object; -1 or 10 gets a new
// one.
YSmartPtr<YNumber> YNumber::numberWithInt(int32_t value) {
    if (value >= 0 && value < kCachedIntCount) {
        ensureCaches();
        return numberCache().ints[value];
    }
    Value v{};
    v.i32 = value;
    return make(YNumberKindInt32, v);
}

// The lower half of the range becomes Int32, so 5u gives the same shared object as
// numberWithInt(5). From 2147483648 on the value would turn negative as Int32 and keeps the
// unsigned kind.
YSmartPtr<YNumber> YNumber::numberWithUnsignedInt(uint32_t value) {
    if (value < 0x80000000u)
        return numberWithInt(static_cast<int32_t>(value));
    Value v{};
    v.u32 = value;
    return make(YNumberKindUInt32, v);
}

// The kind follows the value, not the argument type: 7 ends as the shared Int32, 5000000000 stays
// Int64.
YSmartPtr<YNumber> YNumber::numberWithInt64(int64_t value) {
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
        return numberWithInt(static_cast<int32_t>(value));
    Value v{};
    v.i64 = value;
    return make(YNumberKindInt64, v);
}

YSmartPtr<YNumber> YNumber::numberWithInteger(int64_t value) {
    return numberWithInt64(value);
}

YSmartPtr<YNumber> YNumber::numberWithUnsignedInt64(uint64_t value) {
    if (value <= 0x7FFFFFFFu)
        return numberWithInt(static_cast<int32_t>(value));
    Value v{};
    if (value < 0xFFFFFFFFu) {
        v.u32 = static_cast<uint32_t>(value);
        return make(YNumberKindUInt32, v);
    }
    v.u64 = value;
    return make(YNumberKindUInt64, v);
}

YSmartPtr<YNumber> YNumber::numberWithFloat(float value) {
    Value v{};
    v.f = value;
    return make(YNumberKindFloat, v);
}

YSmartPtr<YNumber> YNumber::numberWithDouble(double value) {
    Value v{};
    v.d = value;
    return make(YNumberKindDouble, v);
}

YSmartPtr<YNumber> YNumber::numberWithBool(bool value) {
    return value ? trueNumber() : falseNumber();
}

YSmartPtr<YNumber> YNumber::trueNumber() {
    ensureCaches();
    return numberCache().trueNumber;
}

YSmartPtr<YNumber> YNumber::falseNumber() {
    ensureCaches();
    return numberCache().falseNumber.load(std::memory_order_acquire);
}

void YNumber::releaseCaches() {
    numberCache().release();
}

// Bool counts as neither integer nor floating, which keeps isEqual from matching true with 1.
bool YNumber::isIntegerKind() const {
    return m_kind == YNumberKindInt32 || m_kind == YNumberKindInt64 || m_kind == YNumberKindUInt32 ||
           m_kind == YNumberKindUInt64;
}

bool YNumber::isFloatingKind() const {
    return m_kind == YNumberKindFloat || m_kind == YNumberKindDouble;
}

// Floating values are tested without truncation, so 0.5 is true although intValue gives 0 for it.
// NaN is true as well, since it differs from 0; -0.0 is false.
bool YNumber::boolValue() const {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b;
        case YNumberKindInt32:
            return m_value.i32 != 0;
        case YNumberKindInt64:
            return m_value.i64 != 0;
        case YNumberKindFloat:
            return m_value.f != 0;
        case YNumberKindDouble:
            return m_value.d != 0;
        case YNumberKindUInt32:
            return m_value.u32 != 0;
        case YNumberKindUInt64:
            return m_value.u64 != 0;
    }
    return false;
}

// Wider integers keep their low 32 bits, so an Int64 of 4294967297 gives 1, whereas floating
// values are held at the ends of the range: 1e12 gives 2147483647.
int32_t YNumber::intValue() const {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b ? 1 : 0;
        case YNumberKindInt32:
            return m_value.i32;
        case YNumberKindInt64:
            return static_cast<int32_t>(m_value.i64);
        case YNumberKindFloat:
            return truncateFloating<int32_t>(m_value.f);
        case YNumberKindDouble:
            return truncateFloating<int32_t>(m_value.d);
        case YNumberKindUInt32:
            return static_cast<int32_t>(m_value.u32);
        case YNumberKindUInt64:
            return static_cast<int32_t>(m_value.u64);
    }
    return 0;
}

uint32_t YNumber::unsignedIntValue() const {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b ? 1 : 0;
        case YNumberKindInt32:
            return static_cast<uint32_t>(m_value.i32);
        case YNumberKindInt64:
            return static_cast<uint32_t>(m_value.i64);
        case YNumberKindFloat:
            // Going through signed 64 bits makes negative and large values defined before the low
            // 32 bits are taken: -1.0 gives 4294967295, and so does 4294967295.0, which a 32-bit
            // signed step would have cut to 2147483647.
            return static_cast<uint32_t>(truncateFloating<int64_t>(m_value.f));
        case YNumberKindDouble:
            return static_cast<uint32_t>(truncateFloating<int64_t>(m_value.d));
        case YNumberKindUInt32:
            return m_value.u32;
        case YNumberKindUInt64:
            return static_cast<uint32_t>(m_value.u64);
    }
    return 0;
}

// An unsigned 64-bit value keeps its bits, so those from 2^63 on come out negative; the unsigned
// 32-bit kind always fits.
int64_t YNumber::int64Value() const {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b ? 1 : 0;
        case YNumberKindInt32:
            return m_value.i32;
        case YNumberKindInt64:
            return m_value.i64;
        case YNumberKindFloat:
            return truncateFloating<int64_t>(m_value.f);
        case YNumberKindDouble:
            return truncateFloating<int64_t>(m_value.d);
        case YNumberKindUInt32:
            return m_value.u32;
        case YNumberKindUInt64:
            return static_cast<int64_t>(m_value.u64);
    }
    return 0;
}

uint64_t YNumber::unsignedInt64Value() const {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b ? 1 : 0;
        case YNumberKindInt32:
            // Widening while still signed copies the sign bit upward, so -1 gives all 64 bits set,
            // the same result as for an Int64 or a double of -1.
            return static_cast<uint64_t>(static_cast<int64_t>(m_value.i32));
        case YNumberKindInt64:
            return static_cast<uint64_t>(m_value.i64);
        case YNumberKindFloat:
            return truncateFloatingUnsigned(m_value.f);
        case YNumberKindDouble:
            return truncateFloatingUnsigned(m_value.d);
        case YNumberKindUInt32:
            return m_value.u32;
        case YNumberKindUInt64:
            return m_value.u64;
    }
    return 0;
}

// Float holds 24 significant bits, so larger integers may round: 16777217 becomes 16777216.
float YNumber::floatValue() const {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b ? 1.0f : 0.0f;
        case YNumberKindInt32:
            return static_cast<float>(m_value.i32);
        case YNumberKindInt64:
            return static_cast<float>(m_value.i64);
        case YNumberKindFloat:
            return m_value.f;
        case YNumberKindDouble:
            return static_cast<float>(m_value.d);
        case YNumberKindUInt32:
            return static_cast<float>(m_value.u32);
        case YNumberKindUInt64:
            return static_cast<float>(m_value.u64);
    }
    return 0;
}

// The 32-bit kinds and float convert exactly; 64-bit integers beyond 2^53 may round.
double YNumber::doubleValue() const {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b ? 1.0 : 0.0;
        case YNumberKindInt32:
            return m_value.i32;
        case YNumberKindInt64:
            return static_cast<double>(m_value.i64);
        case YNumberKindFloat:
            return m_value.f;
        case YNumberKindDouble:
            return m_value.d;
        case YNumberKindUInt32:
            return m_value.u32;
        case YNumberKindUInt64:
            return static_cast<double>(m_value.u64);
    }
    return 0;
}

// Gives -1, 0 or 1, and any number sorts after null. Unlike isEqual it mixes kinds: true against
// an Int32 of 1 gives 0, as does an Int32 of 1 against a double of 1.0.
int32_t YNumber::compare(YNumber* other) const {
    if (!other)
        return 1;
    // One floating side is enough to compare both as doubles. When either is NaN, both tests fail
    // and the result is 0.
    if (isFloatingKind() || other->isFloatingKind()) {
        double a = doubleValue();
        double b = other->doubleValue();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    int64_t a = int64Value();
    int64_t b = other->int64Value();
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool YNumber::isEqual(YObject* other) {
    if (!other)
        return false;
    // Besides being quick, this makes a NaN number equal to itself; two separate NaN objects are
    // unequal by the floating comparison below.
    if (other == this)
        return true;
    YNumber* number = yQuery<YNumber>(other);
    if (!number)
        return false;
    if (m_kind == YNumberKindBool && number->m_kind == YNumberKindBool)
        return m_value.b == number->m_value.b;
    // The widths may differ within a group, since both sides are widened first. Across groups the
    // answer is false, so an Int32 of 1 does not equal a double of 1.0.
    if (isIntegerKind() && number->isIntegerKind())
        return int64Value() == number->int64Value();
    if (isFloatingKind() && number->isFloatingKind())
        return doubleValue() == number->doubleValue();
    return false;
}

uint64_t YNumber::hash() {
    switch (m_kind) {
        case YNumberKindBool:
            return m_value.b ? 1 : 0;
        case YNumberKindInt32:
            // The sign is extended so that -1 hashes to the same 64 bits whether it is held as
            // Int32 or Int64, two forms that isEqual treats as equal.
            return static_cast<uint64_t>(static_cast<int64_t>(m_value.i32));
        case YNumberKindUInt32:
            return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(m_value.u32)));
        case YNumberKindInt64:
        case YNumberKindUInt64:
            return m_value.u64;
        case YNumberKindFloat: {
            uint32_t bits;
            std::memcpy(&bits, &m_value.f, sizeof(bits));
            return bits;
        }
        case YNumberKindDouble: {
            uint64_t bits;
            std::memcpy(&bits, &m_value.d, sizeof(bits));
            return bits;
        }
    }
    return 0;
}

// Integers print in decimal by their own signedness. Floating values use %f with its six decimals,
// so 0.5 reads 0.500000 and 1e-7 reads 0.000000; the text is not enough to restore the exact
// value.
YSmartPtr<YString> YNumber::description() {
    switch (m_kind) {
        case YNumberKindBool:
            return YString::stringWithUTF8String(m_value.b ? "true" : "false");
        case YNumberKindInt32:
            return YString::stringWithUTF8Format("%d", m_value.i32);
        case YNumberKindInt64:
            return YString::stringWithUTF8Format("%lld", static_cast<long long>(m_value.i64));
        case YNumberKindFloat:
            return YString::stringWithUTF8Format("%f", static_cast<double>(m_value.f));
        case YNumberKindDouble:
            return YString::stringWithUTF8Format("%f", m_value.d);
        case YNumberKindUInt32:
            return YString::stringWithUTF8Format("%u", m_value.u32);
        case YNumberKindUInt64:
            return YString::stringWithUTF8Format("%llu", static_cast<unsigned long long>(m_value.u64));
    }
    return nullptr;
}

// Makes a new object even for a cached value, so a copy of the shared 7 has another address but is
// still equal by isEqual.
YSmartPtr<YObject> YNumber::copy() {
    return make(m_kind, m_value);
}

YSmartPtr<YObject> YNumber::mutableCopy() {
    return copy();
}
