// URL parsing checked against Python's urllib.parse.urlsplit, a widely used parser of the same
// URL form. Where our rules differ from Python's on purpose, the row names the field, gives our
// answer and says why.
#include "foundation/YURL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "tests/support/YTestLogging.h"
#include "tests/foundation/YPythonTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using ypython::bytesOfHex;
using ypython::hexOf;
using ypython::runPython;

std::vector<std::string> splitSpaces(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= line.size()) {
        size_t stop = line.find(' ', start);
        if (stop == std::string::npos)
            stop = line.size();
        out.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return out;
}

YSmartPtr<YString> urlStr(const char* utf8) {
    return YString::stringWithUTF8String(utf8);
}

// Field values in the table: kAsPython takes Python's answer (normalized as described at the
// table), kNull means that our field is absent, anything else is our exact text.
const char kAsPython[] = "<as python>";
const char kNull[] = "<null>";

std::string urlText(YString* s) {
    if (!s)
        return kNull;
    const char* bytes = s->UTF8String();
    return bytes ? bytes : "(not UTF-8)";
}

std::string portText(YNumber* port) {
    return port ? std::to_string(port->int64Value()) : std::string(kNull);
}

struct Row {
    const char* name;
    const char* url;
    bool parses = true;
    const char* why = "";
    const char* scheme = kAsPython;
    const char* user = kAsPython;
    const char* password = kAsPython;
    const char* host = kAsPython;
    const char* port = kAsPython;
    const char* path = kAsPython;
    const char* query = kAsPython;
    const char* fragment = kAsPython;
};

