/*
 * Tests how Basic and Digest authorization values are built, how challenge parameters are parsed,
 * and how credentials are kept per protection space. The Basic and Digest tables are checked
 * against Python scripts: a test writes one input line per row, runs the script once and matches
 * output lines to rows by position. Digest values are read back through parseAuthParameters, so
 * those tests also lean on the parser that the first table checks. A Digest challenge carries a
 * nonce count that advances with each successful use, so a row that needs a known count builds its
 * own challenge. The storage tests look credentials up through equal but distinct space objects.
 */
#include "modules/HTTPProto/YHTTPAuthChallenge.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YMutableString.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using ytest::LogCapture;

using namespace yhttptest;

// Null stays null, so a table row can tell an absent string (nullptr) from an empty one ("").
YSmartPtr<YString> str(const char* text) {
    return text ? YString::stringWithUTF8String(text) : nullptr;
}

// Null turns into "(null)", which keeps a missing string distinct from an empty one in comparisons
// and failure messages.
std::string text(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

// Copies the dictionary into a sorted std::map, so that a comparison does not depend on iteration
// order and a missing or extra pair fails it.
std::map<std::string, std::string> pairsOf(YDictionary* dictionary) {
    std::map<std::string, std::string> out;
    YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    // nextKey returns the key and fills in the matching value in the same call; a null key ends
    // the loop.
    while (YSmartPtr<YObject> key = it.nextKey(value))
        out[text(yQuery<YString>(key.get()))] = text(yQuery<YString>(value.get()));
    return out;
}

// The value of one parameter of an "Authorization" value we wrote ("" when absent).
std::string parameter(const std::string& value, const std::string& name) {
    // Parsing strips the quotes, so quoted and bare parameters are compared alike. A parameter
    // written as a quoted empty string comes back as two quote characters, so it is not mistaken
    // for an absent one.
    std::map<std::string, std::string> pairs = pairsOf(parseAuthParameters(str(value.c_str())));
    auto it = pairs.find(name);
    return it == pairs.end() ? "" : it->second;
}

TEST(YHTTPAuthChallengeTest, ParseParameterTable) {
    struct Row {
        const char* name;
        const char* input;
        std::map<std::string, std::string> expected;
    };
    // Expected maps are complete. A value may itself hold '=': nonce=YWI= gives the name nonce and
    // the value YWI=. Quotes are removed only when the value starts with one, so in realm= "r" the
    // leading blank keeps both the blank and the quotes. Commas and blanks inside quotes do not
    // split a value.
    const Row rows[] = {
        {"commas",
         "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
         {{"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}}},
        {"blanks without a comma", "Digest realm=\"r\" nonce=\"n\"", {{"realm", "r"}, {"nonce", "n"}}},
        {"base64 nonce keeps its padding",
         "Digest realm=\"r\", nonce=\"YWJjZA==\"",
         {{"realm", "r"}, {"nonce", "YWJjZA=="}}},
        {"unquoted nonce with padding", "Digest nonce=YWI=, realm=x", {{"nonce", "YWI="}, {"realm", "x"}}},
        {"empty quoted value stays as two quotes",
         "Digest realm=\"\", nonce=\"n\"",
         {{"realm", "\"\""}, {"nonce", "n"}}},
        {"quoted qop list stays whole",
         "Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\"",
         {{"realm", "r"}, {"qop", "auth,auth-int"}, {"nonce", "n"}}},
        {"quoted realm with blanks",
         "Digest realm=\"a b, c\", nonce=\"n\"",
         {{"realm", "a b, c"}, {"nonce", "n"}}},
        {"empty parts are skipped", "Digest realm=\"r\",, ,nonce=\"n\"", {{"realm", "r"}, {"nonce", "n"}}},
        {"later name replaces earlier", "Digest realm=\"a\", realm=\"b\"", {{"realm", "b"}}},
        {"value is not trimmed",
         "Digest realm= \"r\", stale=FALSE",
         {{"realm", " \"r\""}, {"stale", "FALSE"}}},
        {"scheme only", "Digest", {}},
        {"shorter than the scheme", "Dig", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pairsOf(parseAuthParameters(str(row.input))), row.expected);
    }
    // Null input still gives a dictionary, an empty one, so the result can be used without a null
    // check.
    EXPECT_EQ(parseAuthParameters(nullptr)->count(), 0u);
}

// The same Digest response computed by Python: urllib's digest handler where it supports the
// challenge (MD5, with or without qop, ASCII text), and hashlib after RFC 2617 for every row.
const std::string kPythonDigest = ytest::peerScript("http_digest_auth.py");

// Builds each row's value with a fixed client nonce, then compares its response with the script's
// and checks which parameters are written. The method, URI and credentials go to both sides
// unchanged.
TEST(YHTTPAuthChallengeTest, DigestResponseMatchesPython) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        const char* realm;
        const char* nonce;
        const char* qop;        // null: none
        const char* algorithm;  // null: none
        const char* method;
        const char* uri;
        int uses;  // the value compared is the one of this use (its nonce count)
    };
    // The rows with 10 and 17 uses tell hexadecimal from decimal counts: the tenth use must send
    // 0000000a, not 00000010, and the seventeenth 00000011. The MD5-sess rows cover both
    // spellings, with and without qop.
    const Row rows[] = {
        {"qop auth", "alice", "secret", "gateway", "dcbdc0a96b4eb3b8587296442b31dbc51e", "auth", nullptr,
         "GET", "/dir/index.html", 1},
        {"qop auth, second use", "alice", "secret", "gateway", "n0nce==", "auth", "MD5", "POST", "/api?x=1",
         2},
        {"tenth use writes hexadecimal 0000000a", "bob", "pw", "r", "abc", "auth", nullptr, "GET", "/", 10},
        {"seventeenth use writes 00000011", "bob", "pw", "r", "abc", "auth", nullptr, "GET", "/", 17},
        {"no qop", "carol", "p:w", "realm with blanks", "xyz", nullptr, nullptr, "GET", "/a/b", 1},
        {"MD5-sess upper case", "dave", "pw", "r", "nonce", "auth", "MD5-sess", "GET", "/s", 1},
        {"md5-sess without qop", "dave", "pw", "r", "nonce", nullptr, "md5-sess", "PUT", "/s", 3},
        {"non-ascii user and password", "j\xc3\xbcrgen", "p\xc3\xa4ss", "r", "n", "auth", nullptr, "GET", "/",
         1},
        {"empty user and password", "", "", "r", "n", "auth", nullptr, "GET", "/", 1},
    };
    // The client nonce is part of the hashed text when qop is present, so it has to be the same
    // fixed string on both sides for the responses to be comparable.
    const std::string cnonce = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    std::string input;
    for (const Row& row : rows) {
        // One line of ten tab-separated fields per row, in the order the script reads them. A null
        // qop or algorithm is sent as an empty field. Row texts must therefore hold no tab or
        // newline, or the fields would shift.
        input += std::string(row.user) + "\t" + row.password + "\t" + row.realm + "\t" + row.nonce + "\t" +
                 (row.qop ? row.qop : "") + "\t" + (row.algorithm ? row.algorithm : "") + "\t" + row.method +
                 "\t" + row.uri + "\t" + cnonce + "\t" + std::to_string(row.uses) + "\n";
    }
    ProcessResult python = runPython(kPythonDigest, input);
    ASSERT_EQ(python.status, 0) << python.err;
    std::vector<std::string> lines = splitLines(python.out);
    // Has to stop the test on a mismatch, because the loop below indexes lines by row number.
    ASSERT_EQ(lines.size(), std::size(rows));

    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // A new challenge for each row, so that its nonce count starts at 1 whatever the rows
        // before it did.
        YSmartPtr<YHTTPDigestAuthChallenge> challenge(new YHTTPDigestAuthChallenge(
            nullptr, str(row.realm), str(row.qop), str(row.nonce), str(row.algorithm)));
        YSmartPtr<YHTTPCredential> credential =
            YHTTPCredential::credentialWithUser(str(row.user), str(row.password));
        YSmartPtr<YString> value;
        // Repeats the call on the same challenge to advance its count; only the value of the last
        // use remains and is compared.
        for (int use = 0; use < row.uses; ++use) {
            ASSERT_EQ(YHTTPDigestAuthChallenge::authorizationValueWithClientNonce(
                          challenge, str(row.method), str(row.uri), credential, str(cnonce.c_str()), &value),
                      0);
        }
        // The challenge holds the count for the next use: after 10 uses the last value carried 10
        // and the counter stands at 11. It also advances without qop, as the md5-sess row shows by
        // going from 1 to 4 although no count is sent.
        EXPECT_EQ(challenge->nonceCount(), row.uses + 1);
        const std::string ours = text(value);
        // An output line holds two fields split at the first blank: the hashlib response, then the
        // urllib one.
        const std::string reference = lines[i].substr(0, lines[i].find(' '));
        const std::string library = lines[i].substr(lines[i].find(' ') + 1);
        EXPECT_EQ(parameter(ours, "response"), reference) << ours;
        // A "-" marks a row for which urllib gives no answer; only the hashlib response is
        // compared there.
        if (library != "-") {
            EXPECT_EQ(parameter(ours, "response"), library) << ours;
        }
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(ours.rfind("Digest username=\"", 0), 0u) << ours;
        EXPECT_EQ(parameter(ours, "uri"), row.uri);
        EXPECT_EQ(parameter(ours, "realm"), row.realm);
        EXPECT_EQ(parameter(ours, "nonce"), row.nonce);
        // The algorithm is not echoed, even for rows whose challenge names one such as MD5-sess.
        EXPECT_EQ(ours.find("algorithm"), std::string::npos);
        EXPECT_EQ(ours.find("opaque"), std::string::npos);
        if (row.qop) {
            char nc[16];
            // Eight lower-case hexadecimal digits with leading zeros, so 17 is written as
            // 00000011.
            snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(row.uses));
            EXPECT_EQ(parameter(ours, "nc"), nc);
            EXPECT_EQ(parameter(ours, "cnonce"), cnonce);
            EXPECT_EQ(parameter(ours, "qop"), "auth");
        } else {
            // The '=' matters in these searches: a bare "nc" would also be found inside the word
            // nonce, which is always present here.
            EXPECT_EQ(ours.find("nc="), std::string::npos);
            EXPECT_EQ(ours.find("cnonce="), std::string::npos);
            EXPECT_EQ(ours.find("qop="), std::string::npos);
        }
        // An empty password would be found in any string, so a control character that the value
        // does not contain stands in for it. The password of a new row must not also occur in its
        // realm, nonce, URI or user, or this check fails for the wrong reason.
        EXPECT_EQ(ours.find(row.password[0] ? row.password : "\x01"), std::string::npos)
            << "password in clear";
    }
}

