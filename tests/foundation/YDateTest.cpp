#include "foundation/YDate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YString.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"

namespace {

std::string dateText(YString* s) {
    const char* utf8 = s ? s->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

YSmartPtr<YString> dateStr(const char* utf8) {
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
        if (!ytest::requirePeer(access("/usr/share/zoneinfo/Europe/Berlin", R_OK) == 0, "time-zone data for Europe/Berlin (package tzdata)"))
            return;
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
    EXPECT_FALSE(a->isEqual(dateStr("12.5")));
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
    EXPECT_EQ(dateText(date->description()), "YDate: Fri 5 Jan 2001 07:08:09");
    // A time too far out to split still describes itself.
    EXPECT_FALSE(dateText(YDate::distantFuture()->description()).empty());
}

// --- HTTP dates

TEST_F(YDateTest, HTTPDateString) {
    EXPECT_EQ(dateText(YDate::dateWithTimeIntervalSince1970(784111777)->httpDateString()),
              "Sun, 6 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(dateText(YDate::dateWithTimeIntervalSince1970(1719835200)->httpDateString()),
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
        YSmartPtr<YDate> date = YDate::dateWithHTTPString(dateStr(row.input));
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
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import sys, email.utils as u\n"
                                     "n = int(sys.argv[1])\n"
                                     "for t, s in zip(sys.argv[2:2 + n], sys.argv[2 + n:]):\n"
                                     "    try:\n"
                                     "        p = str(int(u.parsedate_to_datetime(s).timestamp()))\n"
                                     "    except Exception:\n"
                                     "        p = \"ERR\"\n"
                                     "    print(p + \"|\" + u.formatdate(int(t), usegmt=True))\n",
                                     std::to_string(times.size())};
    for (long long t : times)
        argv.push_back(std::to_string(t));
    argv.insert(argv.end(), ours.begin(), ours.end());
    const ytest::ProcessResult run = ytest::runProcess(argv);
    if (!run.ran || run.status != 0)
        return std::nullopt;
    return ytest::outputLines(run.out);
}

TEST_F(YDateTest, HTTPDatesAgreeWithPython) {
    const std::vector<long long> times = {0,          784111777,    951782400,   1000000000,
                                          1719835200, 2147483648LL, 4102444800LL};
    std::vector<std::string> ours;
    for (long long t : times)
        ours.push_back(
            dateText(YDate::dateWithTimeIntervalSince1970(static_cast<double>(t))->httpDateString()));
    std::optional<std::vector<std::string>> lines = pythonHTTPDates(times, ours);
    if (!ytest::requirePeer(lines.has_value(), "python3"))
        return;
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
        YSmartPtr<YDate> back = YDate::dateWithHTTPString(dateStr(theirs.c_str()));
        ASSERT_TRUE(back) << theirs;
        EXPECT_EQ(back->timeIntervalSince1970(), static_cast<double>(times[i]));
        // The texts differ only in that padding.
        std::string unpadded = theirs;
        if (unpadded.size() > 5 && unpadded[5] == '0')
            unpadded.erase(5, 1);
        EXPECT_EQ(ours[i], unpadded);
    }
}

// --- Python's datetime as the peer for a table of instants

// Runs the peer script over the request lines (its standard input) and answers its output lines;
// nullopt when python3, zoneinfo or the Berlin zone cannot be used.
std::optional<std::vector<std::string>> runDatePeer(const std::string& script,
                                                    const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& r : requests)
        input += r + "\n";
    const ytest::ProcessResult run = ytest::runProcess({"/usr/bin/python3", script}, input);
    if (!run.ran || run.status != 0)
        return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(run.out.substr(start, end - start));
    return lines;
}

std::string dateHexOf(const std::string& dateText) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : dateText) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex.empty() ? "-" : hex;
}

