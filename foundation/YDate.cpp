/*
 * Converts between points in time and calendar fields, and prints and parses dates. A date is one
 * double of seconds since 1970; the other epochs are reached by adding or subtracting a constant
 * offset. Splitting takes reference-date seconds through gmtime_r or localtime_r, while building
 * fills a struct tm and hands it to timegm, timelocal or mktimeUTC. The local conversions and
 * mktimeUTC share one mutex, because mktimeUTC briefly changes the time zone of the whole process.
 * HTTP text is cut into index ranges over the string's units, and each field is checked before a
 * date is made.
 */
#include "foundation/YDate.h"

#include <sys/time.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/YCharacter.h"
#include "foundation/YGeometry.h"
#include "foundation/YLocker.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// Used for parsing as well as printing: dateWithHTTPString compares against these spellings
// exactly, upper and lower case included.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Names of out-of-range components (a time that does not split) print as this.
constexpr const char* kUnknownName = "???";

const char* monthName(int32_t month) {
    return month >= 1 && month <= 12 ? kMonthNames[month - 1] : kUnknownName;
}

const char* weekdayName(int32_t weekday) {
    return weekday >= 0 && weekday <= 6 ? kWeekdayNames[weekday] : kUnknownName;
}

// Guards the process's time-zone state: mktimeUTC switches TZ while holding it, and every local-time
// conversion here holds it so that none runs during the switch. Never held while calling out.
YRecursiveMutex& timeZoneMutex() {
    // Built on first use, so a conversion made while other static objects are being initialised
    // still finds a working mutex.
    static YRecursiveMutex mutex;
    return mutex;
}

// struct tm counts months from 0 and years from 1900: month 3 of 2024 is stored as tm_mon 2 and
// tm_year 124. Clearing the record leaves tm_isdst at 0, meaning no daylight saving time, unless
// the caller changes it.
struct tm calendarRecord(int32_t day,
                         int32_t month,
                         int32_t year,
                         int32_t hour,
                         int32_t minute,
                         int32_t second) {
    struct tm record;
    memset(&record, 0, sizeof record);
    record.tm_sec = second;
    record.tm_min = minute;
    record.tm_hour = hour;
    record.tm_mday = day;
    record.tm_mon = month - 1;
    record.tm_year = year - 1900;
    return record;
}

// Ranges of text inside one string's units, split the way YString::componentsSeparatedByString
// splits: empty text gives nothing, and a separator at the very end adds no empty last part.
constexpr int kMaxParts = 6;  // one more than any caller accepts, so "too many" is still seen

struct Parts {
    YRange ranges[kMaxParts];
    int count = 0;
};

Parts splitUnits(const char16_t* units, YRange range, char16_t separator) {
    Parts parts;
    uint64_t start = range.location;
    uint64_t end = range.location + range.length;
    while (start < end && parts.count < kMaxParts) {
        uint64_t i = start;
        while (i < end && units[i] != separator)
            ++i;
        // Empty parts in the middle are kept: "a,,b" gives {0,1}, {2,0} and {3,1}. Two spaces in a
        // row therefore raise the field count of a date.
        parts.ranges[parts.count++] = YRange{start, i - start};
        start = i + 1;
    }
    return parts;
}

YRange trimmedRange(const char16_t* units, YRange range) {
    uint64_t start = range.location;
    uint64_t end = range.location + range.length;
    while (start < end && isWhitespaceCharacter(units[start]))
        ++start;
    // Text of nothing but whitespace has already brought start up to end, so this loop does not
    // run and the length is 0.
    while (end > start && isWhitespaceCharacter(units[end - 1]))
        --end;
    return YRange{start, end - start};
}

bool unitsEqual(const char16_t* units, YRange range, const char* ascii) {
    uint64_t n = strlen(ascii);
    if (range.length != n)
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        if (units[range.location + i] != static_cast<char16_t>(ascii[i]))
            return false;
    }
    return true;
}

