/*
 * Checks the cookie store from both ends: cookies enter through setCookie or, as the field values
 * of a response, through setCookiesFromFieldValues, and leave through cookieForDomain,
 * cookiesForRequest or the finished header value. The helpers store and sentPairs turn URLs into
 * the host, path and secure flag the manager wants, so several tests read as a response followed
 * by requests. cookieForDomain reads the store itself, while the request calls also apply Secure
 * and expiry at a given time. One test compares the results with Python's cookie jar, and another
 * runs four threads on one manager.
 */
#include "modules/HTTPProto/YHTTPCookieManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YURL.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace yhttptest;

YSmartPtr<YString> str(const std::string& text) {
    return YString::stringWithUTF8String(text.c_str());
}

// Null becomes "(null)", which keeps a missing string distinct from an empty one in the
// comparisons below.
std::string text(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

YSmartPtr<YHTTPCookieManager> newManager() {
    return YSmartPtr<YHTTPCookieManager>(new YHTTPCookieManager());
}

// A cookie built by hand, as a caller that sets domain and path itself makes one.
YSmartPtr<YHTTPCookie> cookie(const char* name, const char* value, const char* domain, const char* path) {
    YSmartPtr<YHTTPCookie> c = YHTTPCookie::cookie();
    // The value comes first and the name second, the reverse of this helper's own parameters.
    c->setValueForName(str(value), str(name));
    // A null domain or path is left unset, which is not the same as setting "": a cookie with an
    // empty path can be found by the empty path, one without a path cannot.
    if (domain)
        c->setDomain(str(domain));
    if (path)
        c->setPath(str(path));
    return c;
}

// Separates two kinds of miss: "(none)" means that no cookie was found, "(null)" that one was
// found but holds no pair of this name.
std::string valueOf(YHTTPCookie* c, const char* name) {
    if (!c)
        return "(none)";
    return text(c->values()->stringForKey(str(name)));
}

// "name=value" of every pair a request would carry, sorted and joined by ",".
std::string sentPairs(YHTTPCookieManager* manager, const std::string& url) {
    YSmartPtr<YURL> parsed = YURL::URLWithString(str(url));
    // The text cannot be mistaken for a list of pairs, so a mistyped URL shows up as a failed
    // comparison instead of an empty result.
    if (!parsed)
        return "(bad url)";
    // A URL without a path is asked for as "/", so the lookup is not made with an empty path,
    // which has a meaning of its own in the store.
    YSmartPtr<YString> path = parsed->path();
    if (!path || path->length() == 0)
        path = str("/");
    // Whether Secure cookies may go out is decided by the scheme of the request alone, whatever
    // URL the cookies were stored from.
    bool secure = text(parsed->scheme()) == "https";
    YSmartPtr<YMutableArray> cookies =
        manager->cookiesForRequest(parsed->host(), path, secure, referenceTimeNow());
    std::vector<std::string> pairs;
    for (uint64_t i = 0; i < cookies->count(); ++i) {
        YHTTPCookie* c = yQuery<YHTTPCookie>(cookies->objectAtIndexNoRetain(i));
        // One cookie object can hold several pairs, as "x=1,y=2" does, so its dictionary is walked
        // and each pair is listed on its own.
        YDictionaryIterator it(c->values(), kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        // nextKey returns the key and fills in value beside it; a null key ends the walk.
        while (YSmartPtr<YObject> key = it.nextKey(value))
            pairs.push_back(text(yQuery<YString>(key.get())) + "=" + text(yQuery<YString>(value.get())));
    }
    // Sorting makes the result independent of the order in which the store returns its cookies.
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const std::string& p : pairs)
        out += (out.empty() ? "" : ",") + p;
    return out;
}

// Stands for one response: all the fields are handed over in a single call, together with the host
// and path they came from. The scheme is not passed on.
void store(YHTTPCookieManager* manager, const std::string& url, const std::vector<std::string>& fields) {
    YSmartPtr<YURL> parsed = YURL::URLWithString(str(url));
    // A fatal assertion leaves only this helper; the calling test goes on and fails at its next
    // check.
    ASSERT_TRUE(parsed);
    YSmartPtr<YMutableArray> values = YMutableArray::array();
    for (const std::string& field : fields)
        values->addObject(str(field));
    manager->setCookiesFromFieldValues(values, parsed->host(), parsed->path());
}

TEST(YHTTPCookieManagerTest, StoreAndLookup) {
    YSmartPtr<YHTTPCookieManager> manager = newManager();
    manager->setCookie(cookie("sessionid", "first", "d", "/p"));
    // Same name, domain and path as before, so the value is replaced and the count stays at 1.
    manager->setCookie(cookie("sessionid", "second", "d", "/p"));
    ASSERT_EQ(manager->cookies()->count(), 1u);
    EXPECT_EQ(valueOf(manager->cookieForDomain(str("d"), str("/p")), "sessionid"), "second");

    // Parent paths, most specific first; a sibling path finds nothing.
    EXPECT_EQ(valueOf(manager->cookieForDomain(str("d"), str("/p/q/r")), "sessionid"), "second");
    EXPECT_EQ(manager->cookieForDomain(str("d"), str("/q")), nullptr);
    manager->setCookie(cookie("sessionid", "deeper", "d", "/p/q"));
    // Looking from /p/q/r upwards, /p/q is met before /p, so the newly stored cookie hides the one
    // found by the same lookup above.
    EXPECT_EQ(valueOf(manager->cookieForDomain(str("d"), str("/p/q/r")), "sessionid"), "deeper");

    // "/" checks only "/"; the empty path finds only a cookie of the empty path.
    EXPECT_EQ(manager->cookieForDomain(str("d"), str("/")), nullptr);
    manager->setCookie(cookie("e", "1", "d", ""));
    EXPECT_EQ(valueOf(manager->cookieForDomain(str("d"), str("")), "e"), "1");
    EXPECT_EQ(manager->cookieForDomain(str("other"), str("")), nullptr);

    // A cookie without domain or path never matches.
    manager->setCookie(cookie("n", "1", nullptr, "/"));
    manager->setCookie(cookie("m", "1", "z", nullptr));
    EXPECT_EQ(manager->cookieForDomain(str("z"), str("/")), nullptr);
    // The index lookup must agree with cookieForDomain: a miss gives kYNotFound.
    EXPECT_EQ(manager->indexOfCookie(str("z"), str("/")), kYNotFound);
}

TEST(YHTTPCookieManagerTest, DomainMatching) {
    YSmartPtr<YHTTPCookieManager> manager = newManager();
    manager->setCookie(cookie("a", "dotted", ".d.example", "/"));
    // The leading dot makes no difference to the host itself: d.example and .d.example both match,
    // and so does a subdomain.
    EXPECT_EQ(valueOf(manager->cookieForDomain(str("d.example"), str("/")), "a"), "dotted");
    EXPECT_EQ(valueOf(manager->cookieForDomain(str(".d.example"), str("/")), "a"), "dotted");
    EXPECT_EQ(valueOf(manager->cookieForDomain(str("sub.d.example"), str("/")), "a"), "dotted");
    // A suffix that is no parent domain: the host "evild.example" is not in "d.example".
    EXPECT_EQ(manager->cookieForDomain(str("evild.example"), str("/")), nullptr);
    EXPECT_EQ(manager->cookieForDomain(str("example"), str("/")), nullptr);

    // A cookie stored from host h without Domain is for h alone.
    YSmartPtr<YHTTPCookieManager> hostOnly = newManager();
    store(hostOnly, "http://h.example/", {"sessionid=s1; Path=/"});
    EXPECT_EQ(valueOf(hostOnly->cookieForDomain(str("h.example"), str("/")), "sessionid"), "s1");
    // Host names are compared without regard to case.
    EXPECT_EQ(valueOf(hostOnly->cookieForDomain(str("H.Example"), str("/")), "sessionid"), "s1");
    EXPECT_EQ(hostOnly->cookieForDomain(str("sub.h.example"), str("/")), nullptr);
    EXPECT_EQ(sentPairs(hostOnly, "http://sub.h.example/"), "");
    EXPECT_EQ(sentPairs(hostOnly, "http://h.example/x"), "sessionid=s1");

    // A foreign Domain is never stored.
    YSmartPtr<YHTTPCookieManager> foreign = newManager();
    store(foreign, "http://www.example.com/",
          {"a=1; Domain=example.org; Path=/", "b=2; Domain=le.com; Path=/"});
    EXPECT_EQ(foreign->cookies()->count(), 0u);
}

TEST(YHTTPCookieManagerTest, SeveralFieldsKeepTheirCookies) {
    YSmartPtr<YHTTPCookieManager> manager = newManager();
    // The commas inside the Expires dates must not be taken for separators between pairs, in
    // either spelling of the date. The count of 3 shows that each field gave exactly one cookie.
    store(manager, "http://www.example.com/",
          {"a=1; Expires=Wed, 09-Jun-2100 10:18:14 GMT; Path=/",
           "b=2; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Path=/", "c=3; Path=/"});
    EXPECT_EQ(manager->cookies()->count(), 3u);
    EXPECT_EQ(sentPairs(manager, "http://www.example.com/"), "a=1,b=2,c=3");

    // A later field replaces only the names it sets; the header joins the items with "; ".
    store(manager, "http://www.example.com/", {"b=20; Path=/"});
    EXPECT_EQ(sentPairs(manager, "http://www.example.com/"), "a=1,b=20,c=3");
    // The header is compared unsorted, so b=20 must stand between a and c although it was stored
    // last.
    YSmartPtr<YString> header =
        manager->cookieHeaderValueForRequest(str("www.example.com"), str("/"), false, referenceTimeNow());
    EXPECT_EQ(text(header), "a=1; b=20; c=3");

    // A field with several pairs, replaced in part by a later one.
    YSmartPtr<YHTTPCookieManager> merged = newManager();
    store(merged, "http://h.example/", {"x=1,y=2; Path=/"});
    store(merged, "http://h.example/", {"y=3; Path=/"});
    // sentPairs lists every pair it is given, so a leftover y=2 would show up here. The older item
    // has lost y and keeps x, which together with the new item makes the count of 2.
    EXPECT_EQ(sentPairs(merged, "http://h.example/"), "x=1,y=3");
    EXPECT_EQ(merged->cookies()->count(), 2u);
    // With nothing to send, the header value is null and not an empty string, so a caller can
    // leave the field out.
    EXPECT_EQ(merged->cookieHeaderValueForRequest(str("other.example"), str("/"), false), nullptr);
}

TEST(YHTTPCookieManagerTest, SecureAndExpiry) {
    YSmartPtr<YHTTPCookieManager> manager = newManager();
    store(manager, "https://www.example.com/", {"s=1; Secure; Path=/", "n=2; Path=/"});
    EXPECT_EQ(sentPairs(manager, "http://www.example.com/"), "n=2");
    EXPECT_EQ(sentPairs(manager, "https://www.example.com/"), "n=2,s=1");
    // The store itself still answers the Secure cookie to a reader.
    EXPECT_EQ(valueOf(manager->cookieForDomain(str("www.example.com"), str("/")), "s"), "1");

    YSmartPtr<YHTTPCookieManager> timed = newManager();
    store(timed, "http://www.example.com/", {"short=1; Max-Age=60; Path=/", "gone=1; Max-Age=0; Path=/"});
    // Read after the cookies are stored, so now + 120 is at least 120 seconds past their arrival
    // and surely beyond the 60 of Max-Age.
    const double now = referenceTimeNow();
    // Asks for the header as of time t, which tests expiry without sleeping.
    auto sentAt = [&](double t) {
        return text(timed->cookieHeaderValueForRequest(str("www.example.com"), str("/"), false, t));
    };
    EXPECT_EQ(sentAt(now), "short=1");
    EXPECT_EQ(sentAt(now + 120), "(null)");
    // An expired field takes the earlier value of its name out of what is sent.
    store(timed, "http://www.example.com/", {"short=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Path=/"});
    // Asked at the same time as the first check, when Max-Age=60 had not run out; the cookie is
    // gone because of the later field and not because of its age.
    EXPECT_EQ(sentAt(now), "(null)");
}

// A field that expires its cookie when it is made deletes the stored value of its name: it is no
// longer sent, nor read back from the store, and the field itself is not kept.
TEST(YHTTPCookieManagerTest, ExpiredFieldsRemoveTheirNames) {
    struct Row {
        const char* name;
        const char* deletion;
    } rows[] = {
        {"Max-Age zero", "sessionid=x; Max-Age=0; Path=/"},
        {"Max-Age minus one", "sessionid=x; Max-Age=-1; Path=/"},
        {"negative Max-Age", "sessionid=x; Max-Age=-30; Path=/"},
        {"Expires in the past", "sessionid=x; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Path=/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPCookieManager> manager = newManager();
        store(manager, "http://www.example.com/", {"sessionid=abc; Path=/", "other=1; Path=/"});
        // Makes sure the value was there to begin with; without this the checks after the deletion
        // could pass for a cookie that was never stored.
        ASSERT_EQ(valueOf(manager->cookieForDomain(str("www.example.com"), str("/")), "sessionid"), "abc");
        store(manager, "http://www.example.com/", {row.deletion});
        EXPECT_EQ(sentPairs(manager, "http://www.example.com/"), "other=1");
        // "(null)" and not "(none)": the lookup still finds the cookie holding other, it just has
        // no sessionid in it.
        EXPECT_EQ(valueOf(manager->cookieForDomain(str("www.example.com"), str("/")), "sessionid"), "(null)");
        // The one left is other. Both the old sessionid item and the field that deleted it would
        // raise the count.
        EXPECT_EQ(manager->cookies()->count(), 1u);

        // Storing the name again after its deletion works as before.
        store(manager, "http://www.example.com/", {"sessionid=new; Path=/"});
        EXPECT_EQ(sentPairs(manager, "http://www.example.com/"), "other=1,sessionid=new");
    }
    // Only the pairs the field names go: one of several pairs of a stored item is taken out.
    YSmartPtr<YHTTPCookieManager> manager = newManager();
    store(manager, "http://h.example/", {"x=1,y=2; Path=/"});
    store(manager, "http://h.example/", {"y=0; Max-Age=-1; Path=/"});
    EXPECT_EQ(sentPairs(manager, "http://h.example/"), "x=1");
}

// Splits a scenario's fields into responses (the jar applies one response's deletions before it
// stores that response's cookies, so a deletion comes in a later response).
const char kNextResponse[] = "(next response)";

// The same fields and requests through Python's http.cookiejar: the same pairs are sent. (Where
// the two differ on purpose, host-only cookies sent to subdomains, the tests above hold the rule.)
TEST(YHTTPCookieManagerTest, AgreesWithPythonCookieJar) {
    // One server and its traffic: fields are stored as coming from url, then each entry of
    // requests is asked for in turn. Both sides work from the same strings, so a new scenario
    // needs no expected values here.
    struct Scenario {
        const char* name;
        const char* url;
        std::vector<std::string> fields;
        std::vector<std::string> requests;
    } scenarios[] = {
        {"several fields, comma in Expires",
         "http://www.example.com/",
         {"a=1; Expires=Wed, 09-Jun-2100 10:18:14 GMT; Path=/", "b=2; Path=/", "a=3; Path=/"},
         {"http://www.example.com/", "http://www.example.com/x/y"}},
        {"domain attribute",
         "http://www.example.com/",
         {"d=1; Domain=.example.com; Path=/", "e=2; Domain=evil.com; Path=/", "f=3; Domain=ample.com; Path=/",
          "g=4; Domain=www.example.com; Path=/"},
         {"http://example.com/", "http://sub.example.com/", "http://www.example.com/",
          "http://badexample.com/", "http://evil.com/", "http://a.www.example.com/"}},
        {"paths",
         "http://h.example/",
         {"p=1; Path=/app", "q=2; Path=/", "r=3; Path=/app/sub"},
         {"http://h.example/", "http://h.example/app", "http://h.example/app/sub/page",
          "http://h.example/application", "http://h.example/other/app"}},
        {"secure",
         "https://www.example.com/",
         {"s=1; Secure; Path=/", "n=2; Path=/"},
         {"http://www.example.com/", "https://www.example.com/"}},
        {"expiry",
         "http://www.example.com/",
         {"old=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Path=/", "gone=1; Max-Age=0; Path=/",
          "live=1; Max-Age=3600; Path=/", "future=1; Expires=Wed, 09-Jun-2100 10:18:14 GMT; Path=/"},
         {"http://www.example.com/"}},
        {"deletion by a Max-Age of zero or less, in a later response",
         "http://www.example.com/",
         {"a=1; Path=/", "b=1; Path=/", "c=1; Path=/", "d=1; Path=/", kNextResponse,
          "a=1; Max-Age=-1; Path=/", "b=1; Max-Age=0; Path=/", "c=1; Max-Age=-100; Path=/",
          "e=1; Max-Age=-1; Path=/"},
         {"http://www.example.com/"}},
    };
    // The JSON is put together without escaping, so the URLs and fields above must not contain
    // double quotes or backslashes.
    std::string json = "[";
    for (const Scenario& s : scenarios) {
        // The text starts as "[", one character long, so a size above 1 means that a scenario is
        // already there and a comma is due.
        json += std::string(json.size() > 1 ? "," : "") + "{\"url\":\"" + s.url + "\",\"set\":[";
        // The marker between responses goes out as an ordinary entry of "set", so the script sees
        // it in the same place as the loop below does.
        for (size_t i = 0; i < s.fields.size(); ++i)
            json += std::string(i ? "," : "") + "\"" + s.fields[i] + "\"";
        json += "],\"requests\":[";
        for (size_t i = 0; i < s.requests.size(); ++i)
            json += std::string(i ? "," : "") + "\"" + s.requests[i] + "\"";
        json += "]}";
    }
    json += "]";
    ProcessResult result = runPython(ytest::peerScript("http_cookie_jar.py"),
                                     json);
    // Fatal, as without the script's output there is nothing to compare; its error text is printed
    // to tell why it failed.
    ASSERT_TRUE(result.ran && result.status == 0) << result.err;
    std::vector<std::string> lines = splitLines(result.out);
    // Runs on across the scenarios and is not reset: the script answers with one line per request,
    // in the order sent, 2 + 6 + 5 + 2 + 1 + 1 = 17 lines in all. A request that carries no cookie
    // needs its empty line too, or all later comparisons would shift.
    size_t line = 0;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new manager per scenario, since several of them use the same host and would otherwise
        // see each other's cookies.
        YSmartPtr<YHTTPCookieManager> manager = newManager();
        std::vector<std::string> response;
        for (const std::string& field : s.fields) {
            if (field == kNextResponse) {
                // The marker closes a response: what was gathered so far is stored in one call
                // before the deletions that follow it are read.
                store(manager, s.url, response);
                response.clear();
            } else {
                response.push_back(field);
            }
        }
        // Stores the last response, which no marker ends; in a scenario without markers it is the
        // only one.
        store(manager, s.url, response);
        for (const std::string& request : s.requests) {
            SCOPED_TRACE(request);
            ASSERT_LT(line, lines.size()) << result.out;
            EXPECT_EQ(sentPairs(manager, request), lines[line]);
            ++line;
        }
    }
}

TEST(YHTTPCookieManagerTest, SharedManagerIsTheRegisteredModule) {
    YSmartPtr<YHTTPCookieManager> shared = YHTTPCookieManager::sharedManager();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), YHTTPCookieManager::sharedManager().get());
}

