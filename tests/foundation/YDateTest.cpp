#include "foundation/YDate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YString.h"

namespace {

std::string text(YString* s) {
    const char* utf8 = s ? s->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

YSmartPtr<YString> str(const char* utf8) {
    return YString::stringWithUTF8String(utf8);
}

// Saves TZ (set or unset) and puts it back, with tzset, when it goes.
class SavedTimeZone {
public:
    SavedTimeZone() {
        const char* tz = getenv("TZ");
        if (tz)
            m_value = tz;
    }
    ~SavedTimeZone() {
        if (m_value)
            setenv("TZ", m_value->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_value;
};

std::optional<std::string> currentTZ() {
    const char* tz = getenv("TZ");
    return tz ? std::optional<std::string>(tz) : std::nullopt;
}

// Every test runs in Berlin time (CET in winter, CEST in summer), whatever the machine's zone.
class YDateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0)
            GTEST_SKIP() << "no time-zone data for Europe/Berlin in /usr/share/zoneinfo (package tzdata)";
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }

    SavedTimeZone m_saved;
};

// --- epochs and time base

TEST_F(YDateTest, Epochs) {
    YSmartPtr<YDate> reference = YDate::dateWithTimeIntervalSinceReferenceDate(0);
    EXPECT_EQ(reference->timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(reference->timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(reference->timeIntervalSince1904(), 3061152000.0);
    EXPECT_EQ(YDate::dateWithTimeIntervalSince1904(3061152000.0)->timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(YDate::dateWithTimeIntervalSince1970(1.5)->timeIntervalSince1970(), 1.5);
    EXPECT_EQ(referenceDateOffset(), 978307200.0);
}

TEST_F(YDateTest, IntervalsBetweenDates) {
    YSmartPtr<YDate> a = YDate::dateWithTimeIntervalSince1970(1000);
    YSmartPtr<YDate> b = a->dateByAddingTimeInterval(-250.5);
    EXPECT_EQ(b->timeIntervalSince1970(), 749.5);
    EXPECT_EQ(a->timeIntervalSinceDate(b), 250.5);
    EXPECT_EQ(b->timeIntervalSinceDate(a), -250.5);
}

TEST_F(YDateTest, TimeBaseFunctionsAgree) {
    double unixNow = unixTimeNow();
    double referenceNow = referenceTimeNow();
    int64_t unixMicros = unixTimeMicroseconds();
    int64_t referenceMicros = referenceTimeNowMicroseconds();
    // Sampled one after the other: they agree to well within a minute, and lie after 2020.
    EXPECT_NEAR(unixNow - referenceNow, 978307200.0, 60.0);
    EXPECT_NEAR(static_cast<double>(unixMicros) / 1e6, unixNow, 60.0);
    EXPECT_NEAR(static_cast<double>(unixMicros - referenceMicros) / 1e6, 978307200.0, 60.0);
    EXPECT_GT(referenceNow, 6e8);
    EXPECT_NEAR(YDate::date()->timeIntervalSinceNow(), 0.0, 60.0);
    EXPECT_NEAR(YDate::dateWithTimeIntervalSinceNow(3600)->timeIntervalSinceNow(), 3600.0, 60.0);
    EXPECT_GT(YDate::distantFuture()->timeIntervalSinceNow(), 9e20);
}

TEST_F(YDateTest, SecondsToMicroseconds) {
    EXPECT_EQ(secondsToMicroseconds(1.25), 1250000);
    EXPECT_EQ(secondsToMicroseconds(-2.0), -2000000);
    EXPECT_EQ(secondsToMicroseconds(0.0000004), 0);
    EXPECT_EQ(secondsToMicroseconds(0.0000006), 1);
}

// --- equality and order

TEST_F(YDateTest, EqualityCompareAndHash) {
    YSmartPtr<YDate> a = YDate::dateWithTimeIntervalSince1970(12.5);
    YSmartPtr<YDate> b = YDate::dateWithTimeIntervalSince1970(12.5);
    YSmartPtr<YDate> later = YDate::dateWithTimeIntervalSince1970(13);
    EXPECT_EQ(a->compare(b), 0);
    EXPECT_EQ(a->compare(later), -1);
    EXPECT_EQ(later->compare(a), 1);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_TRUE(a->isEqualToDate(b));
    EXPECT_FALSE(a->isEqual(later));
    EXPECT_EQ(a->hash(), b->hash());
    double t = 12.5;
    uint64_t bits;
    memcpy(&bits, &t, sizeof bits);
    EXPECT_EQ(a->hash(), bits);
    EXPECT_FALSE(a->isEqual(nullptr));
    // Not a date, even with the same bytes.
    EXPECT_FALSE(a->isEqual(YData::dataWithBytes(&t, sizeof t)));
    EXPECT_FALSE(a->isEqual(str("12.5")));
    YSmartPtr<YDate> nan = YDate::dateWithTimeIntervalSince1970(std::nan(""));
    EXPECT_FALSE(nan->isEqual(nan));
    EXPECT_FALSE(a->copy());
    EXPECT_FALSE(a->mutableCopy());
}

// --- calendar components

TEST_F(YDateTest, ComponentsInUTC) {
    EXPECT_EQ(YDate::dateWithComponents(1, 1, 2001, 0, 0, 0, true)->timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(referenceTimeFromComponents(1, 1, 1970, 0, 0, 0, true), -978307200.0);
    EXPECT_EQ(YDate::dateWithComponents(6, 11, 1994, 8, 49, 37, true)->timeIntervalSince1970(), 784111777.0);
}

TEST_F(YDateTest, ComponentsInLocalTime) {
    // Midnight in Berlin in winter is 23:00 UTC the day before.
    EXPECT_EQ(YDate::dateWithComponents(1, 1, 2001, 0, 0, 0, false)->timeIntervalSinceReferenceDate(),
              -3600.0);
    // Noon in summer is 10:00 UTC: daylight saving time is found for the date.
    EXPECT_EQ(YDate::dateWithComponents(1, 7, 2001, 12, 0, 0, false)->timeIntervalSince1970(), 993981600.0);
}

TEST_F(YDateTest, SplitTime) {
    struct Row {
        const char* name;
        double unixTime;
        bool utc;
        int32_t day, month, year, hour, minute, second, weekday;
    };
    const Row rows[] = {
        {"unix epoch", 0, true, 1, 1, 1970, 0, 0, 0, 4},
        {"one second before the unix epoch", -1, true, 31, 12, 1969, 23, 59, 59, 3},
        {"leap day", 951782400, true, 29, 2, 2000, 0, 0, 0, 2},
        {"past 32-bit time", 2147483648.0, true, 19, 1, 2038, 3, 14, 8, 2},
        {"year 2100", 4102444800.0, true, 1, 1, 2100, 0, 0, 0, 5},
        {"fraction is truncated", 784111777.9, true, 6, 11, 1994, 8, 49, 37, 0},
        {"local winter", 978307200, false, 1, 1, 2001, 1, 0, 0, 1},
        {"local summer", 1719835200, false, 1, 7, 2024, 14, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int32_t day, month, year, hour, minute, second, weekday;
        YDate::splitTime(row.utc, &day, &month, &year, &hour, &minute, &second, &weekday,
                         row.unixTime - 978307200.0);
        EXPECT_EQ(day, row.day);
        EXPECT_EQ(month, row.month);
        EXPECT_EQ(year, row.year);
        EXPECT_EQ(hour, row.hour);
        EXPECT_EQ(minute, row.minute);
        EXPECT_EQ(second, row.second);
        EXPECT_EQ(weekday, row.weekday);
    }
    // Outputs may be left out.
    int32_t year = 0;
    YDate::splitTime(true, nullptr, nullptr, &year, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(year, 2001);
    int32_t hour = -1;
    YDate::dateWithTimeIntervalSince1970(784111777)->components(true, nullptr, nullptr, nullptr, &hour,
                                                                nullptr, nullptr, nullptr);
    EXPECT_EQ(hour, 8);
}

TEST_F(YDateTest, DescriptionIsLocalTime) {
    YSmartPtr<YDate> date = YDate::dateWithComponents(5, 1, 2001, 7, 8, 9, false);
    EXPECT_EQ(text(date->description()), "YDate: Fri 5 Jan 2001 07:08:09");
    // A time too far out to split still describes itself.
    EXPECT_FALSE(text(YDate::distantFuture()->description()).empty());
}

// --- HTTP dates

TEST_F(YDateTest, HTTPDateString) {
    EXPECT_EQ(text(YDate::dateWithTimeIntervalSince1970(784111777)->httpDateString()),
              "Sun, 6 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(text(YDate::dateWithTimeIntervalSince1970(1719835200)->httpDateString()),
              "Mon, 1 Jul 2024 12:00:00 GMT");
}

TEST_F(YDateTest, DateWithHTTPString) {
    struct Row {
        const char* name;
        const char* input;
        double expected;  // NAN: no date
    };
    const Row rows[] = {
        {"canonical", "Sun, 6 Nov 1994 08:49:37 GMT", 784111777},
        {"leading zero in the day", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"weekday is not checked", "Xyz, 6 Nov 1994 08:49:37 GMT", 784111777},
        {"white space around the date", "Sun,\t 6 Nov 1994 08:49:37 GMT \r\n", 784111777},
        {"last second of a day", "Thu, 31 Dec 1998 23:59:59 GMT", 915148799},
        {"zone in lower case", "Sun, 6 Nov 1994 08:49:37 gmt", NAN},
        {"month in lower case", "Sun, 6 nov 1994 08:49:37 GMT", NAN},
        {"day 32", "Sun, 32 Nov 1994 08:49:37 GMT", NAN},
        {"day 0", "Sun, 0 Nov 1994 08:49:37 GMT", NAN},
        {"hour 24", "Sun, 6 Nov 1994 24:49:37 GMT", NAN},
        {"minute 60", "Sun, 6 Nov 1994 08:60:37 GMT", NAN},
        {"second 60", "Sun, 6 Nov 1994 08:49:60 GMT", NAN},
        {"year 2200", "Sun, 6 Nov 2200 08:49:37 GMT", NAN},
        {"missing comma", "Sun 6 Nov 1994 08:49:37 GMT", NAN},
        {"second comma", "Sun, 6 Nov 1994, 08:49:37 GMT", NAN},
        {"missing zone", "Sun, 6 Nov 1994 08:49:37", NAN},
        {"double space", "Sun, 6  Nov 1994 08:49:37 GMT", NAN},
        {"two-part time", "Sun, 6 Nov 1994 08:49 GMT", NAN},
        {"empty minute", "Sun, 6 Nov 1994 08::37 GMT", NAN},
        {"letters for a number", "Sun, 6 Nov 1994 08:ab:37 GMT", NAN},
        {"asctime form", "Sun Nov  6 08:49:37 1994", NAN},
        {"empty", "", NAN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YDate> date = YDate::dateWithHTTPString(str(row.input));
        if (std::isnan(row.expected)) {
            EXPECT_FALSE(date);
            continue;
        }
        ASSERT_TRUE(date);
        EXPECT_EQ(date->timeIntervalSince1970(), row.expected);
    }
    EXPECT_FALSE(YDate::dateWithHTTPString(nullptr));
}

// Python's email.utils as the peer, started once: for each time t and our text for it, a line
// "<Python's reading of our text>|<Python's text for t>" ("ERR" when it cannot read ours).
std::optional<std::vector<std::string>> pythonHTTPDates(const std::vector<long long>& times,
                                                        const std::vector<std::string>& ours) {
    std::string command =
        "python3 -c '\n"
        "import sys, email.utils as u\n"
        "n = int(sys.argv[1])\n"
        "for t, s in zip(sys.argv[2:2 + n], sys.argv[2 + n:]):\n"
        "    try:\n"
        "        p = str(int(u.parsedate_to_datetime(s).timestamp()))\n"
        "    except Exception:\n"
        "        p = \"ERR\"\n"
        "    print(p + \"|\" + u.formatdate(int(t), usegmt=True))\n"
        "' " +
        std::to_string(times.size());
    for (long long t : times)
        command += " " + std::to_string(t);
    for (const std::string& text : ours)
        command += " '" + text + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

TEST_F(YDateTest, HTTPDatesAgreeWithPython) {
    const std::vector<long long> times = {0,          784111777,    951782400,   1000000000,
                                          1719835200, 2147483648LL, 4102444800LL};
    std::vector<std::string> ours;
    for (long long t : times)
        ours.push_back(text(YDate::dateWithTimeIntervalSince1970(static_cast<double>(t))->httpDateString()));
    std::optional<std::vector<std::string>> lines = pythonHTTPDates(times, ours);
    if (!lines)
        GTEST_SKIP() << "python3 could not run";
    ASSERT_EQ(lines->size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(ours[i]);
        const std::string& line = (*lines)[i];
        size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        // Python reads our form back to the same time.
        EXPECT_EQ(line.substr(0, bar), std::to_string(times[i]));
        // We read Python's form (which pads the day to two digits) back to the same time.
        std::string theirs = line.substr(bar + 1);
        YSmartPtr<YDate> back = YDate::dateWithHTTPString(str(theirs.c_str()));
        ASSERT_TRUE(back) << theirs;
        EXPECT_EQ(back->timeIntervalSince1970(), static_cast<double>(times[i]));
        // The texts differ only in that padding.
        std::string unpadded = theirs;
        if (unpadded.size() > 5 && unpadded[5] == '0')
            unpadded.erase(5, 1);
        EXPECT_EQ(ours[i], unpadded);
    }
}

// --- the UTC switch of TZ

TEST_F(YDateTest, MktimeUTCRestoresTZ) {
    struct tm record;
    memset(&record, 0, sizeof record);
    record.tm_year = 94;
    record.tm_mon = 10;
    record.tm_mday = 6;
    record.tm_hour = 8;
    record.tm_min = 49;
    record.tm_sec = 37;

    struct tm copy = record;
    EXPECT_EQ(mktimeUTC(&copy), 784111777);
    EXPECT_EQ(currentTZ(), std::optional<std::string>("Europe/Berlin"));

    unsetenv("TZ");
    tzset();
    copy = record;
    EXPECT_EQ(mktimeUTC(&copy), 784111777);
    EXPECT_EQ(currentTZ(), std::nullopt);

    setenv("TZ", "", 1);
    tzset();
    copy = record;
    EXPECT_EQ(mktimeUTC(&copy), 784111777);
    EXPECT_EQ(currentTZ(), std::optional<std::string>(""));

    // The local zone is back in force afterwards.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    copy = record;
    mktimeUTC(&copy);
    int32_t hour = -1;
    YDate::splitTime(false, nullptr, nullptr, nullptr, &hour, nullptr, nullptr, nullptr,
                     784111777.0 - 978307200.0);
    EXPECT_EQ(hour, 9);
    struct tm local = {};
    ASSERT_TRUE(yLocalTime(784111777, &local));
    EXPECT_EQ(local.tm_hour, 9);
}

TEST_F(YDateTest, UTCAndLocalConversionsOnTwoThreads) {
    constexpr int kRounds = 4000;
    std::atomic<int> utcFailures{0};
    std::atomic<int> localFailures{0};
    std::atomic<int> ready{0};
    std::atomic<bool> utcDone{false};
    // Both threads start converting together, and the local one keeps going while the UTC one
    // switches TZ, so that their conversions overlap.
    auto startTogether = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
    };

    std::thread utc([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            struct tm record = {};
            record.tm_year = 94;
            record.tm_mon = 10;
            record.tm_mday = 6;
            record.tm_hour = 8;
            record.tm_min = 49;
            record.tm_sec = 37;
            if (mktimeUTC(&record) != 784111777)
                ++utcFailures;
            if (i % 64 == 0) {
                YSmartPtr<YDate> date = YDate::dateWithHTTPString(str("Sun, 6 Nov 1994 08:49:37 GMT"));
                if (!date || date->timeIntervalSince1970() != 784111777.0)
                    ++utcFailures;
            }
        }
        utcDone = true;
    });
    std::thread local([&] {
        startTogether();
        while (!utcDone.load()) {
            // 08:49:37 UTC is 09:49:37 in Berlin in November; a conversion that saw TZ="" would
            // answer 08 here, or 09:49:37 UTC in the other direction.
            int32_t hour = -1;
            YDate::splitTime(false, nullptr, nullptr, nullptr, &hour, nullptr, nullptr, nullptr,
                             784111777.0 - 978307200.0);
            double back = referenceTimeFromComponents(6, 11, 1994, 9, 49, 37, false);
            if (hour != 9 || back != 784111777.0 - 978307200.0)
                ++localFailures;
        }
    });
    utc.join();
    local.join();
    EXPECT_EQ(utcFailures.load(), 0);
    EXPECT_EQ(localFailures.load(), 0);
    EXPECT_EQ(currentTZ(), std::optional<std::string>("Europe/Berlin"));
}

}  // namespace
