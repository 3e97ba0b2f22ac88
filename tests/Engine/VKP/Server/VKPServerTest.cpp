/*
 * Drives a VKPServer from the viewer's side: a harness feeds it commands or packets, and the tests
 * check the records it writes back and the events its owner hears. A connection goes through
 * hello, intent, choice and, for newer viewers, challenge and response; the credentials then reach
 * the owner, whose completeAuth verdict goes to the viewer. Later tests use packet framing and
 * advance a fake clock for keep-alive and delayed closes. Table tests build a fresh harness for
 * each row, since a close or a verdict would change what the next row sees.
 */
#include "Engine/VKP/Server/VKPServer.h"

#include <gtest/gtest.h>

#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPPacketType.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YDictionary.h"
#include "foundation/YPropertyListWriter.h"
#include "tests/Engine/VKP/Server/VKPServerTestSupport.h"

namespace {

using vkpServerTest::errorOf;
using vkpServerTest::HarnessOptions;
using vkpServerTest::ServerHarness;
using vkpViewer::Bytes;
using vkpViewer::Record;

// An empty list still produces a field, one without bytes, which is not the same as sending the
// command with no payload.
Bytes intentPayload(std::initializer_list<uint8_t> intent) {
    return vkpViewer::bytesField(Bytes(intent));
}

// Copies the bytes out because the writer that holds them ends with this call. A failed encode is
// reported but does not stop the caller, which then works with whatever was written.
Bytes encode(VKPCmd* record) {
    YWriteByteBuffer writer;
    EXPECT_EQ(record->encode(&writer), kYResultOK);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

// The command list is what matters to the keep-alive tests: with 62 in it a server in service mode
// sends pings, without it none go out.
Bytes clientInfo(std::vector<int64_t> commands) {
    VKPCmdClientInfo info;
    info.platform = YString::stringWithUTF8String("linux");
    info.version = YString::stringWithUTF8String("1.0");
    info.commands = std::move(commands);
    return encode(&info);
}

// An offer is a varint count followed by one byte per method. The count is read only to find where
// the methods begin; the result is built from the bytes that remain. A payload without a readable
// count gives an empty list, which then fails the caller's comparison.
std::vector<int32_t> offerOf(const Record& record) {
    size_t offset = 0;
    int64_t count = 0;
    EXPECT_EQ(record.command, kVKPCommandAuthMethods);
    if (!vkpViewer::readVarint(record.payload, &offset, &count))
        return {};
    return std::vector<int32_t>(record.payload.begin() + static_cast<long>(offset), record.payload.end());
}

// The records after the first `skip`.
std::vector<Record> after(std::vector<Record> records, size_t skip) {
    // The clamp keeps the erase inside the vector when fewer records arrived than expected: with 2
    // records and a skip of 4, both are erased and the caller's size check fails on an empty list
    // instead of reading past the end.
    records.erase(records.begin(), records.begin() + static_cast<long>(std::min(skip, records.size())));
    return records;
}

// ---- greeting and guards

TEST(VKPServer, ACommandBeforeTheHelloClosesWithoutAnAnswer) {
    ServerHarness harness;
    harness.command(kVKPCommandPing);
    // The wait comes first, so that the empty output is judged on a connection that has already
    // finished.
    EXPECT_TRUE(harness.owner()->waitFor("finished -1"));
    EXPECT_TRUE(harness.records().empty());
}

TEST(VKPServer, BadHellosClose) {
    struct Row {
        const char* name;
        Bytes payload;
        int32_t result;
    };
    // Each bad payload differs from this one in a single respect: cut to 10 bytes, one byte too
    // long, a changed first byte, or a letter where a digit belongs. Only the short one is
    // expected to end with the insufficient-data result; the others are complete but wrong.
    const Bytes good = vkpViewer::helloPayload(1, 4, 0);
    Bytes longer = good;
    longer.push_back(0);
    Bytes wrongMagic = good;
    wrongMagic[0] = 'X';
    Bytes letters = good;
    letters[5] = 'a';
    const Row rows[] = {
        {"short", Bytes(good.begin(), good.begin() + 10), kYResultInsufficientData},
        {"one byte long", longer, kYResultFail},
        {"not VKP", wrongMagic, kYResultFail},
        {"not numbers", letters, kYResultFail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness harness;
        harness.command(kVKPCommandHello, row.payload);
        EXPECT_TRUE(harness.owner()->waitFor("finished " + std::to_string(row.result)));
        EXPECT_TRUE(harness.records().empty());
    }
}

TEST(VKPServer, TheHelloAnswerGoesOutInTheOldFramingAndNewerViewersSwitch) {
    struct Row {
        int major, minor;
        bool newViewer;
    };
    // Offer [0]: a newer viewer choosing 0 still gets a challenge; an older one hands credentials over.
    const Row rows[] = {{1, 2, false}, {1, 3, false}, {1, 4, true}, {2, 0, true}};
    // The rows sit on both sides of the boundary: 1.3 still counts as older, 1.4 is the first
    // newer version here, and 2.0 shows that a higher major with a lower minor is newer too.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor));
        ServerHarness harness;
        harness.hello(row.major, row.minor);
        harness.command(kVKPCommandIntent, intentPayload({101}));
        harness.command(kVKPCommandAuthChoice, {0});
        // A newer viewer's choice of 0 adds a third record, the challenge. An older viewer's
        // choice adds none: it shows up as a credentials event at the owner instead, so only the
        // hello answer and the offer are expected.
        const std::vector<Record> records = harness.records(row.newViewer ? 3 : 2);
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[0].command, kVKPCommandHelloAnswer);
        // The server names its own version, 1.4, whatever the viewer sent: the 1.2 and the 2.0
        // rows get the same bytes.
        EXPECT_EQ(records[0].payload, vkpViewer::helloPayload(1, 4, 0));
        EXPECT_EQ(offerOf(records[1]), std::vector<int32_t>{0});
        if (row.newViewer) {
            ASSERT_EQ(records.size(), 3u);
            EXPECT_EQ(records[2].command, kVKPCommandDHChallenge);
            // No credentials yet: the newer viewer has been challenged but has not responded.
            EXPECT_EQ(harness.owner()->credentialsCount(), 0u);
        } else {
            EXPECT_EQ(records.size(), 2u);
            EXPECT_TRUE(harness.owner()->has("credentials 0"));
        }
    }
}

// The authentication guard comes before the encryption guard, and both come before the command is
// looked at. In the first row a server that needs authentication gets an unencrypted command, so
// the text of the error tells which guard spoke first.
TEST(VKPServer, GuardsRunInOrder) {
    struct Row {
        const char* name;
        int32_t mode;
        bool authRequired;
        bool encrypted;
        int32_t command;
        // Either an error text, an answer command, or a close code.
        const char* errorText;
        int64_t answer;
        int32_t close;
    };
    // Marks a row whose connection must stay open. It has to differ from the close codes used in
    // the table, because the loop picks the branch for a row by comparing with it; likewise -1 in
    // the answer column means that no answer command is expected.
    const int32_t none = 1;
    const Row rows[] = {
        {"authentication before encryption (2)", 1, true, false, kVKPCommandStartRelay, "Authentication required", -1, none},
        {"authentication for session list", 1, true, false, kVKPCommandSessionListRequest, "Authentication required", -1, none},
        {"authentication even when encrypted", 1, true, true, kVKPCommandPing, "Authentication required", -1, none},
        {"disconnect needs nothing", 1, true, false, kVKPCommandDisconnect, nullptr, -1, kVKPResultViewerDisconnected},
        {"encryption for session list", 1, false, false, kVKPCommandSessionListRequest, "Encryption required", -1, none},
        {"encryption for ping", 2, false, false, kVKPCommandPing, "Encryption required", -1, none},
        // A relay request is taken unencrypted: this one is too short.
        {"relay passes the encryption guard", 1, false, false, kVKPCommandStartRelay, nullptr, -1, kYResultIncomplete},
        {"dispatcher passes the encryption guard", 1, false, false, kVKPCommandStartDispatcher, nullptr,
         kVKPCommandDispatcherAnswer, none},
        {"encrypted ping", 1, false, true, kVKPCommandPing, nullptr, kVKPCommandPong, none},
        {"mode 0 needs no encryption", 0, false, false, kVKPCommandPing, nullptr, kVKPCommandPong, none},
        {"unknown command", 0, false, false, 99, nullptr, -1, kYResultFail},
        {"server info is no viewer command", 0, false, false, kVKPCommandServerInfo, nullptr, -1, kYResultFail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarnessOptions options;
        options.mode = row.mode;
        options.authRequired = row.authRequired;
        ServerHarness harness(options);
        harness.hello(2, 0);
        // Encryption is switched on only after the hello, so the greeting is the same in each row
        // and the guards see the difference only for the command under test.
        if (row.encrypted)
            harness.server()->encrypt();
        Bytes payload;
        // The other commands go out with an empty payload. That is enough for the guards, and it
        // is why the relay row, once past them, ends with the incomplete result.
        if (row.command == kVKPCommandDisconnect)
            vkpViewer::appendVarint(&payload, 7);
        harness.command(row.command, payload);
        if (row.close != none) {
            EXPECT_TRUE(harness.owner()->waitFor("finished " + std::to_string(row.close)));
            // The one record is the hello answer: these closes send the viewer no error
            // beforehand.
            EXPECT_EQ(harness.records().size(), 1u);
            continue;
        }
        const std::vector<Record> records = harness.records(2);
        ASSERT_EQ(records.size(), 2u);
        if (row.errorText) {
            // Both guards use the same result code, so the text is the only thing that tells a
            // missing authentication from missing encryption.
            EXPECT_EQ(errorOf(records[1]), std::make_pair(int64_t{kVKPResultAuthRequired}, std::string(row.errorText)));
        } else {
            EXPECT_EQ(records[1].command, row.answer);
        }
        // A refusal by a guard, like a normal answer, leaves the connection usable.
        EXPECT_FALSE(harness.server()->isStopped());
    }
}

// ---- offer, intent and choice

TEST(VKPServer, TheOfferFollowsVersionIntentAndList) {
    // The configured list is filtered and the order of the rest is kept. Viewers below 1.3 lose 9.
    // Intent 102 drops 2 and 3 and puts 8 at the end if 3 was there: {6, 5, 2, 3, 9} becomes {6,
    // 5, 9, 8} for 1.3 and {6, 5, 8} for 1.2, while {0, 9} has no 3 and passes unchanged.
    struct Row {
        const char* name;
        int major, minor;
        std::vector<uint8_t> intent;
        std::vector<int32_t> methods;
        std::vector<int32_t> offer;
    };
    const Row rows[] = {
        {"older viewer loses the token", 1, 2, {101}, {0, 4, 5, 6, 9}, {0, 4, 5, 6}},
        {"1.3 keeps the token", 1, 3, {101}, {0, 4, 5, 6, 9}, {0, 4, 5, 6, 9}},
        {"file transfer asks with 8", 1, 3, {102}, {6, 5, 2, 3, 9}, {6, 5, 9, 8}},
        {"file transfer without 3", 2, 0, {102}, {0, 9}, {0, 9}},
        {"file transfer, older viewer", 1, 2, {102}, {6, 5, 2, 3, 9}, {6, 5, 8}},
        {"empty intent keeps 100", 1, 4, {}, {6, 5, 2, 3, 9}, {6, 5, 2, 3, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarnessOptions options;
        options.methods = row.methods;
        ServerHarness harness(options);
        harness.hello(row.major, row.minor);
        // Builds the field directly, since intentPayload takes an initializer list and the row
        // holds a vector.
        harness.command(kVKPCommandIntent, vkpViewer::bytesField(Bytes(row.intent.begin(), row.intent.end())));
        const std::vector<Record> records = harness.records(2);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(offerOf(records[1]), row.offer);
        // With no intent byte the server reports 100, and the owner is told that value just as it
        // would be told a chosen one.
        EXPECT_EQ(harness.server()->intent(), row.intent.empty() ? 100 : row.intent[0]);
        EXPECT_TRUE(harness.owner()->has("intent " + std::to_string(harness.server()->intent())));
    }
}

TEST(VKPServer, AForbiddenIntentIsRefusedAndLeavesThePreviousOne) {
    HarnessOptions options;
    options.configure = [](VKPServerParams* params) { params->remoteControlAllowed = false; };
    ServerHarness harness(options);
    harness.hello(2, 0);
    // The allowed intent goes first, so that there is a previous value for the refused one to
    // leave in place.
    harness.command(kVKPCommandIntent, intentPayload({102}));
    harness.command(kVKPCommandIntent, intentPayload({101}));
    const std::vector<Record> records = harness.records(3);
    // Hello answer, offer and error: the refused intent brings no second offer.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].command, kVKPCommandAuthMethods);
    EXPECT_EQ(errorOf(records[2]), std::make_pair(int64_t{-8}, std::string("RC intent is disabled")));
    EXPECT_EQ(harness.server()->intent(), 102);
    // Compares the whole event list, so a notice about the refused 101 would fail here even if the
    // server's own intent were still 102.
    EXPECT_EQ(harness.owner()->events(), std::vector<std::string>{"intent 102"});
    EXPECT_FALSE(harness.server()->isStopped());
}

TEST(VKPServer, ChoicesOutsideTheOfferClose) {
    // An empty choice closes at once, as there is no method to judge. The other rows get an error
    // record first and then the close. Being in the offer is not enough: methods 1 and 7 are
    // offered in their rows and still refused, to the newer and to the older viewer alike.
    struct Row {
        const char* name;
        int major, minor;
        std::vector<int32_t> methods;
        bool offer;
        Bytes choice;
        bool wrongMethodError;
        int32_t close;
    };
    const Row rows[] = {
        {"empty choice", 2, 0, {0}, true, {}, false, kYResultInsufficientData},
        {"no offer made", 2, 0, {0}, false, {0}, true, kYResultFail},
        {"not offered", 2, 0, {0, 5}, true, {6}, true, kYResultFail},
        {"newer viewer, offered but unknown", 2, 0, {1}, true, {1}, true, kYResultFail},
        {"older viewer without 0, unknown", 1, 2, {7}, true, {7}, true, kYResultFail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarnessOptions options;
        options.methods = row.methods;
        ServerHarness harness(options);
        harness.hello(row.major, row.minor);
        if (row.offer)
            harness.command(kVKPCommandIntent, intentPayload({101}));
        harness.command(kVKPCommandAuthChoice, row.choice);
        EXPECT_TRUE(harness.owner()->waitFor("finished " + std::to_string(row.close)));
        // Skips the hello answer and, in rows that sent an intent, the offer. What remains is only
        // the reaction to the choice.
        const std::vector<Record> records = after(harness.records(), row.offer ? 2 : 1);
        if (row.wrongMethodError) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(errorOf(records[0]), std::make_pair(int64_t{kVKPResultWrongAuthMethod}, std::string("Wrong auth method")));
        } else {
            EXPECT_TRUE(records.empty());
        }
        EXPECT_EQ(harness.owner()->credentialsCount(), 0u);
    }
}

// ---- exchanges and verdicts

// Hello 2.0, intent, the choice and the challenge answered by a viewer exchange.
vkpViewer::Exchange challengeFor(ServerHarness* harness, int32_t method) {
    // The order is fixed: the offer answers the intent, and a choice made before an offer closes
    // the connection. Version 2.0 makes the server reply to the choice with a challenge.
    harness->hello(2, 0);
    harness->command(kVKPCommandIntent, intentPayload({101}));
    harness->command(kVKPCommandAuthChoice, {static_cast<uint8_t>(method)});
    vkpViewer::Exchange exchange;
    const std::vector<Record> records = harness->records(3);
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. The size test below therefore has to guard the access to the
    // third record itself.
    EXPECT_EQ(records.size(), 3u);
    if (records.size() == 3) {
        EXPECT_EQ(records[2].command, kVKPCommandDHChallenge);
        EXPECT_TRUE(exchange.parseChallenge(records[2].payload));
    }
    EXPECT_TRUE(exchange.agree());
    return exchange;
}

TEST(VKPServer, ALoginHandsCredentialsToTheOwnerAndItsVerdictToTheViewer) {
    // A null expectation means that the field must be absent, not empty: EXPECT_STREQ treats a
    // null pointer and "" as different. An empty user name typed by the viewer must thus reach the
    // owner as no user name.
    struct Row {
        const char* name;
        int32_t method;
        std::string user, password;
        const char* expectUser;
        const char* expectPassword;
    };
    const Row rows[] = {
        {"password (first exchange)", kVKPAuthMethodPassword, "alice", "s3cret", "alice", "s3cret"},
        {"access code", kVKPAuthMethodAccessCode, "", "123456", nullptr, "123456"},
        {"system login", kVKPAuthMethodSystemLogin, "bob", "pw", "bob", "pw"},
        {"first exchange without user", kVKPAuthMethodPassword, "", "pw", nullptr, "pw"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarnessOptions options;
        options.methods = {0, 4, 5, 6, 9};
        ServerHarness harness(options);
        vkpViewer::Exchange exchange = challengeFor(&harness, row.method);
        // The method decides the exchange: password login uses the first response format, the
        // others the second. Sending the wrong one closes the connection, as a later test shows.
        if (row.method == kVKPAuthMethodPassword)
            harness.command(kVKPCommandDHResponse, exchange.response1(row.user, row.password));
        else
            harness.command(kVKPCommandDHResponse2, vkpViewer::response2Payload(exchange.body2(
                                                        vkpViewer::textBytes(row.user), vkpViewer::textBytes(row.password))));
        YSmartPtr<VKPServerAuthCredentials> credentials = harness.owner()->lastCredentials();
        ASSERT_TRUE(credentials);
        EXPECT_EQ(credentials->method, row.method);
        EXPECT_EQ(credentials->intent, 101);
        EXPECT_STREQ(YString::UTF8String(credentials->userName.get()), row.expectUser);
        EXPECT_STREQ(VKPServerAuthSecret::UTF8String(credentials->password.get()), row.expectPassword);
        EXPECT_FALSE(credentials->token);
        // The description names no secret.
        YSmartPtr<YString> description = credentials->description();
        EXPECT_EQ(std::string(description->UTF8String()).find(row.password), std::string::npos);

        // Nothing goes to the viewer between its response and this call: the verdict is the fourth
        // record, right after the challenge.
        harness.server()->completeAuth(kYResultOK, nullptr, false);
        std::vector<Record> records = harness.records(4);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[3].command, kVKPCommandAuthResult);
        ASSERT_EQ(records[3].payload.size(), 70u);
        YSmartPtr<YData> token = harness.server()->sessionToken();
        // The 64 token bytes sit at offsets 5 to 68 of the 70-byte payload, with one byte after
        // them. The six bytes around the token match the size of a failed verdict, which carries
        // none. The token must equal the one the server keeps for this session.
        EXPECT_EQ(Bytes(records[3].payload.begin() + 5, records[3].payload.begin() + 69),
                  Bytes(static_cast<const uint8_t*>(token->bytes()), static_cast<const uint8_t*>(token->bytes()) + 64));
        EXPECT_TRUE(harness.server()->isAuthenticated());

        // Authenticated: a second login is refused and the connection stays.
        harness.command(kVKPCommandAuthChoice, {static_cast<uint8_t>(row.method)});
        harness.command(kVKPCommandIntent, intentPayload({101}));
        // Drops the four records of the login itself and leaves the two refusals, one for the
        // choice and one for the intent. The text is the same one that a choice after a failed
        // login receives.
        records = after(harness.records(6), 4);
        ASSERT_EQ(records.size(), 2u);
        for (const Record& record : records)
            EXPECT_EQ(errorOf(record).second, "Authentication already failed");
        EXPECT_FALSE(harness.server()->isStopped());
    }
}

// A session token uses the second exchange with the user field left empty. The server must put the
// second field in the credentials' token, and leave both user name and password absent.
TEST(VKPServer, ATokenTravelsRawInTheSecondField) {
    HarnessOptions options;
    options.methods = {9};
    ServerHarness harness(options);
    vkpViewer::Exchange exchange = challengeFor(&harness, kVKPAuthMethodSessionToken);
    Bytes token(64);
    // The values wrap at 256: index 37 gives 259, stored as 3. Index 0 gives a zero byte, so code
    // that took the field for a C string would see it end at once, and values above 127 would not
    // survive a check for plain text.
    for (size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<uint8_t>(i * 7);  // zero bytes inside stay
    harness.command(kVKPCommandDHResponse2, vkpViewer::response2Payload(exchange.body2({}, token)));
    YSmartPtr<VKPServerAuthCredentials> credentials = harness.owner()->lastCredentials();
    ASSERT_TRUE(credentials);
    ASSERT_TRUE(credentials->token);
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(credentials->token->bytes()),
                    static_cast<const uint8_t*>(credentials->token->bytes()) + credentials->token->length()),
              token);
    EXPECT_FALSE(credentials->userName);
    EXPECT_FALSE(credentials->password);
}

// With a newer viewer one failed verdict uses up the login: the next choice gets an error instead
// of a new challenge, yet the connection stays open. An older viewer may try again, as the next
// test shows.
TEST(VKPServer, AFailedVerdictSendsNoTokenAndRefusesFurtherExchanges) {
    HarnessOptions options;
    options.methods = {5};
    ServerHarness harness(options);
    vkpViewer::Exchange exchange = challengeFor(&harness, kVKPAuthMethodAccessCode);
    harness.command(kVKPCommandDHResponse2, vkpViewer::response2Payload(exchange.body2({}, vkpViewer::textBytes("0000"))));
    harness.server()->completeAuth(-8, nullptr, false);
    harness.command(kVKPCommandAuthChoice, {5});
    // The three records skipped are hello answer, offer and challenge.
    const std::vector<Record> records = after(harness.records(5), 3);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].command, kVKPCommandAuthResult);
    EXPECT_EQ(records[0].payload.size(), 6u);
    EXPECT_EQ(errorOf(records[1]).second, "Authentication already failed");
    EXPECT_FALSE(harness.server()->isAuthenticated());
    EXPECT_FALSE(harness.server()->isStopped());
}

TEST(VKPServer, AnOlderViewerRetriesUntilAuthenticatedAndNoMore) {
    HarnessOptions options;
    options.methods = {0, 2};
    ServerHarness harness(options);
    harness.hello(1, 2);
    harness.command(kVKPCommandIntent, intentPayload({101}));
    // For this older viewer the choice alone hands credentials to the owner; there is no challenge
    // in between. That is why the same command, sent again after the failed verdict, counts as a
    // complete second attempt.
    harness.command(kVKPCommandAuthChoice, {2});
    harness.server()->completeAuth(-8, nullptr, false);
    harness.command(kVKPCommandAuthChoice, {2});
    EXPECT_EQ(harness.owner()->credentialsCount(), 2u);
    // The offer holds 0: no request data.
    EXPECT_FALSE(harness.owner()->lastCredentials()->askAuthRequestData);
    harness.server()->completeAuth(kYResultOK, nullptr, false);
    EXPECT_TRUE(harness.server()->isAuthenticated());
    harness.command(kVKPCommandAuthChoice, {2});
    const std::vector<Record> records = after(harness.records(5), 2);
    // One record per choice: a 6-byte failure, a 70-byte success with the token, and a refusal.
    // The refused third choice must not reach the owner, so its count stays at 2.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].payload.size(), 6u);
    EXPECT_EQ(records[1].payload.size(), 70u);
    EXPECT_EQ(errorOf(records[2]).second, "Authentication already failed");
    EXPECT_EQ(harness.owner()->credentialsCount(), 2u);
}

TEST(VKPServer, TheLocalUsersConfirmationGoesThroughTheSessionAgent) {
    HarnessOptions options;
    // Unlike the offer in the test before, this one does not hold 0, and here the configured
    // request data does travel with the credentials.
    options.methods = {3};
    options.configure = [](VKPServerParams* params) {
        params->askAuthRequestData = YString::stringWithUTF8String("viewer at desk 4");
    };
    ServerHarness harness(options);
    harness.hello(1, 2);
    harness.command(kVKPCommandIntent, intentPayload({101}));
    harness.command(kVKPCommandAuthChoice, {3});
    YSmartPtr<VKPServerAuthCredentials> credentials = harness.owner()->lastCredentials();
    ASSERT_TRUE(credentials);
    EXPECT_TRUE(credentials->askAuthRequestData);
    // This verdict is not final. The server asks its owner for a user agent and sends the viewer
    // nothing; only userAgentReady settles the login. The success being the third record, straight
    // after the offer, shows that no interim result was written.
    harness.server()->completeAuth(kVKPResultStartUserAgent, nullptr, false);
    EXPECT_TRUE(harness.owner()->has("needsUserAgent"));
    harness.server()->userAgentReady(kYResultOK);
    const std::vector<Record> records = harness.records(3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].payload.size(), 70u);
    EXPECT_TRUE(harness.server()->isAuthenticated());
}

