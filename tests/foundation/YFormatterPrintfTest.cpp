// The formatter against the C library's snprintf (glibc), conversion by conversion.
//
// Three tables:
// 1. Same as snprintf: every standard conversion the two share (d i u o x X with flags, widths and
//    "ll"; f with precisions 0 to 19 and widths; s; c; %%). Each row is run through the formatter and
//    through snprintf with the same format and argument, and the texts must be equal.
// 2. Documented differences: rows where the formatter differs from snprintf by design, each with the
//    formatter's documented text, glibc's text (checked too, so the difference is shown to be real)
//    and the reason. This includes the "f" rows where the two round differently (the formatter
//    rounds |x|·10^p, itself a double, half away from zero in integer arithmetic; glibc rounds the
//    exact binary value half to even): these are listed value by value, not hidden.
// 3. The formatter's own conversions (N O n @ b S C), which snprintf lacks or means differently:
//    checked against expected literals.
//
// Every formatter result is produced by all four engine/target pairs (8-bit and UTF-16 format, into a
// YMutableString and into an MTextOutput), which must agree; the text is compared as UTF-8.
//
// At the end, a few checks that formatting into a YMutableString in one go gives exactly what
// appending piece by piece gives (text, length, capacity), including the cases where the formatter
// must write what it has collected before it goes on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "foundation/MTextOutput.h"
#include "foundation/YFormatter.h"
#include "foundation/YInherits.h"
#include "foundation/YMutableString.h"
#include "foundation/YMutableStringPosix.h"
#include "foundation/YNumber.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YUnicode.h"
#include "tests/foundation/YFormatterTestSupport.h"