// The base-10 value of the text in range (whitespace around and one sign allowed), which must be a
// number inside [low, high].
bool intInRange(YString* text, YRange range, int32_t low, int32_t high, int32_t* value) {
    // The string's number parsing wraps in 64 bits, which can bring a huge number back into the
    // range: more than 18 digits after leading zeros is always outside an int.
    const char16_t* units = text->characters();
    int significantDigits = 0;
    for (uint64_t i = range.location; i < range.location + range.length; ++i) {
        // Zeros count only after a first non-zero digit, so "0007" has one significant digit.
        // Eighteen digits stay below 10^18, which fits in 64 signed bits, so a number that passes
        // cannot have wrapped.
        if (units[i] >= '0' && units[i] <= '9' && (significantDigits > 0 || units[i] != '0'))
            ++significantDigits;
    }
    if (significantDigits > 18)
        return false;
    int32_t v = 0;
    if (text->substringWithRange(range.location, range.length)->getIntValue(&v, 10) != kYResultOK)
        return false;
    // The output is written only after this last check, so a rejected field leaves the caller's
    // variable untouched.
    if (v < low || v > high)
        return false;
    *value = v;
    return true;
}

}  // namespace

// --- time base

int64_t unixTimeMicroseconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Widened before the multiplication, so that the product is formed in 64 bits whatever the
    // width of time_t.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

double unixTimeNow() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Near 1.7e9 neighbouring doubles are about 0.24 microseconds apart, so the microseconds
    // survive the sum.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

double referenceTimeNow() {
    return unixTimeNow() - static_cast<double>(kYReferenceDateOffset);
}

int64_t referenceTimeNowMicroseconds() {
    return unixTimeMicroseconds() - kYReferenceDateOffsetMicroseconds;
}

double referenceDateOffset() {
    return static_cast<double>(kYReferenceDateOffset);
}

int64_t secondsToMicroseconds(double seconds) {
    // In the default rounding mode lrint goes to the nearest integer where a cast would cut toward
    // zero: 0.0000019 seconds gives 2, not 1.
    return lrint(seconds * 1000000.0);
}

// mktime reads a record in the process's current zone, so the zone is switched around the call and
// put back afterwards. The mutex is held from reading TZ to the last tzset, which keeps the local
// conversions here from seeing the temporary zone. mktime also normalises the caller's record in
// place.
time_t mktimeUTC(struct tm* record) {
    YLocker lock(timeZoneMutex());
    const char* previous = getenv("TZ");
    bool wasSet = previous != nullptr;
    // Copied: setenv may free the text getenv pointed at.
    std::string saved = wasSet ? previous : "";
    setenv("TZ", "", 1);
    tzset();
    time_t result = mktime(record);
    if (wasSet)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone. localtime_r is not required to look at TZ
    // itself and could otherwise go on using the temporary one.
    tzset();
    return result;
}

bool yLocalTime(time_t time, struct tm* record) {
    YLocker lock(timeZoneMutex());
    return localtime_r(&time, record) != nullptr;
}

double referenceTimeFromComponents(int32_t day,
                                   int32_t month,
                                   int32_t year,
                                   int32_t hour,
                                   int32_t minute,
                                   int32_t second,
                                   bool utc) {
    struct tm record = calendarRecord(day, month, year, hour, minute, second);
    time_t unixTime;
    if (utc) {
        // Fields outside their usual range are carried over, here and in timelocal: 32 January
        // becomes 1 February. timegm does not use the local zone, so only the other branch takes
        // the mutex.
        unixTime = timegm(&record);
    } else {
        // Daylight saving time is looked up for the date, not assumed off.
        record.tm_isdst = -1;
        YLocker lock(timeZoneMutex());
        unixTime = timelocal(&record);
    }
    return static_cast<double>(unixTime) - static_cast<double>(kYReferenceDateOffset);
}

// --- YDate