std::string exactDouble(double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

std::vector<std::string> splitAt(const std::string& dateText, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = dateText.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(dateText.substr(start, end - start));
    parts.push_back(dateText.substr(start));
    return parts;
}

// The peer. First line: Python's own offsets of the 2001 and 1904 epochs from 1970, from its
// calendar. Then per request
//   T <t> <our seconds since 2001> <our seconds since 1904> <our HTTP text, hex>
// one line of fields separated by "|":
//   0 UTC split of trunc(t)   1 Berlin split of trunc(t)   2 UTC split of the double t itself
//   (datetime floors: it keeps the fraction as microseconds)   3 "exact" when our two epoch readings
//   name exactly the instant t (rational arithmetic), else "inexact"   4 formatdate(trunc(t),
//   usegmt=True), "ERR" when Python cannot   5 parsedate_to_datetime of our text as Unix seconds,
//   "NAIVE" for a reading without a zone, "ERR" when Python rejects it   6, 7 the Unix seconds of
//   the Berlin split read back with fold 0 and fold 1 (they differ only in a repeated hour)
// and per request
//   C <year> <month> <day> <hour> <minute> <second>
// the Unix seconds of that Berlin wall-clock time with fold 0 and fold 1, separated by "|".
// A split is "year month day hour minute second weekday" (Sunday 0). Years outside Python's 1-9999
// are split by moving the instant by whole 400-year cycles (146097 days, which also keeps the
// weekday) into its range and moving the year back.
const std::string kDatetimePeer = ytest::peerScript("datetime_peer.py");

struct Split {
    int32_t year, month, day, hour, minute, second, weekday;
    bool operator==(const Split&) const = default;
};

std::string dateDescribe(const Split& s) {
    char buffer[96];
    snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d weekday %d", s.year, s.month, s.day, s.hour,
             s.minute, s.second, s.weekday);
    return buffer;
}

void PrintTo(const Split& s, std::ostream* os) {
    *os << dateDescribe(s);
}

std::optional<Split> parseSplit(const std::string& dateText) {
    Split s;
    if (sscanf(dateText.c_str(), "%d %d %d %d %d %d %d", &s.year, &s.month, &s.day, &s.hour, &s.minute,
               &s.second, &s.weekday) != 7)
        return std::nullopt;
    return s;
}

Split ourSplit(YDate* date, bool utc) {
    Split s;
    date->components(utc, &s.day, &s.month, &s.year, &s.hour, &s.minute, &s.second, &s.weekday);
    return s;
}

// Python pads the day to two digits and the year to four; we write neither.
std::string withoutPadding(const std::string& httpText) {
    std::vector<std::string> words = splitAt(httpText, ' ');
    for (size_t i : {size_t{1}, size_t{3}}) {
        if (i < words.size()) {
            while (words[i].size() > 1 && words[i][0] == '0')
                words[i].erase(0, 1);
        }
    }
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i)
        joined += (i ? " " : "") + words[i];
    return joined;
}

// What an instant is for the HTTP form, by its year (the Part's parser takes years 0-2199; Python
// writes years 1-9999 and reads years below 100 as two-digit years).
enum class Http {
    Both,           // year 100-2199: Python and we read each other's text back to the instant
    TooLateForUs,   // year 2200-9999: Python reads ours, we reject both texts (year > 2199)
    TwoDigitYear,   // year 1-99: we read both back; Python reads our year as a two-digit one
    YearZero,       // year 0: we read ours back; Python cannot write it and reads it as 2000
    OutsidePython,  // year above 9999 or below 0: Python can neither write nor read it, nor can we
};