// Uses the call that takes no client nonce, so the challenge code has to supply one. Two calls on
// one challenge must differ in cnonce and count 1, then 2.
TEST(YHTTPAuthChallengeTest, DigestDrawsFreshClientNonceAndCountsUp) {
    YSmartPtr<YHTTPDigestAuthChallenge> challenge(
        new YHTTPDigestAuthChallenge(nullptr, YSTR("r"), YSTR("auth"), YSTR("n"), nullptr));
    YSmartPtr<YHTTPCredential> credential = YHTTPCredential::credentialWithUser(YSTR("u"), YSTR("p"));
    YSmartPtr<YString> first, second;
    ASSERT_EQ(
        YHTTPDigestAuthChallenge::authorizationValue(challenge, YSTR("GET"), YSTR("/"), credential, &first),
        0);
    ASSERT_EQ(
        YHTTPDigestAuthChallenge::authorizationValue(challenge, YSTR("GET"), YSTR("/"), credential, &second),
        0);
    EXPECT_EQ(parameter(text(first), "nc"), "00000001");
    EXPECT_EQ(parameter(text(second), "nc"), "00000002");
    const std::string c1 = parameter(text(first), "cnonce"), c2 = parameter(text(second), "cnonce");
    EXPECT_NE(c1, c2);
    // 36 characters are 32 hexadecimal digits plus 4 dashes, the usual UUID text form.
    ASSERT_EQ(c1.size(), 36u);
    for (size_t i = 0; i < c1.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23. Letters must be
        // upper case. The cast is needed because isdigit is undefined for negative char values.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(c1[i], '-');
        else
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(c1[i])) || (c1[i] >= 'A' && c1[i] <= 'F')) << c1;
    }
}