namespace {

using namespace yformattertest;

// --- Running one format ----------------------------------------------------------------------------

// A text sink that collects what it receives.
Y_STATICS(YPrintfTestOutput);
class YPrintfTestOutput final
    : public YInheritsImplements1<YObject, MTextOutput, YPrintfTestOutput_statics::typeNameVal> {
public:
    static YSmartPtr<YPrintfTestOutput> create() {
        return YSmartPtr<YPrintfTestOutput>(new YPrintfTestOutput);
    }

    YResult appendCString(const char* text, YStringEncoding) override {
        return appendBytes(text, strlen(text));
    }
    YResult appendString(YString* string) override {
        m_text.append(string->characters(), string->length());
        return kYResultOK;
    }
    YResult appendString(YString* string, uint64_t start, uint64_t length) override {
        m_text.append(string->characters() + start, length);
        return kYResultOK;
    }
    YResult appendBuffer(const char16_t* units, uint64_t count) override {
        m_text.append(units, count);
        return kYResultOK;
    }
    YResult appendBytes(const char* bytes, uint64_t length) override {
        std::vector<char16_t> units(length + 1);
        uint64_t count = 0;
        if (utf8ToUTF16(units.data(), bytes, static_cast<int64_t>(length), &count))
            m_text.append(units.data(), count);
        return kYResultOK;
    }

    const std::u16string& text() const { return m_text; }

private:
    YPrintfTestOutput() = default;
    std::u16string m_text;
};

std::string toUTF8(const std::u16string& units) {
    std::vector<char> bytes(units.size() * 6 + 1);
    uint64_t written = 0;
    EXPECT_TRUE(utf16ToUTF8(bytes.data(), units.data(), units.size(), nullptr, &written, true));
    return std::string(bytes.data(), written);
}

// The formatter's text for an ASCII format, as UTF-8, after checking that the four engine/target
// pairs agree.
template <class... Args>
std::string ours(const char* format, Args... args) {
    const std::u16string wide = widen(format);
    YSmartPtr<YMutableString> s8 = YMutableString::string();
    const uint64_t n1 = utf8IntoString(s8, format, args...);
    YSmartPtr<YMutableString> s16 = YMutableString::string();
    const uint64_t n2 = utf16IntoString(s16, wide.c_str(), wide.size(), args...);
    YSmartPtr<YPrintfTestOutput> o8 = YPrintfTestOutput::create();
    const uint64_t n3 = utf8IntoOutput(o8, format, args...);
    YSmartPtr<YPrintfTestOutput> o16 = YPrintfTestOutput::create();
    const uint64_t n4 = utf16IntoOutput(o16, wide.c_str(), wide.size(), args...);
    const std::u16string text = textOf(s8);
    EXPECT_EQ(textOf(s16), text) << "UTF-16 engine into a string differs";
    EXPECT_EQ(o8->text(), text) << "8-bit engine into an MTextOutput differs";
    EXPECT_EQ(o16->text(), text) << "UTF-16 engine into an MTextOutput differs";
    EXPECT_EQ(n2, n1);
    EXPECT_EQ(n3, n1);
    EXPECT_EQ(n4, n1);
    return toUTF8(text);
}

// glibc's text for the same format and arguments.
template <class... Args>
std::string libc(const char* format, Args... args) {
    char buffer[1024];
    const int n = snprintf(buffer, sizeof(buffer), format, args...);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int>(sizeof(buffer)));
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// One argument of a row, with the C type it is passed as.
struct Arg {
    enum Kind {
        kNone,
        kInt,
        kUnsigned,
        kLong,
        kUnsignedLong,
        kLongLong,
        kUnsignedLongLong,
        kSize,
        kDouble,
        kText,
        kPointer
    };
    Kind kind = kNone;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    const char* s = nullptr;
    const void* p = nullptr;
};
Arg none() {
    return {};
}
Arg i32(int v) {
    Arg a;
    a.kind = Arg::kInt;
    a.i = v;
    return a;
}
Arg u32(unsigned v) {
    Arg a;
    a.kind = Arg::kUnsigned;
    a.u = v;
    return a;
}
Arg lng(long v) {
    Arg a;
    a.kind = Arg::kLong;
    a.i = v;
    return a;
}
Arg ulng(unsigned long v) {
    Arg a;
    a.kind = Arg::kUnsignedLong;
    a.u = v;
    return a;
}
Arg i64(long long v) {
    Arg a;
    a.kind = Arg::kLongLong;
    a.i = v;
    return a;
}
Arg u64(unsigned long long v) {
    Arg a;
    a.kind = Arg::kUnsignedLongLong;
    a.u = v;
    return a;
}
Arg sizeT(size_t v) {
    Arg a;
    a.kind = Arg::kSize;
    a.u = v;
    return a;
}
Arg dbl(double v) {
    Arg a;
    a.kind = Arg::kDouble;
    a.d = v;
    return a;
}
Arg text(const char* v) {
    Arg a;
    a.kind = Arg::kText;
    a.s = v;
    return a;
}
Arg ptr(const void* v) {
    Arg a;
    a.kind = Arg::kPointer;
    a.p = v;
    return a;
}

// Calls f with the argument as its C type. A row without argument passes an unused int, so that no
// call has a non-literal format without arguments.
template <class F>
std::string apply(const Arg& a, F&& f) {
    switch (a.kind) {
        case Arg::kNone:
            return f(0);
        case Arg::kInt:
            return f(static_cast<int>(a.i));
        case Arg::kUnsigned:
            return f(static_cast<unsigned>(a.u));
        case Arg::kLong:
            return f(static_cast<long>(a.i));
        case Arg::kUnsignedLong:
            return f(static_cast<unsigned long>(a.u));
        case Arg::kLongLong:
            return f(static_cast<long long>(a.i));
        case Arg::kUnsignedLongLong:
            return f(static_cast<unsigned long long>(a.u));
        case Arg::kSize:
            return f(static_cast<size_t>(a.u));
        case Arg::kDouble:
            return f(a.d);
        case Arg::kText:
            return f(a.s);
        case Arg::kPointer:
            return f(a.p);
    }
    return {};
}

std::string oursWith(const char* format, const Arg& a) {
    return apply(a, [&](auto v) { return ours(format, v); });
}
std::string libcWith(const char* format, const Arg& a) {
    return apply(a, [&](auto v) { return libc(format, v); });
}

std::string describe(const char* format, const Arg& a) {
    char buffer[128];
    switch (a.kind) {
        case Arg::kNone:
            snprintf(buffer, sizeof(buffer), "\"%s\"", format);
            break;
        case Arg::kInt:
        case Arg::kLong:
        case Arg::kLongLong:
            snprintf(buffer, sizeof(buffer), "\"%s\" with %lld", format, a.i);
            break;
        case Arg::kUnsigned:
        case Arg::kUnsignedLong:
        case Arg::kUnsignedLongLong:
        case Arg::kSize:
            snprintf(buffer, sizeof(buffer), "\"%s\" with %llu (0x%llx)", format, a.u, a.u);
            break;
        case Arg::kDouble:
            snprintf(buffer, sizeof(buffer), "\"%s\" with %.17g", format, a.d);
            break;
        case Arg::kText:
            snprintf(buffer, sizeof(buffer), "\"%s\" with \"%s\"", format, a.s ? a.s : "(null pointer)");
            break;
        case Arg::kPointer:
            snprintf(buffer, sizeof(buffer), "\"%s\" with pointer %p", format, a.p);
            break;
    }
    return buffer;
}

// Whether this C library knows C23's %b (glibc 2.35 and later).
bool libcHasBinary() {
    return libc("%b", 5u) == "101";
}

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr long long kInt64Min = std::numeric_limits<long long>::min();
constexpr long long kInt64Max = std::numeric_limits<long long>::max();
constexpr unsigned long long kUInt64Max = std::numeric_limits<unsigned long long>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Table 1: same as snprintf ---------------------------------------------------------------------

// Integers: every format with every value of its group. The flags are "0", "+" and " " in any
// combination with and without width; "-" only where it cannot matter (no width, or a width the
// number fills) since it never pads on the right here (table 2).
struct IntegerGroup {
    const char* name;
    std::vector<const char*> formats;
    std::vector<Arg> values;
};

const std::vector<IntegerGroup>& integerGroups() {
    static const std::vector<IntegerGroup> groups = {
        {"d and i, 32-bit",
         {"%d",    "%i",    "%1d",  "%5d",  "%12d", "%05d", "%012d", "%+d", "% d",  "%+5d", "% 5d", "%+05d",
          "% 05d", "%0+5d", "%+ d", "% +d", "%0d",  "%-d",  "%-1d",  "%+i", "%08i", "<%d>", "%d%d"},
         {i32(0), i32(1), i32(-1), i32(7), i32(42), i32(-42), i32(99999), i32(-99999), i32(123456789),
          i32(kIntMax), i32(kIntMin)}},
        {"u, 32-bit",
         {"%u", "%1u", "%5u", "%12u", "%05u", "%012u", "%0u", "%-u"},
         {u32(0), u32(1), u32(42), u32(65535), u32(0x7FFFFFFFu), u32(0x80000000u), u32(0xFFFFFFFFu)}},
        {"o x X, 32-bit",
         {"%o", "%x", "%X", "%8o", "%8x", "%8X", "%08o", "%08x", "%08X", "%012x", "%1x", "%0x", "%-x"},
         {u32(0), u32(1), u32(7), u32(8), u32(15), u32(16), u32(255), u32(0xBEEF), u32(0xDEADBEEFu),
          u32(0xFFFFFFFFu)}},
        {"d and i with ll",
         {"%lld", "%lli", "%25lld", "%025lld", "%+lld", "% lld", "%+025lld", "%1lld", "%-lld"},
         {i64(0), i64(-1), i64(42), i64(4294967296LL), i64(4294967297LL), i64(-4294967297LL), i64(kInt64Max),
          i64(kInt64Min)}},
        {"u o x X with ll",
         {"%llu", "%llo", "%llx", "%llX", "%24llu", "%024llu", "%24llx", "%024llX", "%30llo", "%1llx"},
         {u64(0), u64(1), u64(0xFFFFFFFFull), u64(0x100000000ull), u64(0xDEADBEEFCAFEBABEull),
          u64(kUInt64Max)}},
        {"32-bit integers passed as int with -1 and INT_MIN read unsigned",
         {"%u", "%x", "%X", "%o"},
         {u32(static_cast<unsigned>(-1)), u32(static_cast<unsigned>(kIntMin))}},
    };
    return groups;
}

TEST(YFormatterPrintfTest, IntegersSameAsSnprintf) {
    for (const IntegerGroup& group : integerGroups()) {
        SCOPED_TRACE(group.name);
        for (const char* format : group.formats) {
            for (const Arg& value : group.values) {
                SCOPED_TRACE(describe(format, value));
                // "%d%d" reads the argument and then a second one: give it the same value twice.
                if (strcmp(format, "%d%d") == 0) {
                    const int v = static_cast<int>(value.i);
                    EXPECT_EQ(ours(format, v, v), libc(format, v, v));
                } else {
                    EXPECT_EQ(oursWith(format, value), libcWith(format, value));
                }
            }
        }
    }
}

// Fixed point. The values are crossed with every precision 0 to 19 ("%.0f" to "%.19f"); the pairs
// where the two differ are all listed in kFloatDifferences below, with both texts and the reason.
// Values cover exact binary fractions (which agree at every precision), decimal fractions that are
// not exact in binary, halfway cases, large values below 2^64 and values of 2^64 and more (there the
// formatter uses the C library's text).
const double kFloatValues[] = {
    0.0,
    1.0,
    1.5,
    -1.5,
    0.5,
    2.5,
    -2.5,
    0.125,
    0.375,
    -0.375,
    0.015,
    2.675,
    0.1,
    123.456,
    3.141592653589793,
    1e-5,
    1e-20,
    999999.5,
    1e15,
    1e18,
    4503599627370497.0,      // 2^52 + 1, exact; below 2^53
    123456789012345678.0,    // the double 123456789012345680
    18446744073709549568.0,  // the largest double below 2^64
    1.8e19,
    18446744073709551616.0,  // 2^64
    -1e20,
    std::numeric_limits<double>::max(),
};

struct FloatDifference {
    double value;
    int precision;
    const char* ours;
    const char* libc;
    const char* reason;
};

// Reasons.
constexpr const char* kBinaryHalfway =
    "an exact binary halfway value: ours rounds half away from zero, the C library half to even";
constexpr const char* kDecimalHalfway =
    "the decimal halfway value is slightly below the half in binary; |x|*10^p rounded to a double "
    "is exactly ...5, which ours rounds up, while the C library rounds the exact value down";
constexpr const char* kProductDigits =
    "more digits than a double holds: ours prints the digits of |x|*10^p rounded to a double, the C "
    "library the exact binary expansion";
constexpr const char* kLargeProduct =
    "|x|*10^p is above 2^53, so the double product is not exact: ours prints the product's digits";

const FloatDifference kFloatDifferences[] = {
    {0.5, 0, "1", "0", kBinaryHalfway},
    {2.5, 0, "3", "2", kBinaryHalfway},
    {-2.5, 0, "-3", "-2", kBinaryHalfway},
    {0.125, 2, "0.13", "0.12", kBinaryHalfway},
    {0.015, 2, "0.02", "0.01", kDecimalHalfway},
    {0.015, 18, "0.015000000000000000", "0.014999999999999999", kProductDigits},
    {0.015, 19, "0.0150000000000000000", "0.0149999999999999994", kProductDigits},
    {2.675, 2, "2.68", "2.67", kDecimalHalfway},
    {2.675, 16, "2.6750000000000000", "2.6749999999999998", kProductDigits},
    {2.675, 17, "2.67499999999999968", "2.67499999999999982", kProductDigits},
    {2.675, 18, "2.675000000000000000", "2.674999999999999822", kProductDigits},
    {0.1, 17, "0.10000000000000000", "0.10000000000000001", kProductDigits},
    {0.1, 18, "0.100000000000000000", "0.100000000000000006", kProductDigits},
    {0.1, 19, "0.1000000000000000000", "0.1000000000000000056", kProductDigits},
    {123.456, 15, "123.456000000000000", "123.456000000000003", kProductDigits},
    {123.456, 16, "123.4560000000000000", "123.4560000000000031", kProductDigits},
    {123.456, 17, "123.45600000000000000", "123.45600000000000307", kProductDigits},
    {3.141592653589793, 16, "3.1415926535897932", "3.1415926535897931", kProductDigits},
    {3.141592653589793, 17, "3.14159265358979328", "3.14159265358979312", kProductDigits},
    {3.141592653589793, 18, "3.141592653589793280", "3.141592653589793116", kProductDigits},
    {4503599627370497.0, 1, "4503599627370496.8", "4503599627370497.0", kLargeProduct},
    {4503599627370497.0, 2, "4503599627370497.28", "4503599627370497.00", kLargeProduct},
    {4503599627370497.0, 3, "4503599627370497.024", "4503599627370497.000", kLargeProduct},
    {123456789012345678.0, 1, "123456789012345676.8", "123456789012345680.0", kLargeProduct},
    {123456789012345678.0, 2, "123456789012345671.68", "123456789012345680.00", kLargeProduct},
};

const FloatDifference* findFloatDifference(double value, int precision) {
    for (const FloatDifference& row : kFloatDifferences) {
        if (row.precision == precision && row.value == value &&
            std::signbit(row.value) == std::signbit(value))
            return &row;
    }
    return nullptr;
}

TEST(YFormatterPrintfTest, FixedPointPrecisionsZeroToNineteen) {
    size_t differencesSeen = 0;
    for (const double value : kFloatValues) {
        for (int precision = 0; precision <= 19; ++precision) {
            char format[16];
            snprintf(format, sizeof(format), "%%.%df", precision);
            SCOPED_TRACE(describe(format, dbl(value)));
            const std::string mine = ours(format, value);
            const std::string theirs = libc(format, value);
            if (const FloatDifference* row = findFloatDifference(value, precision)) {
                SCOPED_TRACE(row->reason);
                ++differencesSeen;
                EXPECT_EQ(mine, row->ours);
                EXPECT_EQ(theirs, row->libc);
                EXPECT_NE(mine, theirs);
            } else {
                EXPECT_EQ(mine, theirs);
            }
        }
    }
    EXPECT_EQ(differencesSeen, std::size(kFloatDifferences))
        << "a row of kFloatDifferences names a value or precision not swept";
}

// Fixed point with widths, flags and the values the formatter defines beyond the finite ones.
struct SameRow {
    const char* format;
    Arg arg;
};

const std::vector<SameRow>& floatRows() {
    static const std::vector<SameRow> rows = {
        {"%f", dbl(1.5)},
        {"%lf", dbl(1.5)},  // "l" has no effect, in C as here
        {"%f", dbl(-1.5)},
        {"%f", dbl(1e-7)},   // rounds to 0.000000
        {"%f", dbl(-1e-7)},  // x < 0 although it rounds to zero: "-0.000000" in both
        {"%.2f", dbl(-0.001)},
        {"%.0f", dbl(-0.4)},
        {"%.f", dbl(2.4)},  // a point without digits is precision 0
        {"%.3f", dbl(123.456)},
        {"%10.3f", dbl(1.5)},
        {"%10.3f", dbl(-1.5)},
        {"%3.3f", dbl(123.456)},  // width smaller than the text
        {"%1f", dbl(1.0)},
        {"%+f", dbl(1.0)},
        {"% f", dbl(1.0)},
        {"%+f", dbl(-1.0)},
        {"% f", dbl(-1.0)},
        {"%+10.3f", dbl(1.5)},
        {"% 10.3f", dbl(1.5)},
        {"%010.3f", dbl(-1.5)},  // with a sign the zero padding is the same as C's
        {"%+010.3f", dbl(1.5)},
        {"% 010.3f", dbl(1.5)},
        {"%+07.2f", dbl(-1.5)},
        {"%07.2f", dbl(-1.5)},
        {"%025.19f", dbl(-0.125)},
        {"%30.19f", dbl(-0.375)},
        {"%+25.10f", dbl(1e9)},
        {"%256.3f", dbl(2.5)},  // the largest width the formatter keeps
        {"%20.0f", dbl(1e19)},
        {"%.2f", dbl(18446744073709551616.0)},
        {"%f", dbl(1e300)},
        // Non-finite values: C's text.
        {"%f", dbl(kInf)},
        {"%f", dbl(-kInf)},
        {"%+f", dbl(kInf)},
        {"% f", dbl(kInf)},
        {"%5f", dbl(kInf)},
        {"%8f", dbl(-kInf)},
        {"%05f", dbl(kInf)},  // zero padding does not apply: spaces, in C as here
        {"%.2f", dbl(kInf)},
        {"%f", dbl(kNaN)},
        {"%+f", dbl(kNaN)},
        {"%6f", dbl(kNaN)},
        {"%06.1f", dbl(kNaN)},
    };
    return rows;
}

TEST(YFormatterPrintfTest, FixedPointWidthsAndFlagsSameAsSnprintf) {
    for (const SameRow& row : floatRows()) {
        SCOPED_TRACE(describe(row.format, row.arg));
        EXPECT_EQ(oursWith(row.format, row.arg), libcWith(row.format, row.arg));
    }
}

const std::vector<SameRow>& textRows() {
    static const std::vector<SameRow> rows = {
        {"%s", text("abc")},
        {"%s", text("")},
        {"%10s", text("abc")},
        {"%-10s", text("abc")},
        {"%2s", text("abc")},
        {"%-2s", text("abc")},
        {"%3s", text("abc")},
        {"%10s", text("")},
        {"[%s]", text("hello, world")},
        {"%s", text("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80")},  // UTF-8 text: decoded and re-encoded
        {"%s%s", text("ab")},                                        // see the test: the argument twice
        {"%c", i32('A')},
        {"%c", i32(' ')},
        {"%c", i32('%')},
        {"%c", i32('~')},
        {"%c%c", i32('x')},  // the argument twice
        {"%%", none()},
        {"%5%", none()},  // width on %%: one percent sign in both
        {"100%% sure", none()},
        {"abc", none()},
        {"", none()},
    };
    return rows;
}

TEST(YFormatterPrintfTest, TextCharactersAndPercentSameAsSnprintf) {
    for (const SameRow& row : textRows()) {
        SCOPED_TRACE(describe(row.format, row.arg));
        if (strcmp(row.format, "%s%s") == 0)
            EXPECT_EQ(ours(row.format, row.arg.s, row.arg.s), libc(row.format, row.arg.s, row.arg.s));
        else if (strcmp(row.format, "%c%c") == 0)
            EXPECT_EQ(ours(row.format, static_cast<int>(row.arg.i), static_cast<int>(row.arg.i)),
                      libc(row.format, static_cast<int>(row.arg.i), static_cast<int>(row.arg.i)));
        else
            EXPECT_EQ(oursWith(row.format, row.arg), libcWith(row.format, row.arg));
    }
}

TEST(YFormatterPrintfTest, LongTextAroundTheStackLimitSameAsSnprintf) {
    // "s" decodes on the stack below 4096 bytes and on the heap from 4096 on.
    for (const size_t length : {4095u, 4096u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string input(length, 'q');
        for (const char* format : {"%s", "%6000s", "%-6000s", "<%s>"}) {
            SCOPED_TRACE(format);
            char expected[8192];
            const int n = snprintf(expected, sizeof(expected), format, input.c_str());
            ASSERT_GT(n, 0);
            EXPECT_EQ(ours(format, input.c_str()), std::string(expected, static_cast<size_t>(n)));
        }
    }
}

TEST(YFormatterPrintfTest, MixedLineSameAsSnprintf) {
    const char* format = "%s: %d of %u, %5.2f%% done, id %08X (%-6s)";
    EXPECT_EQ(ours(format, "copy", -3, 40u, 12.345, 0xBEEFu, "ok"),
              libc(format, "copy", -3, 40u, 12.345, 0xBEEFu, "ok"));
}

// --- Table 2: documented differences -------------------------------------------------------------

struct DifferenceRow {
    const char* format;
    Arg arg;
    const char* ours;  // the formatter's documented text (UTF-8)
    const char* libc;  // glibc's text; null where calling snprintf so would be undefined
    const char* reason;
    bool needsLibcBinary = false;  // glibc's text needs C23 %b (glibc 2.35 and later)
};

const std::vector<DifferenceRow>& differenceRows() {
    static const std::vector<DifferenceRow> rows = {
        // Left adjustment of numbers.
        {"%-5d", i32(42), "   42", "42   ",
         "numbers are never padded on the right: \"-\" only turns zero padding off"},
        {"%-5d", i32(-42), "  -42", "-42  ", "numbers are never padded on the right"},
        {"%-05d", i32(42), "   42", "42   ", "\"-\" turns zero padding off and pads on the left"},
        {"%-+6d", i32(42), "   +42", "+42   ", "numbers are never padded on the right"},
        {"%-8x", u32(255), "      ff", "ff      ", "numbers are never padded on the right"},
        {"%-22lld", i64(kInt64Min), "  -9223372036854775808", "-9223372036854775808  ",
         "numbers are never padded on the right"},
        // Precision on integers.
        {"%.3d", i32(7), "7", "007", "precision applies to f only"},
        {"%.0d", i32(0), "0", "", "precision applies to f only (C writes no digit for 0 with precision 0)"},
        {"%08.3d", i32(7), "00000007", "     007",
         "precision applies to f only, so \"0\" pads; C ignores \"0\" when a precision is given"},
        // Sign flags on unsigned conversions.
        {"%+u", u32(42), "+42", "42",
         "flags apply to every numeric conversion; C's \"+\" and \" \" only to signed ones"},
        {"% x", u32(255), " ff", "ff", "flags apply to every numeric conversion"},
        {"%+05o", u32(8), "+0010", "00010", "flags apply to every numeric conversion"},
        // "#" is no flag.
        {"%#x", u32(255), "x", "0xff",
         "\"#\" is no flag: it ends the conversion (nothing written, no argument taken) and the \"x\" "
         "after it is literal text"},
        {"%#o", u32(8), "o", "010", "\"#\" is no flag (see %#x)"},
        // Length modifiers: only ll changes how an argument is read.
        {"%hhd", i32(300), "300", "44", "hh has no effect; C converts to signed char"},
        {"%hd", i32(70000), "70000", "4464", "h has no effect; C converts to short"},
        {"%hhu", u32(256), "256", "0", "hh has no effect; C converts to unsigned char"},
        {"%hx", u32(0x12345), "12345", "2345", "h has no effect; C converts to unsigned short"},
        {"%ld", lng(4294967297L), "1", "4294967297",
         "l has no effect, so d reads 32 bits; C reads a long (64 bits on LP64)"},
        {"%li", lng(-4294967297L), "-1", "-4294967297",
         "l has no effect: 32 bits of 0xFFFFFFFEFFFFFFFF read"},
        {"%lu", ulng(std::numeric_limits<unsigned long>::max()), "4294967295", "18446744073709551615",
         "l has no effect, so u reads 32 bits"},
        {"%lx", ulng(0x123456789UL), "23456789", "123456789", "l has no effect, so x reads 32 bits"},
        {"%d", i64(4294967297LL), "1", nullptr,
         "without ll, d reads 32 bits of the argument even when a 64-bit value was passed (undefined in C)"},
        {"%u", u64(0x1FFFFFFFFull), "4294967295", nullptr, "without ll, u reads 32 bits (undefined in C)"},
        {"%zu", sizeT(7), "u", "7",
         "z is no modifier: it ends the conversion (nothing written, no argument taken); \"u\" is "
         "literal text"},
        // Pointers.
        {"%p", ptr(reinterpret_cast<void*>(0xff)), "ff", "0xff", "p has no \"0x\" prefix"},
        {"%p", ptr(nullptr), "0", "(nil)", "p of null is the digit 0"},
        {"%16p", ptr(reinterpret_cast<void*>(0xdeadbeef)), "        deadbeef", "      0xdeadbeef",
         "p has no \"0x\" prefix"},
        {"%08p", ptr(reinterpret_cast<void*>(0xff)), "000000ff", nullptr,
         "p takes the \"0\" flag like the other numbers (undefined in C)"},
        // Binary.
        {"%b", u32(5), "101", nullptr,
         "b is the formatter's own; C has it only since C23 (glibc 2.35), so it is not compared"},
        {"%#b", u32(5), "b", "0b101", "\"#\" is no flag here; C23's %#b has the 0b prefix", true},
        // Characters.
        {"%3c", i32('A'), "A", "  A", "width does not apply to c"},
        {"%-3c", i32('A'), "A", "A  ", "width does not apply to c"},
        {"%c", i32(0xE9), "\xEF\xBF\xA9", "\xE9",
         "the low 8 bits are a signed byte extended to a UTF-16 unit (U+FFE9); C writes the byte 0xE9"},
        // Text.
        {"%s", text(nullptr), "", "(null)", "s of a null pointer writes nothing"},
        {"%.2s", text("abcdef"), "abcdef", "ab", "precision applies to f only"},
        {"%5s", text("\xC3\xA9"), "    \xC3\xA9", "   \xC3\xA9", "width counts UTF-16 units, C counts bytes"},
        {"%-5s", text("\xC3\xA9"), "\xC3\xA9    ", "\xC3\xA9   ",
         "width counts UTF-16 units, C counts bytes"},
        // Fixed point.
        {"%-10.3f", dbl(1.5), "     1.500", "1.500     ", "\"-\" has no effect on f"},
        {"%-6f", dbl(kInf), "   inf", "inf   ", "\"-\" has no effect on f"},
        {"%010.3f", dbl(1.5), " 00001.500", "000001.500",
         "zeros stop one short of the width, leaving the place of the sign, a space without one"},
        {"%07.2f", dbl(1.5), " 001.50", "0001.50",
         "zeros leave the place of the sign"},
        {"%f", dbl(-0.0), "0.000000", "-0.000000", "negative zero prints no sign (the sign needs x < 0)"},
        {"%.1f", dbl(-0.0), "0.0", "-0.0", "negative zero prints no sign"},
        {"%f", dbl(-kNaN), "nan", "-nan", "a NaN is never below 0, so it has no minus sign"},
        {"%.25f", dbl(0.5), "0.5000000000000000000", "0.5000000000000000000000000",
         "precision is capped at 19 (10^p must fit 64 bits)"},
        {"%.20f", dbl(0.25), "0.2500000000000000000", "0.25000000000000000000", "precision is capped at 19"},
        {"%F", dbl(1.5), "", "1.500000", "F is not a conversion here: nothing written, no argument taken"},
        {"%e", dbl(1.5), "", "1.500000e+00", "e is not a conversion here"},
        {"%g", dbl(1.5), "", "1.5", "g is not a conversion here"},
        {"%a", dbl(1.0), "", "0x1p+0", "a is not a conversion here"},
    };
    return rows;
}

TEST(YFormatterPrintfTest, DocumentedDifferencesFromSnprintf) {
    const bool binary = libcHasBinary();
    for (const DifferenceRow& row : differenceRows()) {
        SCOPED_TRACE(describe(row.format, row.arg));
        SCOPED_TRACE(row.reason);
        const std::string mine = oursWith(row.format, row.arg);
        EXPECT_EQ(mine, row.ours);
        if (row.libc && (!row.needsLibcBinary || binary)) {
            const std::string theirs = libcWith(row.format, row.arg);
            EXPECT_EQ(theirs, row.libc);
            EXPECT_NE(mine, theirs);
        }
    }
}

TEST(YFormatterPrintfTest, DocumentedDifferencesWithRuntimeValues) {
    // p: the same hexadecimal digits as glibc, without its "0x".
    int object = 0;
    const std::string theirs = libc("%p", static_cast<void*>(&object));
    ASSERT_EQ(theirs.substr(0, 2), "0x");
    EXPECT_EQ(ours("%p", static_cast<void*>(&object)), theirs.substr(2));
    EXPECT_EQ(ours("%20p", static_cast<void*>(&object)), libc("%20s", theirs.substr(2).c_str()));

    // f: the width is capped at 256 (C pads to any width).
    const std::string wide = ours("%300f", 1.0);
    EXPECT_EQ(wide, std::string(248, ' ').append("1.000000"));
    EXPECT_EQ(libc("%300f", 1.0), std::string(292, ' ').append("1.000000"));
}

// --- Table 3: the formatter's own conversions ----------------------------------------------------

// An object with a fixed description.
Y_STATICS(YPrintfDescribed);
class YPrintfDescribed final : public YInherits<YObject, YPrintfDescribed_statics::typeNameVal> {
public:
    YSmartPtr<YString> description() override { return YString::stringWithUTF8String("<described>"); }
};

TEST(YFormatterPrintfTest, ObjectConversionsHaveNoSnprintfCounterpart) {
    YSmartPtr<YString> string = YString::stringWithUTF8String("abc");
    YSmartPtr<YString> accented = YString::stringWithUTF8String("h\xC3\xA9");
    YSmartPtr<YNumber> number = YNumber::numberWithInt(42);
    YSmartPtr<YNumber> real = YNumber::numberWithDouble(1.5);
    YSmartPtr<YPrintfDescribed> described(new YPrintfDescribed);
    YObject* null = nullptr;
    auto* s = static_cast<YObject*>(string.get());

    // N, O and n: the description; "(null)" for null; width, precision and flags are read and ignored.
    // (In C, %n stores the count so far through an int pointer, and %N and %O do not exist.)
    EXPECT_EQ(ours("%N", s), "abc");
    EXPECT_EQ(ours("%O", s), "abc");
    EXPECT_EQ(ours("%n", s), "abc");
    EXPECT_EQ(ours("%N", static_cast<YObject*>(accented.get())), "h\xC3\xA9");
    EXPECT_EQ(ours("%N", static_cast<YObject*>(number.get())), "42");
    EXPECT_EQ(ours("%N", static_cast<YObject*>(real.get())), "1.500000");
    EXPECT_EQ(ours("%N", static_cast<YObject*>(described.get())), "<described>");
    EXPECT_EQ(ours("%N", null), "(null)");
    EXPECT_EQ(ours("%O", null), "(null)");
    EXPECT_EQ(ours("%n", null), "(null)");
    EXPECT_EQ(ours("%10N", s), "abc");
    EXPECT_EQ(ours("%-10.3N", s), "abc");
    EXPECT_EQ(ours("[%N|%N]", s, null), "[abc|(null)]");

    // @: one pointer-sized argument consumed, nothing written.
    EXPECT_EQ(ours("%@", s), "");
    EXPECT_EQ(ours("%@ %d", s, 5), " 5");
    EXPECT_EQ(ours("[%@%d]", static_cast<void*>(nullptr), 7), "[7]");

    // b: binary digits, with the numeric flags and widths.
    EXPECT_EQ(ours("%b", 5u), "101");
    EXPECT_EQ(ours("%b", 0u), "0");
    EXPECT_EQ(ours("%b", 0x10000u), "10000000000000000");
    EXPECT_EQ(ours("%08b", 5u), "00000101");
    EXPECT_EQ(ours("%8b", 5u), "     101");
    EXPECT_EQ(ours("%+b", 1u), "+1");
    EXPECT_EQ(ours("%b", 0xFFFFFFFFu), std::string(32, '1'));
    EXPECT_EQ(ours("%llb", kUInt64Max), std::string(64, '1'));
    EXPECT_EQ(ours("%b", 0x100000001ull), "1");  // 32 bits read without ll

    // S and ls: UTF-16 text (C's %S and %ls take wchar_t, 32-bit here); C: one UTF-16 unit.
    EXPECT_EQ(ours("%S", u"abc"), "abc");
    EXPECT_EQ(ours("%ls", u"abc"), "abc");
    EXPECT_EQ(ours("%6S", u"abc"), "   abc");
    EXPECT_EQ(ours("%-6S|", u"abc"), "abc   |");
    EXPECT_EQ(ours("%S", u"\u20AC"), "\xE2\x82\xAC");
    EXPECT_EQ(ours("%S", static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(ours("%C", 0x20AC), "\xE2\x82\xAC");
    EXPECT_EQ(ours("%C", 0x10041), "A");  // low 16 bits

    // Unknown conversions: nothing written, no argument consumed.
    EXPECT_EQ(ours("%q%d", 3), "3");
    EXPECT_EQ(ours("%5.2q%d", 3), "3");
}

// --- Formatting into a string in one go is appending piece by piece --------------------------------
//
// Into a YMutableString the formatter collects its output and appends it at once; the text, length
// and capacity must be those of appending every piece in turn (the string's growth rules), and the
// formatter must write out what it has collected wherever the string could be seen during the call.

YMutableStringPosix* posix(YMutableString* string) {
    YMutableStringPosix* result = yQuery<YMutableStringPosix>(static_cast<YObject*>(string));
    EXPECT_NE(result, nullptr);
    return result;
}

TEST(YFormatterPrintfTest, CapacityIsThatOfPiecewiseAppends) {
    // Growth flag set: powers of two for the final length.
    struct Case {
        const char* format;
        int value;
        uint64_t length;
        uint64_t capacity;
    };
    const Case cases[] = {
        {"%d", 1, 1, 16},       {"abcdefghijklm%d", 12, 15, 16}, {"abcdefghijklm%d", 123, 16, 32},
        {"%100d", 1, 100, 128}, {"%2000d", 1, 2000, 2048},  // wider than the formatter's buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        YSmartPtr<YMutableString> string = YMutableString::string();
        utf8IntoString(string, c.format, c.value);
        EXPECT_EQ(string->length(), c.length);
        EXPECT_EQ(posix(string)->capacity(), c.capacity);
    }

    // Growth flag clear (an immutable factory's string, capacity 6 for "hello"): exact fit.
    YSmartPtr<YString> fixed = YString::stringWithCharacters(u"hello");
    YMutableString* mutableFixed = yQuery<YMutableString>(static_cast<YObject*>(fixed.get()));
    ASSERT_NE(mutableFixed, nullptr);
    ASSERT_EQ(posix(mutableFixed)->capacity(), 6u);
    utf8IntoString(mutableFixed, "a%db", 12);
    EXPECT_EQ(textOf(mutableFixed), u"helloa12b");
    EXPECT_EQ(posix(mutableFixed)->capacity(), 10u);

    // A non-ASCII literal run reserves room for its bytes, as the UTF-8 append does: "\xC3\xA9" is
    // 2 bytes, 1 unit, so the capacity becomes 5 + 2 + 1 and the digit then fits.
    YSmartPtr<YString> fixed2 = YString::stringWithCharacters(u"hello");
    YMutableString* mutableFixed2 = yQuery<YMutableString>(static_cast<YObject*>(fixed2.get()));
    ASSERT_NE(mutableFixed2, nullptr);
    utf8IntoString(mutableFixed2, "\xC3\xA9%d", 5);
    EXPECT_EQ(textOf(mutableFixed2), u"hello\u00E95");
    EXPECT_EQ(posix(mutableFixed2)->capacity(), 8u);
}

TEST(YFormatterPrintfTest, LongOutputCrossesTheBufferInOrder) {
    // Fifty calls appending to one string, each with more output than the formatter's buffer holds,
    // so that it is written out at different points of the text.
    const std::string chunk = "%d,%d,%d,%d,%d,%d,%d,%d,%700s|%-700s|";
    YSmartPtr<YMutableString> string = YMutableString::string();
    std::string wanted;
    for (int i = 0; i < 50; ++i) {
        const int b = i * 8;
        utf8IntoString(string, chunk.c_str(), b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, "x", "y");
        char piece[2048];
        snprintf(piece, sizeof(piece), chunk.c_str(), b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, "x",
                 "y");
        wanted += piece;
    }
    EXPECT_EQ(toUTF8(textOf(string)), wanted);

    // And one call with output far beyond the buffer, mixing every kind of piece.
    YSmartPtr<YMutableString> big = YMutableString::string();
    utf8IntoString(big, "%1500s|%-1500s|%.3f|%s|%N", "a", "b", 2.5, std::string(3000, 'z').c_str(),
                   static_cast<YObject*>(YString::stringWithUTF8String("end").get()));
    char bigExpected[8192];
    snprintf(bigExpected, sizeof(bigExpected), "%1500s|%-1500s|%.3f|%s|%s", "a", "b", 2.5,
             std::string(3000, 'z').c_str(), "end");
    EXPECT_EQ(toUTF8(textOf(big)), bigExpected);
}

TEST(YFormatterPrintfTest, OwnTextSeenAsAppendedSoFar) {
    // "%N" of the target itself: its text including everything formatted before it in this call.
    YSmartPtr<YMutableString> string = YMutableString::string();
    string->appendUTF8("ab");
    utf8IntoString(string, "%d%N", 1, static_cast<YObject*>(string.get()));
    EXPECT_EQ(textOf(string), u"ab1ab1");

    // "%S" of the target's own units (no reallocation happens here: 16 units of capacity).
    YSmartPtr<YMutableString> own = YMutableString::string();
    own->appendUTF8("xy");
    utf8IntoString(own, "%d%S", 7, own->characters());
    EXPECT_EQ(textOf(own), u"xy7xy7");

    // The 8-bit form built before the call is stale after it.
    YSmartPtr<YMutableString> cached = YMutableString::string();
    cached->appendUTF8("abc");
    EXPECT_STREQ(cached->UTF8String(), "abc");
    utf8IntoString(cached, "%d", 5);
    EXPECT_STREQ(cached->UTF8String(), "abc5");
}

// An object whose description appends to a given string (foreign code run during the call).
Y_STATICS(YPrintfAppendingObject);
class YPrintfAppendingObject final : public YInherits<YObject, YPrintfAppendingObject_statics::typeNameVal> {
public:
    explicit YPrintfAppendingObject(YMutableString* target) : m_target(target) {}
    YSmartPtr<YString> description() override {
        // The text so far must already be there.
        m_seen = textOf(m_target);
        m_target->appendUTF8("!");
        return YString::stringWithUTF8String("d");
    }
    std::u16string m_seen;

private:
    YMutableString* m_target;
};

TEST(YFormatterPrintfTest, DescriptionsSeeTheTextSoFar) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    YSmartPtr<YPrintfAppendingObject> object(new YPrintfAppendingObject(string));
    utf8IntoString(string, "a%d%Nb", 1, static_cast<YObject*>(object.get()));
    EXPECT_EQ(object->m_seen, u"a1");
    EXPECT_EQ(textOf(string), u"a1!db");
}

}  // namespace