TEST_F(YDateTest, InstantsAgreeWithPythonDatetime) {
    struct Row {
        const char* name;
        double unixTime;
        Http http;
        // Our readings from the 2001 and 1904 epochs are exactly t (false: the double arithmetic
        // of t - 978307200 rounds, which it does for fractions that are not short binary ones).
        bool epochsExact;
    };
    const Row rows[] = {
        {"the reference date", 978307200, Http::Both, true},
        {"one second before the reference date", 978307199, Http::Both, true},
        {"the unix epoch", 0, Http::Both, true},
        {"the 1904 epoch", -2082844800, Http::Both, true},
        {"leap day 2000-02-29 (400-year rule)", 951782400, Http::Both, true},
        {"last second of 2000-02-29", 951868799, Http::Both, true},
        {"leap day 2024-02-29 noon", 1709208000, Http::Both, true},
        {"leap day 1904-02-29", -2077747200, Http::Both, true},
        {"2100-02-28 23:59:59 (2100 is no leap year)", 4107542399.0, Http::Both, true},
        {"2100-03-01 00:00:00 follows it", 4107542400.0, Http::Both, true},
        {"one second before 1970", -1, Http::Both, true},
        {"one and a half days before 1970 (fraction)", -86400.5, Http::Both, true},
        {"1900-01-01 (no leap year)", -2208988800.0, Http::Both, true},
        {"-2^31 seconds", -2147483648.0, Http::Both, true},
        {"one second before -2^31", -2147483649.0, Http::Both, true},
        {"Berlin local mean time (before 1893-04-01)", -2422058400.0, Http::Both, true},
        {"Berlin double summer time 1945 (UTC+3)", -775828800.0, Http::Both, true},
        {"2^31 seconds (past 32-bit time)", 2147483648.0, Http::Both, true},
        {"2262-04-11 23:47:16 (end of 64-bit nanoseconds)", 9223372036.0, Http::TooLateForUs, true},
        {"9999-12-31 23:59:59 UTC (year 10000 in Berlin)", 253402300799.0, Http::TooLateForUs, true},
        {"0001-01-01", -62135596800.0, Http::TwoDigitYear, true},
        {"0000-01-01 (year 0)", -62167219200.0, Http::YearZero, true},
        {"1e12 seconds (year 33658)", 1e12, Http::OutsidePython, true},
        {"-1e12 seconds (year -29719)", -1e12, Http::OutsidePython, true},
        {"fraction 0.999 (truncated toward zero)", 0.999, Http::Both, false},
        {"fraction 1.5", 1.5, Http::Both, true},
        {"fraction -0.25 (truncated toward zero, not floored)", -0.25, Http::Both, true},
        {"fraction -0.999", -0.999, Http::Both, false},
        {"fraction 784111777.9 (exact since 2001, rounded since 1904)", 784111777.9, Http::Both, false},
        {"Berlin spring forward: last second of CET (01:59:59)", 1711846799, Http::Both, true},
        {"Berlin spring forward: first second of CEST (03:00:00)", 1711846800, Http::Both, true},
        {"Berlin fall back: 02:30 CEST, first pass of the repeated hour", 1729989000, Http::Both, true},
        {"Berlin fall back: last second of CEST (02:59:59)", 1729990799, Http::Both, true},
        {"Berlin fall back: first second of CET (02:00:00 again)", 1729990800, Http::Both, true},
        {"Berlin fall back: 02:30 CET, second pass of the repeated hour", 1729992600, Http::Both, true},
    };

    std::vector<std::string> requests;
    for (const Row& row : rows) {
        YSmartPtr<YDate> date = YDate::dateWithTimeIntervalSince1970(row.unixTime);
        requests.push_back("T " + exactDouble(row.unixTime) + " " +
                           exactDouble(date->timeIntervalSinceReferenceDate()) + " " +
                           exactDouble(date->timeIntervalSince1904()) + " " +
                           dateHexOf(dateText(date->httpDateString())));
    }
    // Wall-clock times that are no instant or two in Berlin: the skipped hour of 2024-03-31 and the
    // repeated hour of 2024-10-27.
    requests.push_back("C 2024 3 31 2 30 0");
    requests.push_back("C 2024 10 27 2 30 0");
    std::optional<std::vector<std::string>> lines = runDatePeer(kDatetimePeer, requests);
    if (!ytest::requirePeer(lines.has_value(), "python3 with zoneinfo and the Europe/Berlin zone"))
        return;
    ASSERT_EQ(lines->size(), requests.size() + 1);

    // Python's calendar gives the same epoch offsets as our constants.
    double offset2001 = 0, offset1904 = 0;
    ASSERT_EQ(sscanf((*lines)[0].c_str(), "%lf %lf", &offset2001, &offset1904), 2) << (*lines)[0];
    EXPECT_EQ(offset2001, 978307200.0);
    EXPECT_EQ(offset1904, 2082844800.0);
    EXPECT_EQ(offset2001, static_cast<double>(kYReferenceDateOffset));
    EXPECT_EQ(offset1904, static_cast<double>(kY1904EpochOffset));

    const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const double t = row.unixTime;
        const double truncated = std::trunc(t);
        SCOPED_TRACE(std::string(row.name) + " (" + exactDouble(t) + ")");
        std::vector<std::string> fields = splitAt((*lines)[i + 1], '|');
        ASSERT_EQ(fields.size(), 8u) << (*lines)[i + 1];
        std::optional<Split> pythonUTC = parseSplit(fields[0]);
        std::optional<Split> pythonLocal = parseSplit(fields[1]);
        std::optional<Split> pythonOfDouble = parseSplit(fields[2]);
        ASSERT_TRUE(pythonUTC && pythonLocal && pythonOfDouble) << (*lines)[i + 1];
        YSmartPtr<YDate> date = YDate::dateWithTimeIntervalSince1970(t);

        // Calendar components: the Part truncates the seconds toward zero before splitting.
        Split utc = ourSplit(date, true);
        EXPECT_EQ(utc, *pythonUTC);
        EXPECT_EQ(ourSplit(date, false), *pythonLocal);
        if (std::floor(t) != truncated) {
            // Negative fractions: Python's datetime of t keeps the fraction, so its seconds are the
            // floor; ours are one second later, as the Part says.
            EXPECT_NE(utc, *pythonOfDouble);
        } else {
            EXPECT_EQ(utc, *pythonOfDouble);
        }
        int32_t referenceDay = 0;
        YDate::splitTime(true, &referenceDay, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         date->timeIntervalSinceReferenceDate());
        EXPECT_EQ(referenceDay, pythonUTC->day);

        // The description is the local split.
        char description[128];
        snprintf(description, sizeof description, "YDate: %s %d %s %04d %02d:%02d:%02d",
                 weekdays[pythonLocal->weekday], pythonLocal->day, months[pythonLocal->month - 1],
                 pythonLocal->year, pythonLocal->hour, pythonLocal->minute, pythonLocal->second);
        EXPECT_EQ(dateText(date->description()), description);

        // Components back to seconds: in UTC always the truncated instant; in Berlin one of
        // Python's two readings (the same one except in the repeated hour).
        EXPECT_EQ(referenceTimeFromComponents(utc.day, utc.month, utc.year, utc.hour, utc.minute, utc.second,
                                              true) + 978307200.0,
                  truncated);
        double fold0 = 0, fold1 = 0;
        ASSERT_EQ(sscanf(fields[6].c_str(), "%lf", &fold0), 1);
        ASSERT_EQ(sscanf(fields[7].c_str(), "%lf", &fold1), 1);
        const Split& local = *pythonLocal;
        double localBack = referenceTimeFromComponents(local.day, local.month, local.year, local.hour, local.minute,
                                                       local.second, false) + 978307200.0;
        if (fold0 == fold1) {
            EXPECT_EQ(fold0, truncated);
            EXPECT_EQ(localBack, truncated);
        } else {
            EXPECT_TRUE(localBack == fold0 || localBack == fold1) << exactDouble(localBack);
        }

        // The epochs: ours are t minus Python's offsets in double arithmetic, exactly t in rational
        // arithmetic when the row says so, and the factories read them back.
        EXPECT_EQ(date->timeIntervalSinceReferenceDate(), t - offset2001);
        EXPECT_EQ(date->timeIntervalSince1904(), t + offset1904);
        EXPECT_EQ(fields[3], row.epochsExact ? "exact" : "inexact");
        double fromReference =
            YDate::dateWithTimeIntervalSinceReferenceDate(date->timeIntervalSinceReferenceDate())->timeIntervalSince1970();
        double from1904 = YDate::dateWithTimeIntervalSince1904(date->timeIntervalSince1904())->timeIntervalSince1970();
        if (row.epochsExact) {
            EXPECT_EQ(fromReference, t);
            EXPECT_EQ(from1904, t);
        } else {
            EXPECT_NEAR(fromReference, t, 1e-6);
            EXPECT_NEAR(from1904, t, 1e-6);
        }

        // The HTTP form both ways.
        std::string ours = dateText(date->httpDateString());
        const std::string& theirs = fields[4];
        const std::string& theirReading = fields[5];
        YSmartPtr<YDate> oursBack = YDate::dateWithHTTPString(dateStr(ours.c_str()));
        YSmartPtr<YDate> theirsBack = YDate::dateWithHTTPString(dateStr(theirs.c_str()));
        std::string truncatedText = std::to_string(static_cast<long long>(truncated));
        switch (row.http) {
            case Http::Both:
            case Http::TwoDigitYear:
                EXPECT_EQ(ours, withoutPadding(theirs));
                ASSERT_TRUE(oursBack) << ours;
                EXPECT_EQ(oursBack->timeIntervalSince1970(), truncated);
                ASSERT_TRUE(theirsBack) << theirs;
                EXPECT_EQ(theirsBack->timeIntervalSince1970(), truncated);
                if (row.http == Http::Both)
                    EXPECT_EQ(theirReading, truncatedText);
                else
                    EXPECT_NE(theirReading, truncatedText) << "Python took " << ours << " for a four-digit year";
                break;
            case Http::TooLateForUs:
                EXPECT_EQ(ours, withoutPadding(theirs));
                EXPECT_EQ(theirReading, truncatedText);
                EXPECT_FALSE(oursBack) << ours;
                EXPECT_FALSE(theirsBack) << theirs;
                break;
            case Http::YearZero:
                EXPECT_EQ(theirs, "ERR");
                EXPECT_NE(theirReading, truncatedText);
                ASSERT_TRUE(oursBack) << ours;
                EXPECT_EQ(oursBack->timeIntervalSince1970(), truncated);
                break;
            case Http::OutsidePython:
                EXPECT_EQ(theirs, "ERR");
                EXPECT_EQ(theirReading, "ERR") << ours;
                EXPECT_FALSE(oursBack) << ours;
                break;
        }
    }

    // Berlin wall-clock times that are no instant or two: Python gives the two readings (fold 0
    // takes the offset before the change); the Part only says timelocal, so either is ours to give.
    for (size_t i = 0; i < 2; ++i) {
        const std::string& line = (*lines)[std::size(rows) + 1 + i];
        SCOPED_TRACE(requests[std::size(rows) + i]);
        double fold0 = 0, fold1 = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%lf|%lf", &fold0, &fold1), 2) << line;
        EXPECT_NE(fold0, fold1);
        int32_t month = i == 0 ? 3 : 10;
        int32_t day = i == 0 ? 31 : 27;
        double ours = referenceTimeFromComponents(day, month, 2024, 2, 30, 0, false) + 978307200.0;
        EXPECT_TRUE(ours == fold0 || ours == fold1) << exactDouble(ours);
    }
}