// A refused request returns -1 and leaves the nonce count at 1, so a failed attempt does not use
// up a count.
TEST(YHTTPAuthChallengeTest, DigestRefusals) {
    struct Row {
        const char* name;
        const char* realm;
        const char* nonce;
        const char* qop;
        const char* algorithm;
        const char* user;
        const char* password;
        const char* logLine;  // null: nothing logged
    };
    // A missing user or password is refused, whereas the empty strings in the table above are
    // accepted. The qop must be exactly "auth": "Auth" is refused, although the algorithm is
    // accepted in either case for MD5-sess.
    const Row rows[] = {
        {"no realm", nullptr, "n", "auth", nullptr, "u", "p", nullptr},
        {"no nonce", "r", nullptr, "auth", nullptr, "u", "p", nullptr},
        {"no user", "r", "n", "auth", nullptr, nullptr, "p", nullptr},
        {"no password", "r", "n", "auth", nullptr, "u", nullptr, nullptr},
        {"SHA-256", "r", "n", "auth", "SHA-256", "u", "p", "not implemented hash algorithm \"SHA-256\"."},
        {"auth-int", "r", "n", "auth-int", nullptr, "u", "p", "ha2 for qop \"auth-int\" is not implemented."},
        {"qop is case-sensitive", "r", "n", "Auth", nullptr, "u", "p",
         "ha2 for qop \"Auth\" is not implemented."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created before the call and anew for each row, so the expected count of 1 refers to this
        // row's message alone.
        LogCapture log;
        YSmartPtr<YHTTPDigestAuthChallenge> challenge(new YHTTPDigestAuthChallenge(
            nullptr, str(row.realm), str(row.qop), str(row.nonce), str(row.algorithm)));
        YSmartPtr<YHTTPCredential> credential =
            YHTTPCredential::credentialWithUser(str(row.user), str(row.password));
        YSmartPtr<YString> value;
        EXPECT_EQ(YHTTPDigestAuthChallenge::authorizationValue(challenge, YSTR("GET"), YSTR("/"), credential,
                                                               &value),
                  -1);
        EXPECT_EQ(challenge->nonceCount(), 1);
        if (row.logLine) {
            EXPECT_EQ(log.count(row.logLine), 1);
        }
    }
}

const std::string kPythonBasic = ytest::peerScript("http_basic_auth.py");

// The script gets user:password lines and returns the whole header value for each, which must
// match ours exactly.
TEST(YHTTPAuthChallengeTest, BasicMatchesPython) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
    };
    // The lengths cover the three base64 endings: "ab:cd" has 5 bytes and ends in one '=',
    // "u:a:b:c" has 7 and ends in two, and the non-ASCII row has 9 bytes in UTF-8 and needs none.
    const Row rows[] = {
        {"plain", "Aladdin", "open sesame"}, {"both empty", "", ""},
        {"colon in password", "u", "a:b:c"}, {"non-ascii", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac"},
        {"one byte of padding", "ab", "cd"},
    };
    std::string input;
    for (const Row& row : rows)
        input += std::string(row.user) + ":" + row.password + "\n";
    ProcessResult python = runPython(kPythonBasic, input);
    ASSERT_EQ(python.status, 0) << python.err;
    std::vector<std::string> lines = splitLines(python.out);
    ASSERT_EQ(lines.size(), std::size(rows));
    // One challenge can serve the whole table, since the expected value depends only on the user
    // and password.
    YSmartPtr<YHTTPBasicAuthChallenge> challenge(new YHTTPBasicAuthChallenge(nullptr));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        YSmartPtr<YString> value;
        ASSERT_EQ(YHTTPBasicAuthChallenge::authorizationValue(
                      challenge,
                      YHTTPCredential::credentialWithUser(str(rows[i].user), str(rows[i].password)), &value),
                  0);
        EXPECT_EQ(text(value), lines[i]);
    }
    YSmartPtr<YString> value;
    // Null is refused on either side, while the "both empty" row shows that empty strings are
    // valid and encode a lone colon.
    EXPECT_EQ(YHTTPBasicAuthChallenge::authorizationValue(
                  challenge, YHTTPCredential::credentialWithUser(YSTR("u"), nullptr), &value),
              -1);
    EXPECT_EQ(YHTTPBasicAuthChallenge::authorizationValue(
                  challenge, YHTTPCredential::credentialWithUser(nullptr, YSTR("p")), &value),
              -1);
}