// Normalizations applied to every Python answer, from rules that hold for every row:
// - our host keeps the brackets of an IPv6 literal, Python's hostname drops them;
// - Python has no host name for an empty host, ours is the empty string;
// - our port is the scheme's default when none is written, Python's is None;
// - our path is stored percent-decoded with "+" as a space: Python's path goes through
//   unquote_plus with strict UTF-8;
// - Python answers "" for an absent query or fragment, ours is absent: ours is read as "" then.
const Row kRows[] = {
    {.name = "every component", .url = "http://user:pass@example.com:8080/a%20b/c?x=1&y=2#frag"},
    {.name = "host only, default port", .url = "https://example.com"},
    {.name = "explicit default port", .url = "https://example.com:443/"},
    {.name = "other port", .url = "https://example.com:8443/x"},
    {.name = "IPv6 host with port", .url = "http://[::1]:8080/p"},
    {.name = "IPv6 host, default port", .url = "http://[2001:db8::1]/"},
    {.name = "IPv6 host with zone", .url = "http://[fe80::1%25eth0]:81/"},
    // Debian's Python refuses this URL ("Invalid IPv6 URL"): the row gives every field.
    {.name = "IPv6 host followed by junk",
     .url = "http://[::1]x/",
     .why = "anything after the \"]\" but a \":\" is ignored",
     .scheme = "http",
     .user = kNull,
     .password = kNull,
     .host = "[::1]",
     .port = "80",
     .path = "/",
     .query = "",
     .fragment = ""},
    {.name = "empty user", .url = "http://@host/"},
    {.name = "user without password", .url = "http://user@host/"},
    {.name = "empty password", .url = "http://user:@host/"},
    {.name = "escapes in user info stay", .url = "http://us%40er:p%3Aw@host/"},
    {.name = "password with colons, host with colons",
     .url = "http://u:p:q@h:1:2/",
     .why = "the host and port split at the last \":\", Python's at the first",
     .host = "h:1",
     .port = "2"},
    {.name = "two at-signs",
     .url = "http://a@b@c/",
     .why = "the user info ends at the first \"@\", Python's at the last",
     .user = "a",
     .host = "b@c"},
    {.name = "host case kept",
     .url = "http://Example.COM/",
     .why = "our host is kept as written; Python lower-cases it",
     .host = "Example.COM"},
    {.name = "scheme case kept",
     .url = "HTTP://host/",
     .why = "our scheme is kept as written (and so has no default port); Python lower-cases it",
     .scheme = "HTTP"},
    {.name = "default ports", .url = "ws://host/chat"},
    {.name = "wss", .url = "wss://host"},
    {.name = "vnc", .url = "vnc://host"},
    {.name = "ssh", .url = "ssh://host"},
    {.name = "rdp", .url = "rdp://host"},
    {.name = "no default port", .url = "ftp://host/"},
    {.name = "port without path", .url = "http://h:8080"},
    {.name = "signed port",
     .url = "http://host:+80/",
     .why = "the port is the string's integer parse, which takes one sign",
     .port = "80"},
    {.name = "negative port",
     .url = "http://host:-1/",
     .why = "only ports above 65535 are refused",
     .port = "-1"},
    {.name = "largest port", .url = "http://host:65535/"},
    {.name = "port above 65535", .url = "http://host:65536/", .parses = false, .why = "a port is 16 bits"},
    {.name = "port that is 80 in 32 bits",
     .url = "http://host:4294967376/",
     .parses = false,
     .why = "a port is 16 bits; cut to 32 it would be 80"},
    {.name = "port that is 80 in 16 bits", .url = "http://host:65616/", .parses = false},
    {.name = "empty port", .url = "http://host:/", .parses = false, .why = "an empty port text is no number"},
    {.name = "port with a letter", .url = "http://host:8x/", .parses = false},
    {.name = "port beyond 64 bits",
     .url = "http://host:18446744073709551696/",
     .parses = false,
     .why = "would wrap around to 80"},
    {.name = "percent escapes in the path", .url = "http://host/p%2Fq%C3%A9"},
    {.name = "plus in the path", .url = "http://host/a+b"},
    {.name = "raw space in the path", .url = "http://host/a b"},
    {.name = "malformed escape",
     .url = "http://host/%G0",
     .parses = false,
     .why = "Python keeps a malformed escape as text"},
    {.name = "escape of a broken UTF-8 sequence", .url = "http://host/%C3", .parses = false},
    {.name = "over-long slash in the path",
     .url = "http://host/a%C0%AF..%C0%AFetc",
     .parses = false,
     .why = "an over-long form is no character: it must not become a \"/\""},
    {.name = "over-long dots in the path", .url = "http://host/%C0%AE%C0%AE/x", .parses = false},
    {.name = "three-byte over-long slash", .url = "http://host/%E0%80%AF", .parses = false},
    {.name = "escaped surrogate in the path", .url = "http://host/%ED%A0%80", .parses = false},
    {.name = "escape above U+10FFFF in the path", .url = "http://host/%F4%90%80%80", .parses = false},
    {.name = "query and fragment", .url = "http://host/p?q=1&r#f"},
    {.name = "several question marks and hashes",
     .url = "http://host/p?a?b#c#d",
     .why = "query and fragment start at the last \"?\" and \"#\", Python's at the first",
     .path = "/p?a",
     .query = "b#c",
     .fragment = "d"},
    {.name = "query without path", .url = "http://host?q"},
    {.name = "fragment without path", .url = "http://host#f"},
    {.name = "empty query", .url = "http://host/?"},
    {.name = "empty fragment", .url = "http://host/#"},
    {.name = "file URL with three slashes", .url = "file:///etc/passwd"},
    {.name = "scheme and slashes only", .url = "http://"},
    {.name = "path parameters stay in the path", .url = "http://h/p;x=1"},
    {.name = "single slash", .url = "http:/path", .parses = false, .why = "only the \"//\" form is parsed"},
    {.name = "no slash", .url = "mailto:user@example.com", .parses = false},
    {.name = "unclosed bracket", .url = "http://[::1/", .parses = false},
    {.name = "empty brackets with port",
     .url = "http://[]:80/",
     .why = "nothing is validated; Python refuses an empty IPv6 literal",
     .scheme = "http",
     .user = kNull,
     .password = kNull,
     .host = "[]",
     .port = "80",
     .path = "/",
     .query = "",
     .fragment = ""},
};