TEST_F(YDateTest, InstantsOurCodeCannotSplit) {
    // Beyond what a calendar record holds (a year past the int range: 1e17 seconds is year
    // 3.2e9), beyond +-2^62 seconds, and NaN: the Part leaves such times open; our split answers
    // zeros (month and day 0, year 0, Sunday) and the texts show "???" for the month. Python's
    // datetime cannot represent any of them either, so none goes to the peer.
    const double times[] = {1e17, -1e17, 1e21, -1e21, YDate::distantFuture()->timeIntervalSince1970(), NAN, INFINITY};
    for (double t : times) {
        SCOPED_TRACE(exactDouble(t));
        YSmartPtr<YDate> date = YDate::dateWithTimeIntervalSince1970(t);
        for (bool utc : {true, false})
            EXPECT_EQ(ourSplit(date, utc), (Split{0, 0, 0, 0, 0, 0, 0}));
        std::string http = dateText(date->httpDateString());
        EXPECT_EQ(http, "Sun, 0 ??? 0 00:00:00 GMT");
        EXPECT_FALSE(YDate::dateWithHTTPString(dateStr(http.c_str())));
        EXPECT_EQ(dateText(date->description()), "YDate: Sun 0 ??? 0000 00:00:00");
    }
    // The last year the int32 year output holds still splits; the first instant of the next year
    // (2^31, which a calendar record would still hold as tm_year 2147481748) splits into zeros
    // instead of overflowing the year.
    Split last = ourSplit(YDate::dateWithTimeIntervalSince1970(67767976233532792.0), true);
    EXPECT_EQ(last, (Split{2147483647, 12, 31, 23, 59, 52, last.weekday}));
    for (bool utc : {true, false})
        EXPECT_EQ(ourSplit(YDate::dateWithTimeIntervalSince1970(67767976233532800.0), utc),
                  (Split{0, 0, 0, 0, 0, 0, 0}));
}