// yQuery gives null when the object is not of the requested type. Both challenges answer to the
// common base, but neither to the other's class.
TEST(YHTTPAuthChallengeTest, TypeQueries) {
    YSmartPtr<YHTTPDigestAuthChallenge> digest(
        new YHTTPDigestAuthChallenge(nullptr, YSTR("r"), nullptr, YSTR("n"), nullptr));
    YSmartPtr<YHTTPBasicAuthChallenge> basic(new YHTTPBasicAuthChallenge(nullptr));
    EXPECT_NE(yQuery<YHTTPAuthChallenge>(digest.get()), nullptr);
    EXPECT_NE(yQuery<YHTTPAuthChallenge>(basic.get()), nullptr);
    EXPECT_EQ(yQuery<YHTTPBasicAuthChallenge>(digest.get()), nullptr);
    EXPECT_EQ(yQuery<YHTTPDigestAuthChallenge>(basic.get()), nullptr);
    EXPECT_STREQ(digest->className(), "YHTTPDigestAuthChallenge");
    EXPECT_STREQ(basic->className(), "YHTTPBasicAuthChallenge");
}

// Builds a space from plain literals; a null argument is passed on as a null string rather than an
// empty one.
YSmartPtr<YHTTPProtectionSpace> space(const char* host,
                                      int32_t port,
                                      const char* scheme,
                                      const char* realm,
                                      const char* method = "httpdigest") {
    return YHTTPProtectionSpace::protectionSpace(str(host), port, str(scheme), str(realm), str(method));
}

