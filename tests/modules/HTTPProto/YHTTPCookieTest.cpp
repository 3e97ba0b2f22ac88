/*
 * Exercises the cookie class from field text to stored attributes, expiry, domain matching and
 * output strings. The table tests parse a field with a default host and path, then compare the
 * getters with one expected row. The expiry test measures from the cookie's own creation time, so
 * it needs no fixed clock except for a date long past. The formatting test feeds the written
 * string back into the parser. The last test sends several fields to a Python script and compares
 * its tab-separated answers with the client's reading.
 */
#include "modules/HTTPProto/YHTTPCookie.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace yhttptest;

// The text passes through c_str(), so a zero byte inside it would cut the string short. The result
// owns the string; a raw pointer taken from a temporary result is good only until the end of the
// full expression.
YSmartPtr<YString> str(const std::string& text) {
    return YString::stringWithUTF8String(text.c_str());
}

// A null string becomes "(null)", so a row can expect a missing domain or path with plain text and
// the comparison needs no null branch.
std::string text(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

// Copies the cookie's pairs into a sorted std::map, so that comparisons do not depend on the
// dictionary's own order.
std::map<std::string, std::string> pairsOf(YHTTPCookie* cookie) {
    std::map<std::string, std::string> out;
    YDictionaryIterator it(cookie->values(), kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    // nextKey hands back the key and fills value in the same call; a null key ends the loop. The
    // key must therefore be fetched before value is read in the body.
    while (YSmartPtr<YObject> key = it.nextKey(value))
        out[text(yQuery<YString>(key.get()))] = text(yQuery<YString>(value.get()));
    return out;
}

// Runs whole fields through cookieWithString and checks what was stored. A field either gives a
// cookie whose attributes are then compared, or gives null, in which case the rest of the row is
// not looked at.
TEST(YHTTPCookieTest, ParseTable) {
    // One field with the defaults passed beside it and the expected result. Fields from pairs
    // onward count only when parses is true.
    struct Row {
        const char* name;
        const char* field;
        const char* host;  // default domain, may be null
        const char* path;  // default path, may be null
        bool parses;
        // Expected names and values after decoding. Splitting at a comma does not trim the next
        // name: "a=1, b=2" gives "a" and " b", the second with its leading space.
        std::map<std::string, std::string> pairs;
        // Domain as stored. A default host gets a leading dot unless it has one, so "h" becomes
        // ".h", while a Domain attribute is kept as written, as in "EXAMPLE.com".
        const char* domain;
        const char* cookiePath;
        // Expected stored Max-Age in seconds, where -1 stands for none given. A negative number in
        // the field is stored as 0, so "max-age=-5" cannot be confused with that marker.
        int32_t maxAge;
        bool secure;
        bool httpOnly;
        // True when the domain came from the default host and not from a Domain attribute. With
        // neither a host nor a Domain it is false, as the "no defaults" row shows.
        bool hostOnly;
        bool hasExpiry;
    } rows[] = {
        {"pair with path and domain",
         "sessionid=abc; path=/; domain=d",
         "d",
         "/x",
         true,
         {{"sessionid", "abc"}},
         "d",
         "/",
         -1,
         false,
         false,
         false,
         false},
        {"two pairs split at comma",
         "a=1, b=2",
         "h",
         "/",
         true,
         {{"a", "1"}, {" b", "2"}},
         ".h",
         "/",
         -1,
         false,
         false,
         true,
         false},
        {"defaults: host gets a dot",
         "a=1",
         "h",
         "/x",
         true,
         {{"a", "1"}},
         ".h",
         "/x",
         -1,
         false,
         false,
         true,
         false},
        {"defaults: dotted host stays",
         "a=1",
         ".h",
         "/x",
         true,
         {{"a", "1"}},
         ".h",
         "/x",
         -1,
         false,
         false,
         true,
         false},
        {"no defaults",
         "a=1",
         nullptr,
         nullptr,
         true,
         {{"a", "1"}},
         "(null)",
         "(null)",
         -1,
         false,
         false,
         false,
         false},
        {"no equals", "abc", "h", "/", false, {}, "", "", 0, false, false, false, false},
        {"empty value", "abc=", "h", "/", false, {}, "", "", 0, false, false, false, false},
        {"empty name", "=abc", "h", "/", false, {}, "", "", 0, false, false, false, false},
        {"one bad element fails all", "a=1,b", "h", "/", false, {}, "", "", 0, false, false, false, false},
        {"flags exact",
         "a=1;secure;httponly",
         "h",
         "/",
         true,
         {{"a", "1"}},
         ".h",
         "/",
         -1,
         true,
         true,
         true,
         false},
        // Attribute names match without case and white space, or Secure could not be enforced.
        {"flags as servers write them",
         "a=1; Secure; HttpOnly",
         "h",
         "/",
         true,
         {{"a", "1"}},
         ".h",
         "/",
         -1,
         true,
         true,
         true,
         false},
        {"attribute names without case",
         "a=1; PATH=/p; Max-Age=30; DOMAIN=h",
         "h",
         "/",
         true,
         {{"a", "1"}},
         "h",
         "/p",
         30,
         false,
         false,
         false,
         false},
        {"max-age 0 stored",
         "a=1; max-age=0",
         "h",
         "/",
         true,
         {{"a", "1"}},
         ".h",
         "/",
         0,
         false,
         false,
         true,
         false},
        {"negative max-age stored as zero: expired at once",
         "a=1; max-age=-5",
         "h",
         "/",
         true,
         {{"a", "1"}},
         ".h",
         "/",
         0,
         false,
         false,
         true,
         false},
        {"max-age not a number ignored",
         "a=1; max-age=soon",
         "h",
         "/",
         true,
         {{"a", "1"}},
         ".h",
         "/",
         -1,
         false,
         false,
         true,
         false},
        {"unknown and unreadable attributes skipped",
         "a=1; Version=1; junk; path=/q",
         "h",
         "/",
         true,
         {{"a", "1"}},
         ".h",
         "/q",
         -1,
         false,
         false,
         true,
         false},
        {"percent escapes and plus decoded",
         "na%20me=x+y%C3%A9",
         "h",
         "/",
         true,
         {{"na me", "x y\xC3\xA9"}},
         ".h",
         "/",
         -1,
         false,
         false,
         true,
         false},
        {"undecodable escapes kept as sent",
         "a=50%; b%zz=1",
         "h",
         "/",
         true,
         {{"a", "50%"}},
         ".h",
         "/",
         -1,
         false,
         false,
         true,
         false},
        // An Expires date holds a comma; the field is one cookie and what follows the date still counts.
        {"comma in Expires",
         "id=1; Expires=Wed, 09-Jun-2100 10:18:14 GMT; Path=/app",
         "h",
         "/",
         true,
         {{"id", "1"}},
         ".h",
         "/app",
         -1,
         false,
         false,
         true,
         true},
        {"Expires with spaces is no expiry",
         "id=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Path=/app",
         "h",
         "/",
         true,
         {{"id", "1"}},
         ".h",
         "/app",
         -1,
         false,
         false,
         true,
         false},
        // The Domain must cover the host that sent the field.
        {"domain of the host",
         "a=1; Domain=example.com",
         "example.com",
         "/",
         true,
         {{"a", "1"}},
         "example.com",
         "/",
         -1,
         false,
         false,
         false,
         false},
        {"parent domain with dot",
         "a=1; Domain=.example.com",
         "www.example.com",
         "/",
         true,
         {{"a", "1"}},
         ".example.com",
         "/",
         -1,
         false,
         false,
         false,
         false},
        {"domain without case",
         "a=1; Domain=EXAMPLE.com",
         "www.Example.COM",
         "/",
         true,
         {{"a", "1"}},
         "EXAMPLE.com",
         "/",
         -1,
         false,
         false,
         false,
         false},
        {"foreign domain ignored",
         "a=1; Domain=evil.com",
         "example.com",
         "/",
         false,
         {},
         "",
         "",
         0,
         false,
         false,
         false,
         false},
        {"suffix that is no parent ignored",
         "a=1; Domain=ample.com",
         "example.com",
         "/",
         false,
         {},
         "",
         "",
         0,
         false,
         false,
         false,
         false},
        {"subdomain of the host ignored",
         "a=1; Domain=www.example.com",
         "example.com",
         "/",
         false,
         {},
         "",
         "",
         0,
         false,
         false,
         false,
         false},
        {"numeric host takes only itself",
         "a=1; Domain=0.0.1",
         "127.0.0.1",
         "/",
         false,
         {},
         "",
         "",
         0,
         false,
         false,
         false,
         false},
        {"empty domain is none",
         "a=1; Domain=",
         "h",
         "/",
         true,
         {{"a", "1"}},
         ".h",
         "/",
         -1,
         false,
         false,
         true,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The temporaries made by str() inside the conditionals live until the whole initializer
        // has been evaluated, so the raw pointers from get() stay valid during the call. Storing
        // such a pointer in a variable first would leave it dangling.
        YSmartPtr<YHTTPCookie> cookie =
            YHTTPCookie::cookieWithString(str(row.field), row.host ? str(row.host).get() : nullptr,
                                          row.path ? str(row.path).get() : nullptr);
        // An ASSERT leaves the test function, so a wrong outcome here also stops the remaining
        // rows. It has to come before the getters, which would otherwise be called on a null
        // cookie.
        ASSERT_EQ(cookie != nullptr, row.parses);
        if (!cookie)
            continue;
        // Comparing the whole map also catches an attribute wrongly stored as a pair: for "a=1;
        // Version=1; junk; path=/q" only "a" may appear.
        EXPECT_EQ(pairsOf(cookie), row.pairs);
        EXPECT_EQ(text(cookie->domain()), row.domain);
        EXPECT_EQ(text(cookie->path()), row.cookiePath);
        EXPECT_EQ(cookie->maxAge(), row.maxAge);
        EXPECT_EQ(cookie->isSecure(), row.secure);
        EXPECT_EQ(cookie->isHTTPOnly(), row.httpOnly);
        // The flag matters because the stored ".h" looks the same as a domain that covers
        // subdomains; only host-only tells domainMatches to refuse them.
        EXPECT_EQ(cookie->isHostOnly(), row.hostOnly);
        // Only the presence of a date is checked here; ExpiresTable compares the instant itself.
        EXPECT_EQ(cookie->expires() != nullptr, row.hasExpiry);
    }
}

// Checks which date spellings dateFromExpires accepts. The accepted form has a weekday, dashes
// between day, month and a four-digit year, and a zone; case of the month and extra spaces around
// the date do not matter.
TEST(YHTTPCookieTest, ExpiresTable) {
    // The arguments run day, month, year, hour, minute, second, with months counted from 1, so 6,
    // 11, 2044 is 6 November. All valid rows name this same instant, which is why one constant
    // serves them.
    const double t2044 = referenceTimeFromComponents(6, 11, 2044, 8, 49, 37, true);
    struct Row {
        const char* name;
        const char* input;
        bool valid;
    } rows[] = {
        {"formatter form", "Sun, 06-Nov-2044 08:49:37 GMT", true},
        {"month in any case", "Sun, 06-NOV-2044 08:49:37 GMT", true},
        {"spaces around the date", "Sun,   06-nov-2044 08:49:37 UTC  ", true},
        {"day month year with spaces", "Sun, 06 Nov 2044 08:49:37 GMT", false},
        {"two-digit year", "Sun, 06-Nov-44 08:49:37 GMT", false},
        {"no weekday", "06-Nov-2044 08:49:37 GMT", false},
        {"no zone", "Sun, 06-Nov-2044 08:49:37", false},
        {"bad month", "Sun, 06-Nol-2044 08:49:37 GMT", false},
        {"hour 24", "Sun, 06-Nov-2044 24:49:37 GMT", false},
        {"year past 2100", "Sun, 06-Nov-2101 08:49:37 GMT", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YDate> date = YHTTPCookie::dateFromExpires(str(row.input));
        // A refused date is reported as null, so the value can be compared only after this check.
        ASSERT_EQ(date != nullptr, row.valid);
        if (date) {
            EXPECT_DOUBLE_EQ(date->timeIntervalSinceReferenceDate(), t2044);
        }
    }
}

// Covers the order in which expiry is decided: Max-Age first if one was given, then Expires, and
// with neither the cookie does not expire.
TEST(YHTTPCookieTest, ExpiryByMaxAgeAndDate) {
    YSmartPtr<YHTTPCookie> session = YHTTPCookie::cookieWithString(str("a=1"), str("h"), str("/"));
    ASSERT_TRUE(session);
    // 1e9 seconds is more than 31 years, far enough ahead to show that a cookie without Max-Age
    // and Expires has no hidden limit.
    EXPECT_FALSE(session->isExpiredAt(session->creationTime() + 1e9));

    YSmartPtr<YHTTPCookie> maxAge = YHTTPCookie::cookieWithString(str("a=1; Max-Age=60"), str("h"), str("/"));
    ASSERT_TRUE(maxAge);
    // The two checks pin the boundary: with Max-Age=60 the cookie is still good at 59 seconds and
    // expired at exactly 60, so the comparison includes the end point.
    EXPECT_FALSE(maxAge->isExpiredAt(maxAge->creationTime() + 59));
    EXPECT_TRUE(maxAge->isExpiredAt(maxAge->creationTime() + 60));

    // A Max-Age of zero or less expires the cookie when it is made; -1 is stored only when the
    // field gave no Max-Age that reads.
    struct MaxAgeRow {
        const char* name;
        const char* field;
        // The stored value after clamping, so "-2147483648" and "-1" both give 0. When the
        // attribute occurs twice the last one counts: -1 followed by 60 leaves 60.
        int32_t maxAge;
        bool expiredAtOnce;
    } maxAgeRows[] = {
        {"zero", "a=1; Max-Age=0", 0, true},
        {"minus one, the value that also means not given", "a=1; Max-Age=-1", 0, true},
        {"negative", "a=1; Max-Age=-5", 0, true},
        {"most negative", "a=1; Max-Age=-2147483648", 0, true},
        {"minus one with white space", "a=1;  max-age = -1 ", 0, true},
        {"minus one wins over a later Expires", "a=1; Max-Age=-1; Expires=Wed, 09-Jun-2100 10:18:14 GMT", 0,
         true},
        {"a later positive Max-Age replaces it", "a=1; Max-Age=-1; Max-Age=60", 60, false},
        {"no Max-Age", "a=1", -1, false},
        {"a Max-Age that does not read", "a=1; Max-Age=soon", -1, false},
    };
    for (const MaxAgeRow& row : maxAgeRows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPCookie> cookie = YHTTPCookie::cookieWithString(str(row.field), str("h"), str("/"));
        ASSERT_TRUE(cookie);
        EXPECT_EQ(cookie->maxAge(), row.maxAge);
        // Asking at the creation time itself, not a moment later, shows that a Max-Age of 0 leaves
        // no interval in which the cookie could be sent.
        EXPECT_EQ(cookie->isExpiredAt(cookie->creationTime()), row.expiredAtOnce);
    }

    // Max-Age wins over Expires.
    YSmartPtr<YHTTPCookie> both = YHTTPCookie::cookieWithString(
        str("a=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=60"), str("h"), str("/"));
    ASSERT_TRUE(both);
    // The Expires date of 1970 would make this cookie expired on its own; one second after
    // creation lies well within the 60 seconds, so Max-Age must have decided.
    EXPECT_FALSE(both->isExpiredAt(both->creationTime() + 1));

    YSmartPtr<YHTTPCookie> past =
        YHTTPCookie::cookieWithString(str("a=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT"), str("h"), str("/"));
    ASSERT_TRUE(past);
    // Without a Max-Age the date decides. The real clock can be used here because any current time
    // lies after 1970.
    EXPECT_TRUE(past->isExpiredAt(referenceTimeNow()));
}

// Checks the matching rule apart from parsing. A leading dot in the domain is ignored, letter case
// does not count, and a longer host matches only where the domain starts at a label boundary.
TEST(YHTTPCookieTest, DomainMatchTable) {
    struct Row {
        const char* host;
        const char* domain;
        bool hostOnly;
        bool matches;
    } rows[] = {
        {"example.com", "example.com", false, true},
        {"example.com", ".example.com", false, true},
        {"www.example.com", ".example.com", false, true},
        {"www.example.com", "example.com", false, true},
        {"www.example.com", ".example.com", true, false},
        {"example.com", ".example.com", true, true},
        {"badexample.com", "example.com", false, false},
        {"example.com", "www.example.com", false, false},
        {"EXAMPLE.com", ".example.COM", true, true},
        {"1.2.3.4", "2.3.4", false, false},
        {"1.2.3.4", "1.2.3.4", false, true},
        {"", "example.com", false, false},
        {"example.com", "", false, false},
        {"example.com", ".", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " / " + row.domain + (row.hostOnly ? " host-only" : ""));
        EXPECT_EQ(YHTTPCookie::domainMatches(str(row.host), str(row.domain), row.hostOnly), row.matches);
    }
    // A null on either side gives false, so a missing host or domain matches nothing.
    EXPECT_FALSE(YHTTPCookie::domainMatches(nullptr, str("example.com"), false));
    EXPECT_FALSE(YHTTPCookie::domainMatches(str("example.com"), nullptr, false));
}

// Checks the text a cookie produces: the pairs alone for a request, and the full field with
// attributes, which is then parsed again.
TEST(YHTTPCookieTest, CookieHeaderAndSetCookieString) {
    YSmartPtr<YHTTPCookie> cookie = YHTTPCookie::cookie();
    cookie->setValueForName(str("1"), str("a"));
    cookie->setValueForName(str("x y"), str("b"));
    std::string header = text(cookie->cookieHeaderValue());
    // Either order is accepted because the pairs come out of a dictionary with no promised order.
    // The space in "x y" is written as a plus, which the parser turns back into a space.
    EXPECT_TRUE(header == "a=1,b=x+y" || header == "b=x+y,a=1") << header;

    YSmartPtr<YHTTPCookie> one = YHTTPCookie::cookie();
    one->setValueForName(str("v/1"), str("id"));
    one->setDomain(str(".h"));
    one->setPath(str("/p"));
    // Max-Age is set but does not appear in the string expected below; it shows only in the
    // description. A cookie read back from that string therefore does not carry it.
    one->setMaxAge(0);
    one->setExpires(YDate::dateWithComponents(6, 11, 2044, 8, 49, 37, true));
    one->setSecure(true);
    one->setHTTPOnly(true);
    // With a single pair the output order is fixed, so the full text can be compared. The slash in
    // the value is escaped, "v/1" to "v%2F1", while the one in the path is written as it is.
    EXPECT_EQ(
        text(one->setCookieString()),
        "id=v%2F1; Domain=\".h\"; Expires=Sun, 06-Nov-2044 08:49:37 GMT; Path=/p; Version=\"1\"; Secure; "
        "HttpOnly");
    std::string description = text(one->description());
    // Only fragments are searched for, so the rest of the description may change without breaking
    // the test.
    EXPECT_NE(description.find(" maxage: 0"), std::string::npos) << description;
    EXPECT_NE(description.find(" secure "), std::string::npos) << description;

    // What the formatter writes, the parser reads back (the quoted Domain stays quoted, so it is
    // read without a sending host to check it against).
    YSmartPtr<YHTTPCookie> back = YHTTPCookie::cookieWithString(one->setCookieString(), nullptr, str("/"));
    ASSERT_TRUE(back);
    EXPECT_EQ(pairsOf(back), (std::map<std::string, std::string>{{"id", "v/1"}}));
    // The default path passed to the parser is "/", so "/p" can only have come from the field.
    EXPECT_EQ(text(back->path()), "/p");
    EXPECT_EQ(text(back->domain()), "\".h\"");
    ASSERT_TRUE(back->expires());
    // The date survives formatting and parsing unchanged; it falls on a whole second, which is all
    // the written form can carry.
    EXPECT_TRUE(back->expires()->isEqualToDate(one->expires()));
    EXPECT_TRUE(back->isSecure());
}

// Python's http.cookies reads the same single-pair fields to the same name, value, path, domain,
// Max-Age and flags.
TEST(YHTTPCookieTest, AgreesWithPythonHttpCookies) {
    // Each field holds one pair, and the only comma sits in an Expires date, so splitting at
    // commas does not come into play. Every field names a Path, so the default path is not
    // compared either.
    const std::vector<std::string> fields = {
        "sessionid=abc123; Path=/; HttpOnly",
        "id=7; Domain=.example.com; Path=/app; Secure",
        "theme=dark; Max-Age=3600; Path=/",
        "lang=en; expires=Wed, 09-Jun-2100 10:18:14 GMT; path=/docs; secure; httponly",
        "token=a%20b; Path=/",
        "x=1; SameSite=Lax; Path=/s",
    };
    // The script gets one field per line and must answer with one line per field in the same
    // order, since results are matched by index.
    std::string input;
    for (const std::string& field : fields)
        input += field + "\n";
    ProcessResult result = runPython(ytest::peerScript("http_cookie_reference.py"),
                                     input);
    ASSERT_TRUE(result.ran && result.status == 0) << result.err;
    std::vector<std::string> lines = splitLines(result.out);
    // Guards the lines[i] access below; the script's output is shown on failure to tell which
    // answers came back.
    ASSERT_EQ(lines.size(), fields.size()) << result.out;
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i]);
        // The sending host must lie under ".example.com", or the field with that Domain would be
        // refused and give no cookie.
        YSmartPtr<YHTTPCookie> cookie =
            YHTTPCookie::cookieWithString(str(fields[i]), str("www.example.com"), str("/"));
        ASSERT_TRUE(cookie);
        std::map<std::string, std::string> pairs = pairsOf(cookie);
        // Must hold before pairs.begin() is dereferenced below.
        ASSERT_EQ(pairs.size(), 1u);
        std::vector<std::string> columns;
        size_t start = 0;
        // Splits at tabs and keeps empty columns, because the position gives the meaning: name,
        // value, path, domain, Max-Age, secure, HttpOnly. "a\t\tb" gives three columns, the middle
        // one empty. The last column has no tab after it, so it is added before the loop ends.
        while (true) {
            size_t tab = lines[i].find('\t', start);
            columns.push_back(
                lines[i].substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // The columns are read by fixed index up to 6, so a short line has to stop the test here.
        ASSERT_EQ(columns.size(), 7u);
        EXPECT_EQ(pairs.begin()->first, columns[0]);
        // http.cookies keeps escapes as sent; the client decodes them.
        EXPECT_EQ(pairs.begin()->second,
                  text(str(columns[1])->stringByRemovingPercentEscapes(YStringEncodingUTF8)));
        EXPECT_EQ(text(cookie->path()), columns[2]);
        // An empty column means the field had no Domain. The client then stores the default host
        // with a dot, which the script cannot know, so the host-only flag is checked in place of
        // the text.
        if (!columns[3].empty()) {
            EXPECT_EQ(text(cookie->domain()), columns[3]);
        } else {
            EXPECT_TRUE(cookie->isHostOnly());
        }
        // For a field without Max-Age the client's value is -1, so the script has to print "-1" in
        // this column and not leave it empty.
        EXPECT_EQ(std::to_string(cookie->maxAge()), columns[4]);
        // The right side is a std::string, so this compares text and not pointers.
        EXPECT_EQ(cookie->isSecure() ? "1" : "0", columns[5]);
        EXPECT_EQ(cookie->isHTTPOnly() ? "1" : "0", columns[6]);
    }
}

}  // namespace
