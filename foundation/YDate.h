#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// Unix time of 2001-01-01 00:00:00 UTC, the reference date (epoch of binary property lists).
constexpr int64_t kYReferenceDateOffset = 978307200;
constexpr int64_t kYReferenceDateOffsetMicroseconds = 978307200000000;
// Seconds from 1904-01-01 00:00:00 to 1970-01-01 00:00:00.
constexpr int64_t kY1904EpochOffset = 2082844800;

// Time base. Times are double seconds unless the name says microseconds. Seconds since 2001
// (referenceTimeNow) are the time base of time-outs and intervals across the system.
int64_t unixTimeMicroseconds();
double unixTimeNow();
double referenceTimeNow();
int64_t referenceTimeNowMicroseconds();
double referenceDateOffset();
// seconds x 1000000, rounded with lrint.
int64_t secondsToMicroseconds(double seconds);

// mktime of the record with the time zone forced to UTC: TZ is set to "" for the duration of the
// call and then restored (unset again when it was unset). Holds the process-wide time-zone lock,
// which every local-time conversion of this file also takes, so no conversion here sees the switch.
// Code that calls localtime_r or mktime itself is not protected: use yLocalTime instead.
time_t mktimeUTC(struct tm* record);

// localtime_r under the time-zone lock: never sees the UTC switch of mktimeUTC. False when the
// time does not fit a calendar record.
bool yLocalTime(time_t time, struct tm* record);

// Seconds since 2001 of a calendar time (month 1-12, full year), in UTC or in local time.
double referenceTimeFromComponents(int32_t day,
                                   int32_t month,
                                   int32_t year,
                                   int32_t hour,
                                   int32_t minute,
                                   int32_t second,
                                   bool utc);

// A point in time: double seconds since 1970-01-01 00:00:00 UTC. Immutable; may be shared between
// threads.
Y_STATICS(YDate);

class YDate : public YInherits<YObject, YDate_statics::typeNameVal> {
public:
    virtual YSmartPtr<YDate> dateByAddingTimeInterval(double seconds);
    virtual bool isEqualToDate(YDate* other);
    virtual double timeIntervalSince1970();
    virtual double timeIntervalSinceReferenceDate();
    virtual double timeIntervalSince1904();
    virtual double timeIntervalSinceNow();
    virtual double timeIntervalSinceDate(YDate* other);
    // splitTime of this date; any output may be null.
    virtual void components(bool utc,
                            int32_t* day,
                            int32_t* month,
                            int32_t* year,
                            int32_t* hour,
                            int32_t* minute,
                            int32_t* second,
                            int32_t* weekday);

    // True for another date with the same time (never for NaN); the hash is the time's bit pattern.
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    // "YDate: Fri 5 Jan 2001 07:08:09" in local time.
    YSmartPtr<YString> description() override;

    // -1 when this date is earlier than other, 1 when later, else 0.
    int32_t compare(YDate* other);
    // "Sun, 6 Nov 1994 08:49:37 GMT": UTC, day without leading zero.
    YSmartPtr<YString> httpDateString();

    static YSmartPtr<YDate> date();
    static YSmartPtr<YDate> dateWithTimeIntervalSince1970(double seconds);
    static YSmartPtr<YDate> dateWithTimeIntervalSinceReferenceDate(double seconds);
    static YSmartPtr<YDate> dateWithTimeIntervalSince1904(double seconds);
    static YSmartPtr<YDate> dateWithTimeIntervalSinceNow(double seconds);
    // Now + 1e21 seconds.
    static YSmartPtr<YDate> distantFuture();
    // Month 1-12, full year; in UTC when utc is set, else in local time.
    static YSmartPtr<YDate> dateWithComponents(int32_t day,
                                               int32_t month,
                                               int32_t year,
                                               int32_t hour,
                                               int32_t minute,
                                               int32_t second,
                                               bool utc);
    // Exactly the form httpDateString writes (weekday not checked, names case-sensitive, year
    // 0-2199); null for anything else.
    static YSmartPtr<YDate> dateWithHTTPString(YString* text);

    // Calendar components of seconds since 2001 (truncated toward zero), in UTC or local time.
    // Outputs may be null: day 1-31, month 1-12, full year, hour 0-23, minute, second 0-60,
    // weekday 0-6 with Sunday 0.
    static void splitTime(bool utc,
                          int32_t* day,
                          int32_t* month,
                          int32_t* year,
                          int32_t* hour,
                          int32_t* minute,
                          int32_t* second,
                          int32_t* weekday,
                          double referenceSeconds);

private:
    YDate() = default;
    explicit YDate(double time) : m_time(time) {}

    double m_time = -1;  // seconds since 1970-01-01 00:00:00 UTC
};