// Each unequal row differs from its partner in one field, so a failure points at the field that
// was compared wrongly.
TEST(YHTTPProtectionSpaceTest, MatchingTable) {
    struct Row {
        const char* name;
        YSmartPtr<YHTTPProtectionSpace> a;
        YSmartPtr<YHTTPProtectionSpace> b;
        bool equal;
    };
    const Row rows[] = {
        {"same values", space("h", 80, "http", "/a"), space("h", 80, "http", "/a"), true},
        {"other host", space("h", 80, "http", "/a"), space("g", 80, "http", "/a"), false},
        {"host is case-sensitive", space("h", 80, "http", "/a"), space("H", 80, "http", "/a"), false},
        {"other port", space("h", 80, "http", "/a"), space("h", 8080, "http", "/a"), false},
        {"other scheme", space("h", 443, "http", "/a"), space("h", 443, "https", "/a"), false},
        {"other path", space("h", 80, "http", "/a"), space("h", 80, "http", "/a?x"), false},
        {"other method", space("h", 80, "http", "/a"), space("h", 80, "http", "/a", "basic"), false},
        {"both realms null", space("h", 80, "http", nullptr), space("h", 80, "http", nullptr), true},
        {"one realm null", space("h", 80, "http", nullptr), space("h", 80, "http", ""), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a->isEqual(row.b), row.equal);
        // Equality has to hold in both directions, which matters most for the row where just one
        // side is null.
        EXPECT_EQ(row.b->isEqual(row.a), row.equal);
        // Equal spaces need equal hashes to find each other as lookup keys. Nothing is asked of
        // unequal ones, since hash collisions are allowed.
        if (row.equal) {
            EXPECT_EQ(row.a->hash(), row.b->hash());
        }
    }
    // Comparing with an object of another type gives false.
    EXPECT_FALSE(space("h", 80, "http", "/")->isEqual(YSTR("h")));
    EXPECT_EQ(text(space("h", 8443, "https", "/a/b")->description()),
              "<YHTTPProtectionSpace host: h port: 8443 proto: https realm: /a/b auth: httpdigest>");
    // Null parts are printed as empty text, so the description does not show the null and empty
    // difference that isEqual makes.
    EXPECT_EQ(text(space(nullptr, 1, nullptr, nullptr, nullptr)->description()),
              "<YHTTPProtectionSpace host:  port: 1 proto:  realm:  auth: >");
}