TEST(VKPServer, BadResponsesCloseBeforeTheOwnerHearsOfThem) {
    struct Row {
        const char* name;
        int32_t method;
        std::function<Bytes(const vkpViewer::Exchange&)> payload;
        int32_t close;
    };
    // Builds a 256-byte body, 128 bytes of ciphertext followed by the public value. The value is
    // written at a fixed width of 128 bytes, so that even 0 and 1 give a body of the right length
    // and the refusal must come from the value, not from the size.
    auto withPublic = [](const vkpViewer::Exchange& exchange, const BIGNUM* value) {
        Bytes body(128, 0);
        Bytes publicValue = vkpViewer::numberBytes(value, 128);
        body.insert(body.end(), publicValue.begin(), publicValue.end());
        (void)exchange;
        return vkpViewer::response2Payload(body);
    };
    // These values make the shared secret independent of the server's private exponent: 0 and p
    // lead to 0, 1 leads to 1, and p - 1 leads to 1 or p - 1 depending on whether the exponent is
    // even. The server must therefore refuse them before it uses the exchange.
    auto prime = vkpViewer::rfc2409Prime();
    // Works on a duplicate, because the row for p itself still needs the prime unchanged.
    auto minusOne = vkpViewer::BigNumber(BN_dup(prime.get()));
    BN_sub_word(minusOne.get(), 1);
    auto zero = vkpViewer::BigNumber(BN_new());
    auto one = vkpViewer::BigNumber(BN_new());
    BN_set_word(one.get(), 1);
    const Row rows[] = {
        {"public 0", 5, [&](const vkpViewer::Exchange& e) { return withPublic(e, zero.get()); }, kYResultFail},
        {"public 1", 5, [&](const vkpViewer::Exchange& e) { return withPublic(e, one.get()); }, kYResultFail},
        {"public p - 1", 5, [&](const vkpViewer::Exchange& e) { return withPublic(e, minusOne.get()); }, kYResultFail},
        {"public p", 5, [&](const vkpViewer::Exchange& e) { return withPublic(e, prime.get()); }, kYResultFail},
        {"body of 0", 5, [](const vkpViewer::Exchange&) { return vkpViewer::response2Payload({}); }, kYResultFail},
        {"body of 100", 5, [](const vkpViewer::Exchange&) { return vkpViewer::response2Payload(Bytes(100, 1)); }, kYResultFail},
        {"body of 129", 5,
         [](const vkpViewer::Exchange& e) {
             // Starts from a body made by the exchange itself and puts one byte in front, so the
             // length is the only thing made wrong on purpose.
             Bytes body = e.body2({}, {1});
             body.insert(body.begin(), 0);
             return vkpViewer::response2Payload(body);
         },
         kYResultFail},
        {"body of 200", 5, [](const vkpViewer::Exchange&) { return vkpViewer::response2Payload(Bytes(200, 1)); }, kYResultFail},
        {"body over 65,535", 5, [](const vkpViewer::Exchange&) { return vkpViewer::response2Payload(Bytes(65536, 1)); },
         kYResultOverflow},
        {"body cut", 5,
         [](const vkpViewer::Exchange&) {
             // Cuts the payload after the body has been wrapped: 256 bytes were announced and
             // fewer follow. This is missing data, so the expected result differs from that of a
             // body with a bad length.
             Bytes payload = vkpViewer::response2Payload(Bytes(256, 1));
             payload.resize(200);
             return payload;
         },
         kYResultInsufficientData},
        {"first response short", 4, [](const vkpViewer::Exchange&) { return Bytes(255, 1); }, kYResultInsufficientData},
        {"first response, public p", 4,
         [&](const vkpViewer::Exchange&) {
             // The first response is sent without the wrapping of the second: 128 bytes of
             // ciphertext and 128 of public value, 256 together. The row above stops one byte
             // short of that.
             Bytes payload(128, 0);
             Bytes p = vkpViewer::numberBytes(prime.get(), 128);
             payload.insert(payload.end(), p.begin(), p.end());
             return payload;
         },
         kYResultFail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarnessOptions options;
        options.methods = {4, 5};
        ServerHarness harness(options);
        vkpViewer::Exchange exchange = challengeFor(&harness, row.method);
        harness.command(row.method == 4 ? kVKPCommandDHResponse : kVKPCommandDHResponse2, row.payload(exchange));
        EXPECT_TRUE(harness.owner()->waitFor("finished " + std::to_string(row.close)));
        EXPECT_EQ(harness.owner()->credentialsCount(), 0u);
        // Hello answer, offer and challenge only: a bad response closes without an error record,
        // and the owner gets no credentials to judge.
        EXPECT_EQ(harness.records().size(), 3u);
    }
}

TEST(VKPServer, AResponseToAnotherExchangeCloses) {
    HarnessOptions options;
    options.methods = {4, 5};
    ServerHarness harness(options);
    vkpViewer::Exchange exchange = challengeFor(&harness, kVKPAuthMethodAccessCode);
    // The response comes from the agreed exchange, so its contents are not the problem. The access
    // code choice began the second exchange, and the command belongs to the first.
    harness.command(kVKPCommandDHResponse, exchange.response1("user", "pw"));
    EXPECT_TRUE(harness.owner()->waitFor("finished -1"));
    EXPECT_EQ(harness.owner()->credentialsCount(), 0u);
}

// Marks the lower limit of an accepted body: 100 bytes are refused in the table above, 128 are
// enough. The login still reaches the owner, with null fields instead of empty strings, and it is
// left to the owner to judge them.
TEST(VKPServer, AnEmptySecondExchangeLeavesTheFieldsAbsent) {
    HarnessOptions options;
    options.methods = {6};
    ServerHarness harness(options);
    vkpViewer::Exchange exchange = challengeFor(&harness, kVKPAuthMethodSystemLogin);
    // 128 bytes: the public value alone, no ciphertext.
    harness.command(kVKPCommandDHResponse2, vkpViewer::response2Payload(exchange.publicValue));
    YSmartPtr<VKPServerAuthCredentials> credentials = harness.owner()->lastCredentials();
    ASSERT_TRUE(credentials);
    EXPECT_FALSE(credentials->userName);
    EXPECT_FALSE(credentials->password);
    EXPECT_FALSE(harness.server()->isStopped());
}

// ---- the service's requests and the server info in mode 0

Bytes controlPacket(uint8_t type, const Bytes& payload) {
    // Uses channel 0, the same as command data; the packet type is what sets the two apart.
    return vkpTest::packet(type, 0, payload);
}

Bytes plistOf(YObject* root) {
    YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(root);
    return Bytes(static_cast<const uint8_t*>(data->bytes()), static_cast<const uint8_t*>(data->bytes()) + data->length());
}

// The payload is the method as a varint, then the property list wrapped in a bytes field. Peer
// information, by contrast, is sent as the bare property list. Note the argument order of
// setObjectForKey: "viewer" is the value, "name" the key.
Bytes askAuthPacket(int64_t method) {
    YSmartPtr<YMutableDictionary> request = YMutableDictionary::dictionary();
    request->setObjectForKey(YString::stringWithUTF8String("viewer").get(), YString::stringWithUTF8String("name").get());
    Bytes payload;
    vkpViewer::appendVarint(&payload, method);
    Bytes plist = plistOf(request.get());
    Bytes field = vkpViewer::bytesField(plist);
    payload.insert(payload.end(), field.begin(), field.end());
    return controlPacket(VKPC_AskAuthRequest, payload);
}

Bytes peerInfoPacket() {
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    info->setObjectForKey(YString::stringWithUTF8String("m-42").get(), YString::stringWithUTF8String("targetMachineID").get());
    info->setObjectForKey(YNumber::numberWithBool(true).get(), YString::stringWithUTF8String("observeMode").get());
    return controlPacket(VKPC_PeerInfo, plistOf(info.get()));
}

// In packet framing a command is still a whole record, but it travels as the data of a packet on
// channel 0.
Bytes channelZero(int64_t command, const Bytes& payload) {
    return vkpTest::packet(VKPC_Data, 0, vkpViewer::record(false, command, payload));
}

YSmartPtr<VKPCmdServerInfo> serverInfoOf(const Record& record) {
    YSmartPtr<VKPCmdServerInfo> info(new VKPCmdServerInfo);
    EXPECT_EQ(record.command, kVKPCommandServerInfo);
    YReadByteBuffer reader(record.payload.data(), record.payload.size());
    EXPECT_EQ(info->decode(&reader), kYResultOK);
    return info;
}

TEST(VKPServer, OnlyTheServiceMayAskTheLocalUserOrSetPeerInformation) {
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        HarnessOptions options;
        // With this option the server takes packets from the start, so the test needs neither a
        // hello nor the command that switches framing.
        options.mode = mode;
        options.immediateMultichannel = true;
        ServerHarness harness(options);
        if (mode == 1)
            harness.server()->encrypt();
        harness.input()->push(askAuthPacket(kVKPAuthMethodAskUser));
        harness.input()->push(peerInfoPacket());
        // Sent last on purpose: its answer, the server info, is what the test waits for before it
        // looks at the effect of the two packets ahead of it.
        harness.input()->push(channelZero(kVKPCommandClientInfo, clientInfo({62})));
        const std::vector<Record> records = harness.channelZeroRecords(1);
        ASSERT_EQ(records.size(), 1u);
        YSmartPtr<VKPCmdServerInfo> info = serverInfoOf(records[0]);
        YSmartPtr<VKPServerParams> params = harness.server()->params();
        if (mode == 0) {
            ASSERT_TRUE(harness.owner()->waitFor("credentials 2"));
            YSmartPtr<VKPServerAuthCredentials> credentials = harness.owner()->lastCredentials();
            EXPECT_TRUE(yQuery<YDictionary>(credentials->askAuthRequestData.get()));
            EXPECT_TRUE(params->observeMode);
            EXPECT_STREQ(YString::UTF8String(params->targetMachineID.get()), "m-42");
            EXPECT_EQ(info->options, std::vector<int64_t>{0});
            // The verdict goes back to the service as an auth-result packet.
            harness.server()->completeAuth(-8, nullptr, false);
            // Looks for the packet by type, since the server info shares the output. Zigzag maps a
            // negative n to 2 * |n| - 1, so -8 becomes 15, which fits in the single varint byte
            // 0x0F.
            bool sent = false;
            for (const vkpTest::Packet& packet : harness.packets(2)) {
                if (packet.type == VKPC_AuthResult)
                    sent = packet.payload == Bytes{0x0F};  // zigzag -8
            }
            EXPECT_TRUE(sent);
        } else {
            // The packets went before the client info, so they have been seen and dropped.
            EXPECT_EQ(harness.owner()->credentialsCount(), 0u);
            EXPECT_FALSE(params->observeMode);
            EXPECT_FALSE(params->targetMachineID);
            EXPECT_TRUE(info->options.empty());
        }
        EXPECT_STREQ(YString::UTF8String(info->platform.get()), "linux");
        EXPECT_STREQ(YString::UTF8String(info->version.get()), "0.0.0");
        // The same list in both modes; only the options differ.
        EXPECT_EQ(info->commands, (std::vector<int64_t>{50, 52, 42, 44, 53, 62}));
    }
}