TEST(YURLTest, ComponentsAgreeWithPythonUrlsplit) {
    std::vector<std::string> inputs;
    for (const Row& row : kRows)
        inputs.push_back(row.url);
    // One line per URL: scheme, username, password, hostname, port, unquoted path, query and
    // fragment; "-" for None, "!" where Python raises, else "h" and the hex of the text.
    const std::vector<std::string> lines = runPython(
        "import sys, urllib.parse as u\n"
        "def f(v): return \"-\" if v is None else \"h\" + str(v).encode().hex()\n"
        "for a in sys.argv[1:]:\n"
        "  try: s = u.urlsplit(bytes.fromhex(a[1:]).decode())\n"
        "  except ValueError: print(\" \".join([\"!\"] * 8)); continue\n"
        "  try: port = f(s.port)\n"
        "  except ValueError: port = \"!\"\n"
        "  try: path = f(u.unquote_plus(s.path, errors=\"strict\"))\n"
        "  except UnicodeDecodeError: path = \"!\"\n"
        "  print(\" \".join([f(s.scheme), f(s.username), f(s.password), f(s.hostname), port, path,\n"
        "                  f(s.query), f(s.fragment)]))",
        inputs);
    if (!ytest::requirePeer(!lines.empty(), "python3"))
        return;
    ASSERT_EQ(lines.size(), std::size(kRows));

    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(std::string(row.name) + ": " + row.url +
                     (row.why[0] ? std::string(" (") + row.why + ")" : ""));
        YSmartPtr<YURL> url = YURL::URLWithString(urlStr(row.url));
        if (!row.parses) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        const std::vector<std::string> python = splitSpaces(lines[i]);
        ASSERT_EQ(python.size(), 8u);
        auto pythonField = [&](size_t k) -> std::string {
            if (python[k] == "!")
                return "(Python refused this field: the row must give ours)";
            if (python[k] == "-")
                return kNull;
            return bytesOfHex(python[k].substr(1));
        };
        const std::string scheme = urlText(url->scheme());

        auto check = [&](const char* field, const char* expected, std::string pythonValue, std::string ours) {
            SCOPED_TRACE(field);
            EXPECT_EQ(ours, expected == kAsPython ? pythonValue : std::string(expected));
        };
        check("scheme", row.scheme, pythonField(0), scheme);
        check("user", row.user, pythonField(1), urlText(url->user()));
        check("password", row.password, pythonField(2), urlText(url->password()));
        std::string host = pythonField(3);
        if (host == kNull)
            host = "";
        else if (std::string(row.url).find('[') != std::string::npos)
            host = "[" + host + "]";
        check("host", row.host, host, urlText(url->host()));
        std::string port = pythonField(4);
        if (port == kNull)
            port = portText(YURL::defaultPortForScheme(url->scheme()));
        check("port", row.port, port, portText(url->port()));
        check("path", row.path, pythonField(5), urlText(url->path()));
        auto orEmpty = [](YString* s) { return s ? urlText(s) : std::string(); };
        check("query", row.query, pythonField(6), orEmpty(url->query()));
        check("fragment", row.fragment, pythonField(7), orEmpty(url->fragment()));
    }
}

TEST(YURLTest, AbsentComponentsAreNull) {
    YSmartPtr<YURL> url = YURL::URLWithString(urlStr("ftp://host"));
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->user());
    EXPECT_FALSE(url->password());
    EXPECT_FALSE(url->port());
    EXPECT_FALSE(url->query());
    EXPECT_FALSE(url->fragment());
    ASSERT_TRUE(url->path());
    EXPECT_EQ(url->path()->length(), 0u);
    EXPECT_FALSE(YURL::URLWithString(nullptr));
    EXPECT_FALSE(YURL::URLWithString(urlStr("no colon at all")));
    EXPECT_EQ(url->query().get(), url->queryString().get());
}

TEST(YURLTest, PortIsAnInt32Number) {
    for (const char* urlText : {"http://h:8080/", "http://h:65535/", "http://h:-1/"}) {
        SCOPED_TRACE(urlText);
        YSmartPtr<YURL> url = YURL::URLWithString(urlStr(urlText));
        ASSERT_TRUE(url && url->port());
        EXPECT_EQ(url->port()->kind(), YNumberKindInt32);
    }
    EXPECT_FALSE(YURL::URLWithString(urlStr("http://h:5000000000/")));
}

TEST(YURLTest, BuildsTextBack) {
    struct TextRow {
        const char* name;
        const char* input;
        const char* absolute;
        const char* relative;
    };
    const TextRow rows[] = {
        {"every component, path written decoded", "http://user:pass@example.com:8080/a%20b?x=1#frag",
         "http://user:pass@example.com:8080/a b?x=1#frag", "/a b?x=1#frag"},
        {"host only", "http://example.com", "http://example.com", "/"},
        {"default port left out", "https://h:443/p", "https://h/p", "/p"},
        {"other port written", "https://h:8443/p", "https://h:8443/p", "/p"},
        {"empty query and fragment left out", "http://h/p?#", "http://h/p", "/p"},
        {"user without password", "http://u@h/", "http://u@h/", "/"},
        {"empty user and password kept", "http://:@h/", "http://:@h/", "/"},
        {"IPv6", "http://[::1]:81/x", "http://[::1]:81/x", "/x"},
        {"last separators", "http://h/p?a?b#c#d", "http://h/p?a?b#c#d", "/p?a?b#c#d"},
        {"no default port for other schemes", "ftp://h/", "ftp://h/", "/"},
        {"negative port written", "x://h:-1/", "x://h:-1/", "/"},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YURL> url = YURL::URLWithString(urlStr(row.input));
        ASSERT_TRUE(url);
        EXPECT_EQ(urlText(url->absoluteString()), row.absolute);
        EXPECT_EQ(urlText(url->relativeString()), row.relative);
    }
}