void YDate::splitTime(bool utc,
                      int32_t* day,
                      int32_t* month,
                      int32_t* year,
                      int32_t* hour,
                      int32_t* minute,
                      int32_t* second,
                      int32_t* weekday,
                      double referenceSeconds) {
    struct tm record;
    memset(&record, 0, sizeof record);
    double unixSeconds = referenceSeconds + static_cast<double>(kYReferenceDateOffset);
    // Beyond +-2^62 seconds no calendar year fits an int; such times (and NaN) split into zeros.
    bool split = false;
    // The bound also keeps the cast below defined, since a NaN or a double beyond the 64-bit range
    // must not be converted to an integer. NaN fails the comparison.
    if (std::fabs(unixSeconds) < 4.6e18) {
        auto unixTime = static_cast<time_t>(static_cast<int64_t>(unixSeconds));
        split = utc ? gmtime_r(&unixTime, &record) != nullptr : yLocalTime(unixTime, &record);
        // A record's year may lie up to 1900 past what the full year output holds.
        if (split && record.tm_year > INT32_MAX - 1900)
            split = false;
    }
    if (!split) {
        memset(&record, 0, sizeof record);
        record.tm_year = -1900;
        record.tm_mon = -1;
    }
    // Each output is optional; a null pointer skips that component.
    if (day)
        *day = record.tm_mday;
    if (month)
        *month = record.tm_mon + 1;
    if (year)
        *year = record.tm_year + 1900;
    if (hour)
        *hour = record.tm_hour;
    if (minute)
        *minute = record.tm_min;
    if (second)
        *second = record.tm_sec;
    if (weekday)
        *weekday = record.tm_wday;
}

YSmartPtr<YDate> YDate::dateByAddingTimeInterval(double seconds) {
    return new YDate(m_time + seconds);
}

// The other date must not be null. The doubles are compared exactly, without a tolerance, so dates
// a fraction of a second apart are different.
bool YDate::isEqualToDate(YDate* other) {
    return m_time == other->m_time;
}

double YDate::timeIntervalSince1970() {
    return m_time;
}

double YDate::timeIntervalSinceReferenceDate() {
    return m_time - static_cast<double>(kYReferenceDateOffset);
}

double YDate::timeIntervalSince1904() {
    // 1904 lies before 1970, so the count from it is larger; dateWithTimeIntervalSince1904
    // subtracts the same offset.
    return m_time + static_cast<double>(kY1904EpochOffset);
}

double YDate::timeIntervalSinceNow() {
    return m_time - unixTimeNow();
}

double YDate::timeIntervalSinceDate(YDate* other) {
    return m_time - other->m_time;
}

void YDate::components(bool utc,
                       int32_t* day,
                       int32_t* month,
                       int32_t* year,
                       int32_t* hour,
                       int32_t* minute,
                       int32_t* second,
                       int32_t* weekday) {
    // splitTime expects reference-date seconds and adds the offset back itself; passing m_time
    // directly would shift the result by that offset.
    splitTime(utc, day, month, year, hour, minute, second, weekday, timeIntervalSinceReferenceDate());
}

bool YDate::isEqual(YObject* other) {
    YDate* date = yQuery<YDate>(other);
    return date && m_time == date->m_time;
}

uint64_t YDate::hash() {
    return std::bit_cast<uint64_t>(m_time);
}

YSmartPtr<YString> YDate::description() {
    int32_t day, month, year, hour, minute, second, weekday;
    // Split in local time, so the text depends on the process's time zone, unlike that of
    // httpDateString.
    components(false, &day, &month, &year, &hour, &minute, &second, &weekday);
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("YDate: %s %d %s %04d %02d:%02d:%02d", weekdayName(weekday), day, monthName(month),
                           year, hour, minute, second);
    return text;
}

int32_t YDate::compare(YDate* other) {
    if (m_time < other->m_time)
        return -1;
    if (m_time > other->m_time)
        return 1;
    return 0;
}