// Writers and readers on several threads at once (run under ThreadSanitizer in CI).
TEST(YHTTPCookieManagerConcurrencyTest, StoreAndLookupFromThreads) {
    YSmartPtr<YHTTPCookieManager> manager = newManager();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The smart pointer is captured by value, so each thread holds a reference to the manager
        // of its own.
        threads.emplace_back([manager, t] {
            for (int i = 0; i < 200; ++i) {
                char field[64];
                // The thread number is part of the name, so threads never overwrite each other's
                // cookies. With i % 20 each thread uses 20 names and sets each of them 10 times.
                snprintf(field, sizeof field, "c%d_%d=%d; Path=/", t, i % 20, i);
                YSmartPtr<YHTTPCookie> c = YHTTPCookie::cookieWithString(
                    YString::stringWithUTF8String(field), YString::stringWithUTF8String("h.example"),
                    YString::stringWithUTF8String("/"));
                // Each write is followed by two reads, so lookups walk the store while other
                // threads are changing it.
                manager->setCookie(c);
                (void)manager->cookieHeaderValueForRequest(YString::stringWithUTF8String("h.example"),
                                                           YString::stringWithUTF8String("/a"), false);
                (void)manager->cookieForDomain(YString::stringWithUTF8String("h.example"),
                                               YString::stringWithUTF8String("/"));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads with 20 names each make 80. Repeated names must have replaced their earlier cookie
    // and not added another, and no write may be lost.
    EXPECT_EQ(manager->cookies()->count(), 80u);
}

}  // namespace