TEST(YURLTest, EqualityHashDescriptionAndCopy) {
    YSmartPtr<YURL> implicit = YURL::URLWithString(urlStr("http://h/p"));
    YSmartPtr<YURL> explicitPort = YURL::URLWithString(urlStr("http://h:80/p"));
    YSmartPtr<YURL> other = YURL::URLWithString(urlStr("http://h:81/p"));
    ASSERT_TRUE(implicit && explicitPort && other);
    EXPECT_TRUE(implicit->isEqual(explicitPort));
    EXPECT_EQ(implicit->hash(), explicitPort->hash());
    EXPECT_FALSE(implicit->isEqual(other));
    EXPECT_FALSE(implicit->isEqual(nullptr));
    EXPECT_FALSE(implicit->isEqual(urlStr("http://h/p")));
    EXPECT_EQ(urlText(implicit->description()), "<url: http://h/p>");

    YSmartPtr<YObject> copy = implicit->copy();
    ASSERT_TRUE(yQuery<YURL>(copy.get()));
    EXPECT_NE(copy.get(), static_cast<YObject*>(implicit.get()));
    EXPECT_TRUE(implicit->isEqual(copy));
    EXPECT_FALSE(implicit->mutableCopy());

    // The path is written decoded, so one holding "%" does not parse back.
    YSmartPtr<YURL> percent = YURL::URLWithString(urlStr("http://h/100%25"));
    ASSERT_TRUE(percent);
    EXPECT_FALSE(percent->copy());
}

// URLs that compare equal hash equal, so that they find one another as dictionary keys.
TEST(YURLTest, EqualURLsHashEqual) {
    auto parsed = [](const char* urlText) { return YURL::URLWithString(urlStr(urlText)); };
    struct Row {
        const char* name;
        YSmartPtr<YURL> a;
        YSmartPtr<YURL> b;
    } rows[] = {
        {"empty query", parsed("http://h/p"), parsed("http://h/p?")},
        {"empty fragment", parsed("http://h/p"), parsed("http://h/p#")},
        {"empty query and fragment", parsed("http://h/p"), parsed("http://h/p?#")},
        {"default port given", parsed("http://h/p"), parsed("http://h:80/p")},
        {"empty path", parsed("http://h"), parsed("http://h:80")},
        {"default port filled in or absent", parsed("http://h/p"),
         YURL::URLWithComponents(urlStr("http"), urlStr("h"), nullptr, urlStr("/p"), nullptr, nullptr,
                                 nullptr)},
        {"the same text split otherwise", parsed("x://h:8/p"),
         YURL::URLWithComponents(urlStr("x"), urlStr("h:8"), nullptr, urlStr("/p"), nullptr, nullptr,
                                 nullptr)},
        {"path escaped or not", parsed("http://h/a%20b"), parsed("http://h/a b")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.a && row.b);
        ASSERT_TRUE(row.a->isEqual(row.b));
        EXPECT_EQ(row.a->hash(), row.b->hash());

        YSmartPtr<YMutableDictionary> byURL = YMutableDictionary::dictionary();
        byURL->setObjectForKey(urlStr("value"), row.a);
        EXPECT_EQ(urlText(yQuery<YString>(byURL->objectForKey(row.b).get())), "value");
        byURL->setObjectForKey(urlStr("replaced"), row.b);
        EXPECT_EQ(byURL->count(), 1u);
    }
}