YSmartPtr<YString> YDate::httpDateString() {
    int32_t day, month, year, hour, minute, second, weekday;
    components(true, &day, &month, &year, &hour, &minute, &second, &weekday);
    // The names come from the fixed tables, so the locale does not affect the text. Time 0 gives
    // "Thu, 1 Jan 1970 00:00:00 GMT".
    return YString::stringWithUTF8Format("%s, %d %s %d %02d:%02d:%02d GMT", weekdayName(weekday), day,
                                         monthName(month), year, hour, minute, second);
}

YSmartPtr<YDate> YDate::date() {
    return new YDate(unixTimeNow());
}

YSmartPtr<YDate> YDate::dateWithTimeIntervalSince1970(double seconds) {
    return new YDate(seconds);
}

YSmartPtr<YDate> YDate::dateWithTimeIntervalSinceReferenceDate(double seconds) {
    return new YDate(seconds + static_cast<double>(kYReferenceDateOffset));
}

YSmartPtr<YDate> YDate::dateWithTimeIntervalSince1904(double seconds) {
    return new YDate(seconds - static_cast<double>(kY1904EpochOffset));
}

YSmartPtr<YDate> YDate::dateWithTimeIntervalSinceNow(double seconds) {
    return new YDate(unixTimeNow() + seconds);
}

YSmartPtr<YDate> YDate::distantFuture() {
    // Far beyond what splitTime can split, so the components of this date are all 0; it serves for
    // comparing. At this size neighbouring doubles are 131072 seconds apart, so calls made shortly
    // after one another usually give equal dates.
    return new YDate(unixTimeNow() + 1e21);
}

YSmartPtr<YDate> YDate::dateWithComponents(int32_t day,
                                           int32_t month,
                                           int32_t year,
                                           int32_t hour,
                                           int32_t minute,
                                           int32_t second,
                                           bool utc) {
    return dateWithTimeIntervalSinceReferenceDate(
        referenceTimeFromComponents(day, month, year, hour, minute, second, utc));
}

// Takes the form "Thu, 1 Jan 1970 00:01:05 GMT": one comma, then five fields separated by single
// spaces. This example passes day 1, month 1, year 1970 and clock 0, 1, 5 to mktimeUTC and gives
// 65 seconds. Any mismatch gives null.
YSmartPtr<YDate> YDate::dateWithHTTPString(YString* text) {
    if (!text)
        return nullptr;
    const char16_t* units = text->characters();
    Parts halves = splitUnits(units, YRange{0, text->length()}, ',');
    if (halves.count != 2)
        return nullptr;
    // The weekday before the comma is not checked.
    Parts fields = splitUnits(units, trimmedRange(units, halves.ranges[1]), ' ');
    // The space after the comma had to be trimmed first: it would have produced an empty leading
    // field and a count of 6.
    if (fields.count != 5)
        return nullptr;
    int32_t day, month = 0, year, hour, minute, second;
    if (!intInRange(text, fields.ranges[0], 1, 31, &day))
        return nullptr;
    // month stays 0 until a name matches, which both ends the loop and marks an unknown month for
    // the check below.
    for (int32_t i = 0; i < 12 && !month; ++i) {
        if (unitsEqual(units, fields.ranges[1], kMonthNames[i]))
            month = i + 1;
    }
    if (!month || !intInRange(text, fields.ranges[2], 0, 2199, &year))
        return nullptr;
    Parts clock = splitUnits(units, fields.ranges[3], ':');
    // A missing part such as "08:49" fails on the count. Seconds stop at 59, so a leap second
    // written as 60 is rejected.
    if (clock.count != 3 || !intInRange(text, clock.ranges[0], 0, 23, &hour) ||
        !intInRange(text, clock.ranges[1], 0, 59, &minute) ||
        !intInRange(text, clock.ranges[2], 0, 59, &second))
        return nullptr;
    if (!unitsEqual(units, fields.ranges[4], "GMT"))
        return nullptr;
    // The day was checked only against 1 to 31, not against its month; mktime carries the excess,
    // so 31 Feb 2023 becomes 3 March 2023.
    struct tm record = calendarRecord(day, month, year, hour, minute, second);
    return dateWithTimeIntervalSince1970(static_cast<double>(mktimeUTC(&record)));
}