TEST(VKPServer, CommandTenSwitchesAndTheParametersServerInfoReplacesTheDevices) {
    HarnessOptions options;
    options.mode = kVKPServerModeSessionAgent;
    options.configure = [](VKPServerParams* params) {
        params->setServerInfo(YString::stringWithUTF8String("kiosk").get(), YString::stringWithUTF8String("7.1").get());
    };
    ServerHarness harness(options);
    // Through the reader, which takes the next bytes as packets.
    harness.input()->push(vkpViewer::record(false, kVKPCommandHello, vkpViewer::helloPayload(1, 2, 0)));
    // From this command on the input is read as packets, so the client info behind it has to be
    // wrapped for channel 0. The two records before it must not be.
    harness.input()->push(vkpViewer::record(false, kVKPCommandStartMultichannel, {}));
    harness.input()->push(channelZero(kVKPCommandClientInfo, clientInfo({})));
    // The hello answer (19 bytes) went out before the switch; packets follow it.
    const std::vector<Record> records = harness.channelZeroRecords(1, 19);
    ASSERT_EQ(records.size(), 1u);
    YSmartPtr<VKPCmdServerInfo> info = serverInfoOf(records[0]);
    EXPECT_STREQ(YString::UTF8String(info->platform.get()), "kiosk");
    EXPECT_STREQ(YString::UTF8String(info->version.get()), "7.1");
}