TEST(YURLTest, FromComponents) {
    YSmartPtr<YString> host = urlStr("h");
    YSmartPtr<YURL> url =
        YURL::URLWithComponents(urlStr("http"), host, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(url->port());
    EXPECT_EQ(url->host().get(), host.get());
    EXPECT_EQ(urlText(url->absoluteString()), "http://h");
    EXPECT_EQ(urlText(url->relativeString()), "/");

    url = YURL::URLWithComponents(urlStr("ws"), urlStr("h"), YNumber::numberWithInt(9000), urlStr("/p q"),
                                  urlStr("a=1"), urlStr("u"), urlStr("pw"));
    EXPECT_EQ(urlText(url->absoluteString()), "ws://u:pw@h:9000/p q?a=1");
    EXPECT_FALSE(url->fragment());
}

TEST(YURLTest, DefaultPorts) {
    struct PortRow {
        const char* scheme;
        int32_t port;  // 0: none
    };
    const PortRow rows[] = {{"http", 80},  {"ws", 80},  {"https", 443}, {"wss", 443},
                            {"vnc", 5900}, {"ssh", 22}, {"rdp", 3389},  {"HTTP", 0},
                            {"http2", 0},  {"htt", 0},  {"", 0}};
    for (const PortRow& row : rows) {
        SCOPED_TRACE(row.scheme);
        YSmartPtr<YNumber> port = YURL::defaultPortForScheme(urlStr(row.scheme));
        if (row.port == 0) {
            EXPECT_FALSE(port);
        } else {
            ASSERT_TRUE(port);
            EXPECT_EQ(port->kind(), YNumberKindInt32);
            EXPECT_EQ(port->intValue(), row.port);
        }
    }
    EXPECT_FALSE(YURL::defaultPortForScheme(nullptr));
}

TEST(YURLTest, QueryStringFromDictionary) {
    YSmartPtr<YMutableDictionary> parameters = YMutableDictionary::dictionary();
    parameters->setObjectForKey(urlStr("a/b"), urlStr("my key"));
    const std::string one = urlText(YURL::queryStringWithParameters(parameters));
    EXPECT_EQ(one, "my+key=a%2Fb");

    parameters->setObjectForKey(urlStr(""), urlStr("flag"));
    parameters->setObjectForKey(YNumber::numberWithInt(5), urlStr("number"));
    parameters->setObjectForKey(urlStr("skipped"), YNumber::numberWithInt(1));
    parameters->setObjectForKey(urlStr("\xC3\xA9"), urlStr("e"));
    const std::string all = urlText(YURL::queryStringWithParameters(parameters));
    // Order follows the dictionary; check the pairs and their joining.
    std::vector<std::string> pairs;
    size_t start = 0;
    while (start <= all.size()) {
        size_t stop = all.find('&', start);
        if (stop == std::string::npos)
            stop = all.size();
        pairs.push_back(all.substr(start, stop - start));
        start = stop + 1;
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"e=%C3%A9", "flag", "my+key=a%2Fb", "number"})) << all;

    EXPECT_EQ(urlText(YURL::queryStringWithParameters(nullptr)), "");
    EXPECT_EQ(urlText(YURL::queryStringWithParameters(YMutableDictionary::dictionary())), "");
}

TEST(YURLTest, Parameters) {
    YSmartPtr<YURL> url = YURL::URLWithString(urlStr("http://h/p?a=1&b=x+y%21&bare&c=%ZZ&d=2#a=3&e=%C3%A9"));
    ASSERT_TRUE(url);
    YSmartPtr<YMutableDictionary> parameters = url->parameters();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(urlText(parameters->stringForKey(urlStr("a"))), "3");  // the fragment's pair wins
    EXPECT_EQ(urlText(parameters->stringForKey(urlStr("b"))), "x y!");
    EXPECT_EQ(urlText(parameters->stringForKey(urlStr("d"))), "2");
    EXPECT_EQ(urlText(parameters->stringForKey(urlStr("e"))), "\xC3\xA9");
    EXPECT_FALSE(parameters->objectForKey(urlStr("bare")));
    EXPECT_FALSE(parameters->objectForKey(urlStr("c")));  // malformed escape: the pair is skipped
    EXPECT_EQ(parameters->count(), 4u);

    YSmartPtr<YURL> none = YURL::URLWithString(urlStr("http://h/p"));
    EXPECT_FALSE(none->parameters());
}

TEST(YURLTest, SingleSlashLogsNotimpl) {
    const int32_t level = consoleLogLevel;
    ySetTestConsoleLevel(3);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(YURL::URLWithString(urlStr("http:/path")));
    const std::string single = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(YURL::URLWithString(urlStr("mailto:someone")));
    const std::string none = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(level);
    EXPECT_NE(single.find("notimpl"), std::string::npos) << single;
    EXPECT_EQ(none, "");
}

}  // namespace