// Credentials are kept on two levels, first by space and then by user name, and each step below
// checks one rule of that layout.
TEST(YHTTPCredentialStorageTest, StoresPerSpaceAndUser) {
    YSmartPtr<YHTTPCredentialStorage> storage = YHTTPCredentialStorage::storage();
    YSmartPtr<YHTTPCredential> alice1 = YHTTPCredential::credentialWithUser(YSTR("alice"), YSTR("one"));
    YSmartPtr<YHTTPCredential> alice2 = YHTTPCredential::credentialWithUser(YSTR("alice"), YSTR("two"));
    YSmartPtr<YHTTPCredential> bob = YHTTPCredential::credentialWithUser(YSTR("bob"), YSTR("three"));

    // An unknown space gives null, not an empty dictionary.
    EXPECT_EQ(storage->credentialsForProtectionSpace(space("h", 80, "http", "/a")), nullptr);
    storage->setCredential(alice1, space("h", 80, "http", "/a"));
    // Found through a different but equal space object.
    YSmartPtr<YMutableDictionary> inner =
        storage->credentialsForProtectionSpace(space("h", 80, "http", "/a"));
    ASSERT_NE(inner, nullptr);
    // Compares pointers: the storage hands back the very object it was given, not a copy.
    EXPECT_EQ(inner->objectForKey(YSTR("alice")).get(), alice1.get());

    // A second credential for alice replaces the first, while bob is added beside her, so three
    // calls leave two entries.
    storage->setCredential(alice2, space("h", 80, "http", "/a"));
    storage->setCredential(bob, space("h", 80, "http", "/a"));
    inner = storage->credentialsForProtectionSpace(space("h", 80, "http", "/a"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->count(), 2u);
    EXPECT_EQ(inner->objectForKey(YSTR("alice")).get(), alice2.get());
    EXPECT_EQ(storage->credentialsForProtectionSpace(space("h", 81, "http", "/a")), nullptr);

    // A credential without a user has no key to be stored under. It is ignored, and no empty entry
    // is left behind for the space.
    storage->setCredential(YHTTPCredential::credentialWithUser(nullptr, YSTR("x")),
                           space("h", 80, "http", "/b"));
    EXPECT_EQ(storage->credentialsForProtectionSpace(space("h", 80, "http", "/b")), nullptr);

    // Removal drops the space with both of its users, so the lookup gives null again.
    storage->removeCredentialsForProtectionSpace(space("h", 80, "http", "/a"));
    EXPECT_EQ(storage->credentialsForProtectionSpace(space("h", 80, "http", "/a")), nullptr);
}

// Descriptions may end up in logs, so the password must appear neither in the credential's own
// text nor in that of a storage holding it.
TEST(YHTTPCredentialStorageTest, DescriptionsHideSecrets) {
    YSmartPtr<YHTTPCredential> credential =
        YHTTPCredential::credentialWithUser(YSTR("alice"), YSTR("s3cr3t-pw"));
    EXPECT_EQ(text(credential->description()).find("s3cr3t-pw"), std::string::npos);
    YSmartPtr<YHTTPCredentialStorage> storage = YHTTPCredentialStorage::storage();
    storage->setCredential(credential, space("h", 80, "http", "/"));
    EXPECT_EQ(text(storage->description()).find("s3cr3t-pw"), std::string::npos);
}

}  // namespace