// ---- keep-alive on the fake clock

// Ticks of the keep-alive timer are due strictly after 5 s, counted from the tick before: steps of
// 5.1 s fire it once each.
constexpr double kTick = 5.1;

// Brings a server to the point where keep-alive could run: packet framing from the start,
// encryption outside mode 0, the client's command list received and one channel open. The tests
// then only move the clock and deliver packets. Two records are expected after construction, one
// of them the server info, and this is why serverInfos starts at 1.
struct KeepAlive {
    explicit KeepAlive(int32_t mode, std::vector<int64_t> commands) : harness(options(mode)) {
        if (mode != 0)
            harness.server()->encrypt();
        push(kVKPCommandClientInfo, clientInfo(std::move(commands)));
        Bytes open;
        vkpViewer::appendVarint(&open, 5);
        Bytes parameters = vkpViewer::bytesField(vkpViewer::textBytes("video"));
        open.insert(open.end(), parameters.begin(), parameters.end());
        push(kVKPCommandOpenChannel, open);
        EXPECT_EQ(harness.channelZeroRecords(2).size(), 2u);
    }
    // Static because it runs in the constructor's initializer list, to build the harness, before
    // the object is complete.
    static HarnessOptions options(int32_t mode) {
        HarnessOptions options;
        options.mode = mode;
        options.immediateMultichannel = true;
        return options;
    }
    // Delivers a command and waits until the reader has taken it.
    void push(int64_t command, const Bytes& payload) { deliver(channelZero(command, payload)); }
    // Data on a channel nobody listens to: traffic, but no command.
    void traffic() { deliver(vkpTest::packet(VKPC_Data, 9, {1, 2, 3})); }
    void deliver(const Bytes& packet) {
        YSmartPtr<VKPTransportSrc> reader = harness.server()->transportSrc();
        // The counter is read before the push. Read afterwards, it might already include the
        // packet, and the loop would then wait its full 5 s for a change that had come and gone.
        const int64_t before = reader->receivedBytes();
        harness.input()->push(packet);
        for (int attempt = 0; attempt < 1000 && reader->receivedBytes() == before; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Gives the run loop a turn before the caller moves the clock. A risen counter only says
        // that the reader has the bytes, not that the command in them has been handled.
        harness.turnLoop();
    }
    // The pings written so far. A server info asked for now follows everything sent before it,
    // so its arrival says the output is complete (it is no traffic from the viewer).
    size_t pings() {
        // Each call adds one server info to the output and raises the expected total with it, so
        // an earlier server info cannot be mistaken for the new one. The ping count returned
        // covers the whole connection, not just the time since the last call.
        harness.server()->sendServerInfo();
        ++serverInfos;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // Both counts start again at each attempt, because the records are read from the
            // beginning every time.
            size_t infos = 0, count = 0;
            for (const Record& record : harness.channelZeroRecords()) {
                infos += record.command == kVKPCommandServerInfo;
                count += record.command == kVKPCommandPing;
            }
            if (infos >= serverInfos)
                return count;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no server info";
        return 0;
    }
    // The client info's answer counts.
    size_t serverInfos = 1;
    ServerHarness harness;
};

// Covers two periods of six ticks, 30.6 s each on the fake clock: the first ends with the ping,
// the second, 61.2 s after the start, with the close and result -2.
TEST(VKPServer, KeepAlivePingsAfterThirtySecondsOfSilenceAndClosesWithoutPong) {
    KeepAlive keepAlive(kVKPServerModeService, {62});
    // 25.5 s of silence: nothing; 30.6 s: one ping.
    for (int tick = 1; tick <= 5; ++tick)
        keepAlive.harness.advance(kTick);
    EXPECT_EQ(keepAlive.pings(), 0u);
    keepAlive.harness.advance(kTick);
    EXPECT_EQ(keepAlive.pings(), 1u);
    // Other traffic does not answer the ping, and no second ping goes out meanwhile; 25.5 s after
    // the ping the connection is still open, 30.6 s after it closes.
    for (int tick = 1; tick <= 5; ++tick) {
        keepAlive.traffic();
        keepAlive.harness.advance(kTick);
    }
    EXPECT_EQ(keepAlive.pings(), 1u);
    EXPECT_FALSE(keepAlive.harness.server()->isStopped());
    keepAlive.harness.advance(kTick);
    EXPECT_TRUE(keepAlive.harness.owner()->waitFor("finished -2"));
}

TEST(VKPServer, APongClearsThePingAndTrafficKeepsTheConnectionQuiet) {
    KeepAlive keepAlive(kVKPServerModeService, {62});
    for (int tick = 1; tick <= 6; ++tick)
        keepAlive.harness.advance(kTick);
    // Without a ping on its way the pong below would prove nothing, so the test stops here if
    // there is none.
    ASSERT_EQ(keepAlive.pings(), 1u);
    keepAlive.push(kVKPCommandPong, {});
    // The reader counts bytes before it hands the command over: the answer to a ping after the
    // pong says the pong has been handled.
    keepAlive.push(kVKPCommandPing, {});
    bool answered = false;
    for (int attempt = 0; attempt < 1000 && !answered; ++attempt) {
        for (const Record& record : keepAlive.harness.channelZeroRecords())
            answered = answered || record.command == kVKPCommandPong;
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(answered);
    // Twelve ticks are 61.2 s. Had the pong not cleared the ping, the connection would have closed
    // at the sixth; had the traffic not counted, a second ping would have gone out by then.
    for (int tick = 1; tick <= 12; ++tick) {
        keepAlive.traffic();
        keepAlive.harness.advance(kTick);
    }
    EXPECT_EQ(keepAlive.pings(), 1u);
    EXPECT_FALSE(keepAlive.harness.server()->isStopped());
}

// Two conditions must hold together: the server runs in service mode and the client listed 62.
// Each row breaks just one of them.
TEST(VKPServer, NoKeepAliveWithoutPingSupportOrOutsideTheService) {
    struct Row {
        const char* name;
        int32_t mode;
        std::vector<int64_t> commands;
    };
    const Row rows[] = {
        {"client without 62", kVKPServerModeService, {50, 52}},
        {"mode 0", kVKPServerModeSessionAgent, {62}},
        {"mode 2", kVKPServerModeInSession, {62}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeepAlive keepAlive(row.mode, row.commands);
        // Twenty ticks are 102 s without traffic, well past the 30.6 s at which a ping would go
        // out and the 61.2 s at which the connection would close.
        for (int tick = 1; tick <= 20; ++tick)
            keepAlive.harness.advance(kTick);
        EXPECT_EQ(keepAlive.pings(), 0u);
        EXPECT_FALSE(keepAlive.harness.server()->isStopped());
    }
}

// ---- closes on request

TEST(VKPServer, DisconnectByUserAndTerminateCloseFiveSecondsAfterTheirError) {
    // The two calls follow the same path and differ only in the code and text that the viewer
    // gets, so the call itself is a column of the table.
    struct Row {
        const char* name;
        std::function<void(VKPServer*)> call;
        int64_t code;
        const char* text;
    };
    const Row rows[] = {
        {"disconnectByUser", [](VKPServer* server) { server->disconnectByUser(); }, kVKPResultUserDisconnect,
         "user initiated disconnect"},
        {"terminate", [](VKPServer* server) { server->terminate(); }, kVKPResultNoSuitableSession,
         "no suitable user session"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness harness;
        harness.hello(2, 0);
        row.call(harness.server());
        const std::vector<Record> records = harness.records(2);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(errorOf(records[1]), std::make_pair(row.code, std::string(row.text)));
        // The close is already under way once the error is out, although the server does not count
        // as stopped until the delay is over.
        EXPECT_EQ(harness.server()->closingState(), 2);
        EXPECT_TRUE(harness.owner()->has("activate 1"));
        // The two steps enclose the limit: at 4.9 s the server is still open, at 5.1 s it must
        // have finished. The result is 0, as this close was asked for and is no failure.
        harness.advance(4.9);
        EXPECT_FALSE(harness.server()->isStopped());
        harness.advance(0.2);
        EXPECT_TRUE(harness.owner()->waitFor("finished 0"));
    }
}

}  // namespace

namespace {

// Has to come before the class, whose base names ReleasingOwner_statics.
Y_STATICS(ReleasingOwner);

// Holds the only reference to its server and drops it on didFinish, on its run loop.
class ReleasingOwner final : public YInherits<YObject, ReleasingOwner_statics::typeNameVal> {
public:
    // The server arrives by value, so the parameter still holds a reference while the member is
    // cleared. The member goes before the code is published: when the test thread wakes up, the
    // owner's reference is gone. Only the code needs the mutex, because the test thread does not
    // touch the member after starting the server.
    void finished(YSmartPtr<VKPServer>, YResultValue result) {
        server = nullptr;
        std::lock_guard<std::mutex> hold(mutex);
        code = result.result();
        changed.notify_all();
    }
    YSmartPtr<VKPServer> server;
    std::mutex mutex;
    std::condition_variable changed;
    // 1 stands for "not finished yet"; the wait below tests for a change from it.
    int32_t code = 1;
};

// The close starts on the reader thread while the owner drops its reference on the run loop, so
// the server can lose its owner while the reader is still at work in it. The timing varies from
// run to run, hence twenty rounds with new objects on one shared loop.
TEST(VKPServer, AnOwnerMayReleaseTheServerAtDidFinishOfACommandsClose) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    // The lambda holds its own reference to the loop, so the loop lives as long as the thread that
    // runs it.
    std::thread loopThread([loop] { (void)loop->run(); });
    for (int round = 0; round < 20; ++round) {
        YSmartPtr<vkpServerTest::PipeInputStream> input(new vkpServerTest::PipeInputStream);
        YSmartPtr<vkpTest::CaptureOutputStream> output(new vkpTest::CaptureOutputStream);
        YSmartPtr<ReleasingOwner> owner(new ReleasingOwner);
        owner->server = YSmartPtr<VKPServer>(new VKPServer(loop.get(), input.get(), output.get(), nullptr,
                                                           vkpServerTest::makeParams({}).get(), kVKPServerModeService));
        // Connected before start, so that the finish cannot come before there is a listener.
        // Passing the loop makes the handler run there and not on the reader thread.
        owner->server->didFinish().add(yThreadSelector(owner.get(), &ReleasingOwner::finished, loop.get()));
        owner->server->start();
        // A command that closes, delivered by the reader thread.
        input->push(vkpViewer::record(false, kVKPCommandPing, {}));
        // The predicate is checked under the lock before waiting, so a finish that came before
        // this line is still seen. The 10 s limit turns a lost notice into a failed test.
        std::unique_lock<std::mutex> hold(owner->mutex);
        ASSERT_TRUE(owner->changed.wait_for(hold, std::chrono::seconds(10), [&] { return owner->code != 1; }));
        EXPECT_EQ(owner->code, kYResultFail);
    }
    // The loop has to be stopped first: join waits for run to return.
    loop->stop();
    loopThread.join();
}

}  // namespace