// Malformed and unusual HTTP dates: our answer by the Part's parsing rules, beside what Python's
// email.utils.parsedate_to_datetime makes of them (one python3 for the table): "ERR" when it
// rejects the text, "NAIVE" when it reads a time without a zone, else the Unix seconds it reads.
TEST_F(YDateTest, MalformedHTTPDatesBesidePython) {
    struct Row {
        const char* name;
        const char* input;
        double ours;         // NAN: null
        const char* python;  // Python's answer
    };
    const double kCanonical = 784111777;
    const Row rows[] = {
        {"canonical", "Sun, 6 Nov 1994 08:49:37 GMT", kCanonical, "784111777"},
        {"weekday of another day (not checked)", "Mon, 6 Nov 1994 08:49:37 GMT", kCanonical, "784111777"},
        {"no weekday name (not checked)", "Xyz, 6 Nov 1994 08:49:37 GMT", kCanonical, "784111777"},
        {"long weekday name (not checked)", "Sunday, 6 Nov 1994 08:49:37 GMT", kCanonical, "784111777"},
        {"empty weekday before the comma", ", 6 Nov 1994 08:49:37 GMT", kCanonical, "784111777"},
        {"no weekday and no comma", "6 Nov 1994 08:49:37 GMT", NAN, "784111777"},
        {"missing comma", "Sun 6 Nov 1994 08:49:37 GMT", NAN, "784111777"},
        {"missing day", "Sun, Nov 1994 08:49:37 GMT", NAN, "ERR"},
        {"missing month", "Sun, 6 1994 08:49:37 GMT", NAN, "ERR"},
        {"missing year", "Sun, 6 Nov 08:49:37 GMT", NAN, "ERR"},
        {"missing time", "Sun, 6 Nov 1994 GMT", NAN, "ERR"},
        {"missing seconds", "Sun, 6 Nov 1994 08:49 GMT", NAN, "784111740"},
        {"GMT missing", "Sun, 6 Nov 1994 08:49:37", NAN, "NAIVE"},
        {"zone UTC", "Sun, 6 Nov 1994 08:49:37 UTC", NAN, "784111777"},
        {"numeric zone", "Sun, 6 Nov 1994 08:49:37 +0000", NAN, "784111777"},
        {"zone in lower case", "Sun, 6 Nov 1994 08:49:37 gmt", NAN, "784111777"},
        {"bad month name", "Sun, 6 Nox 1994 08:49:37 GMT", NAN, "ERR"},
        {"month in capitals", "Sun, 6 NOV 1994 08:49:37 GMT", NAN, "784111777"},
        {"full month name", "Sun, 6 November 1994 08:49:37 GMT", NAN, "784111777"},
        {"hour 24", "Sun, 6 Nov 1994 24:00:00 GMT", NAN, "ERR"},
        {"hour -1", "Sun, 6 Nov 1994 -1:49:37 GMT", NAN, "ERR"},
        {"minute 60", "Sun, 6 Nov 1994 08:60:37 GMT", NAN, "ERR"},
        {"minute -1", "Sun, 6 Nov 1994 08:-1:37 GMT", NAN, "ERR"},
        {"second 60 (no leap second)", "Sun, 6 Nov 1994 08:49:60 GMT", NAN, "ERR"},
        {"second 61", "Sun, 6 Nov 1994 08:49:61 GMT", NAN, "ERR"},
        {"fractional second", "Sun, 6 Nov 1994 08:49:37.5 GMT", NAN, "ERR"},
        {"day 0", "Sun, 0 Nov 1994 08:49:37 GMT", NAN, "ERR"},
        {"day 32", "Sun, 32 Nov 1994 08:49:37 GMT", NAN, "ERR"},
        // The Part checks days 1-31 only, not against the month: mktime carries the rest over.
        {"31 February (carried to 3 March)", "Sat, 31 Feb 2001 00:00:00 GMT", 983577600, "ERR"},
        // Numbers whose 64-bit wrap-around lands inside the range are still out of range.
        {"day 2^64 + 6", "Sun, 18446744073709551622 Nov 1994 08:49:37 GMT", NAN, "ERR"},
        {"hour 2^64 + 8", "Sun, 6 Nov 1994 18446744073709551624:49:37 GMT", NAN, "ERR"},
        {"second 2^64 + 37", "Sun, 6 Nov 1994 08:49:18446744073709551653 GMT", NAN, "ERR"},
        {"year 2^64 + 1994", "Sun, 6 Nov 18446744073709553610 08:49:37 GMT", NAN, "ERR"},
        {"day -(2^64 - 6)", "Sun, -18446744073709551610 Nov 1994 08:49:37 GMT", NAN, "ERR"},
        {"leading zeros do not count", "Sun, 0000000000000000000000006 Nov 1994 08:49:37 GMT", kCanonical,
         "784111777"},
        {"trailing word", "Sun, 6 Nov 1994 08:49:37 GMT x", NAN, "784111777"},
        {"letters glued to the zone", "Sun, 6 Nov 1994 08:49:37 GMTx", NAN, "NAIVE"},
        {"letters glued to the time", "Sun, 6 Nov 1994 08:49:37x GMT", NAN, "ERR"},
        {"four-part time", "Sun, 6 Nov 1994 08:49:37:00 GMT", NAN, "ERR"},
        // The Part's splitting is the framework's (componentsSeparatedByString): a separator at the
        // very end adds no empty last part.
        {"colon after the seconds", "Sun, 6 Nov 1994 08:49:37: GMT", kCanonical, "ERR"},
        {"comma after the zone", "Sun, 6 Nov 1994 08:49:37 GMT,", kCanonical, "NAIVE"},
        {"white space around the date", "Sun,\t 6 Nov 1994 08:49:37 GMT \r\n", kCanonical, "784111777"},
        {"tab between fields", "Sun, 6\tNov 1994 08:49:37 GMT", NAN, "784111777"},
        {"double space between fields", "Sun, 6  Nov 1994 08:49:37 GMT", NAN, "784111777"},
        {"empty string", "", NAN, "ERR"},
        {"only spaces", "   ", NAN, "ERR"},
        {"only a comma", ",", NAN, "ERR"},
        {"comma and space", ", ", NAN, "ERR"},
        // Years are taken as written (0-2199); Python reads years below 100 as two-digit years.
        {"two-digit year 94 (the year 94)", "Sun, 6 Nov 94 08:49:37 GMT", -59174032223.0, "784111777"},
        {"two-digit year 70 (the year 70)", "Thu, 1 Jan 70 00:00:00 GMT", -59958144000.0, "0"},
        {"year 0", "Sat, 1 Jan 0 00:00:00 GMT", -62167219200.0, "946684800"},
        {"three-digit year", "Sun, 6 Nov 999 08:49:37 GMT", -30615030623.0, "-30615030623"},
        {"year 2199, the last one taken", "Sun, 31 Dec 2199 23:59:59 GMT", 7258118399.0, "7258118399"},
        {"year 2200", "Sun, 6 Nov 2200 08:49:37 GMT", NAN, "7284847777"},
        {"year -1", "Sun, 6 Nov -1 08:49:37 GMT", NAN, "ERR"},
        {"signed day", "Sun, +6 Nov 1994 08:49:37 GMT", kCanonical, "784111777"},
        {"one-digit hour", "Sun, 6 Nov 1994 8:49:37 GMT", kCanonical, "784111777"},
        {"the second before 1970 (mktime's -1)", "Wed, 31 Dec 1969 23:59:59 GMT", -1, "-1"},
        {"asctime form", "Sun Nov  6 08:49:37 1994", NAN, "NAIVE"},
        {"RFC 850 form", "Sunday, 06-Nov-94 08:49:37 GMT", NAN, "784111777"},
    };
    std::vector<std::string> requests;
    for (const Row& row : rows)
        requests.push_back("P " + dateHexOf(row.input));
    std::optional<std::vector<std::string>> lines = runDatePeer(kDatetimePeer, requests);
    if (!ytest::requirePeer(lines.has_value(), "python3 with zoneinfo and the Europe/Berlin zone"))
        return;
    ASSERT_EQ(lines->size(), requests.size() + 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.name) + ": \"" + row.input + "\"");
        YSmartPtr<YDate> date = YDate::dateWithHTTPString(dateStr(row.input));
        if (std::isnan(row.ours)) {
            EXPECT_FALSE(date) << exactDouble(date->timeIntervalSince1970());
        } else {
            ASSERT_TRUE(date);
            EXPECT_EQ(date->timeIntervalSince1970(), row.ours);
        }
        // Every row where Python answers ERR and ours is not NAN is one where the Part takes what
        // Python rejects (days 29-31 of a shorter month; a separator at the very end).
        EXPECT_EQ((*lines)[i + 1], row.python);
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
                YSmartPtr<YDate> date = YDate::dateWithHTTPString(dateStr("Sun, 6 Nov 1994 08:49:37 GMT"));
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
