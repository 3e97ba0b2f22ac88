/*
 * Plays both ends of the server's two Diffie-Hellman exchanges: the server classes under test and
 * a viewer from the test support. viewerFor() encodes the server's challenge and parses it as the
 * viewer would. The viewer then calls agree() to settle the secret, which has to happen before it
 * builds a response, and respond() turns that response into two fields. For the second exchange
 * the tests also compare agreedKey() with the viewer's key. The last test feeds the field parser
 * plaintext directly, with no exchange around it.
 */
#include "Engine/VKP/Server/VKPServerAuthDH.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/VKP.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YData.h"
#include "tests/Engine/VKP/Server/VKPViewerSupport.h"

namespace {

using vkpViewer::Bytes;

// Null and empty data both come back as empty bytes, so a test that must tell absent from empty
// checks the pointer as well.
Bytes bytesOf(YData* data) {
    if (!data)
        return {};
    const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
    return Bytes(bytes, bytes + data->length());
}

// The challenge as the viewer reads it from command 14.
template <class Exchange>
vkpViewer::Exchange viewerFor(Exchange* server) {
    VKPCmdDHChallenge challenge;
    // EXPECT and not ASSERT, because a googletest ASSERT can only return from a void function.
    // After a failure the viewer is still returned, and the caller's own checks go on with it.
    EXPECT_EQ(server->challenge(&challenge), kYResultOK);
    YWriteByteBuffer writer;
    EXPECT_EQ(challenge.encode(&writer), kYResultOK);
    vkpViewer::Exchange viewer;
    EXPECT_TRUE(viewer.parseChallenge(Bytes(writer.bytes(), writer.bytes() + writer.length())));
    return viewer;
}

TEST(VKPServerAuthDH, TheChallengeIsTheOakleyGroupWithGeneratorTwo) {
    YSmartPtr<VKPServerAuthDH2> exchange = VKPServerAuthDH2::create();
    ASSERT_TRUE(exchange);
    vkpViewer::Exchange viewer = viewerFor(exchange.get());
    EXPECT_EQ(viewer.generator, 2);
    EXPECT_EQ(viewer.prime, vkpViewer::numberBytes(vkpViewer::rfc2409Prime().get(), 128));
    ASSERT_EQ(viewer.serverPublic.size(), 128u);
    // Two exchanges draw different exponents.
    vkpViewer::Exchange other = viewerFor(VKPServerAuthDH2::create().get());
    EXPECT_NE(viewer.serverPublic, other.serverPublic);
}

TEST(VKPServerAuthDH, TheFirstExchangeYieldsTwoSixtyFourByteFields) {
    YSmartPtr<VKPServerAuthDH> exchange = VKPServerAuthDH::create();
    vkpViewer::Exchange viewer = viewerFor(exchange.get());
    ASSERT_TRUE(viewer.agree());
    VKPCmdDHResponse response;
    const Bytes bytes = viewer.response1("alice", "pw");
    // std::copy checks no bounds: response.bytes must be at least as long as what response1()
    // returns.
    std::copy(bytes.begin(), bytes.end(), response.bytes);
    YSmartPtr<YMutableData> user, password;
    ASSERT_EQ(exchange->respond(&response, &user, &password), kYResultOK);
    // The fields come out in full, padding included: "alice" is followed by 59 zero bytes and "pw"
    // by 62. Trimming them is left to whoever uses the fields.
    Bytes expectedUser(64, 0), expectedPassword(64, 0);
    std::memcpy(expectedUser.data(), "alice", 5);
    std::memcpy(expectedPassword.data(), "pw", 2);
    EXPECT_EQ(bytesOf(user.get()), expectedUser);
    EXPECT_EQ(bytesOf(password.get()), expectedPassword);
}

TEST(VKPServerAuthDH, ASecretWithLeadingZerosIsHashedWithoutThem) {
    // Exponents until the shared secret is shorter than the prime (about one in 256).
    YSmartPtr<VKPServerAuthDH2> exchange = VKPServerAuthDH2::create();
    vkpViewer::Exchange viewer = viewerFor(exchange.get());
    int attempts = 0;
    // The server's challenge stays the same, and only the viewer agrees anew in each round. The
    // limit of 100000 attempts turns a secret that never gets shorter into a failure instead of an
    // endless loop.
    do {
        ASSERT_TRUE(viewer.agree());
        ASSERT_LT(++attempts, 100000);
    } while (viewer.secret.size() == 128);
    YSmartPtr<YMutableData> first, second;
    ASSERT_EQ(exchange->respond(YData::dataWithBytes(viewer.body2({}, vkpViewer::textBytes("code")).data(),
                                                     viewer.body2({}, vkpViewer::textBytes("code")).size())
                                    .get(),
                                &first, &second),
              kYResultOK);
    // The first field was sent empty and arrives as null, not as data of length zero.
    EXPECT_FALSE(first);
    EXPECT_EQ(bytesOf(second.get()), vkpViewer::textBytes("code"));
    // The key shows which bytes were hashed: if one side kept the leading zero and the other
    // dropped it, these 16 bytes would differ.
    EXPECT_EQ(bytesOf(exchange->agreedKey().get()), Bytes(viewer.key, viewer.key + 16));
}

// The group is shared by every exchange of the process: exchanges on several threads at once each
// agree with their viewer, and the first use (which makes the group) may be on any of them.
TEST(VKPServerAuthDHThreads, ExchangesOnSeveralThreadsAgreeAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kExchanges = 8;
    // Each thread writes only its own element and the vector is not resized while they run, so no
    // lock is needed. The counts are read after the joins.
    std::vector<int> agreed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &agreed] {
            for (int i = 0; i < kExchanges; ++i) {
                YSmartPtr<VKPServerAuthDH2> exchange = VKPServerAuthDH2::create();
                if (!exchange)
                    return;
                vkpViewer::Exchange viewer = viewerFor(exchange.get());
                if (!viewer.agree())
                    return;
                const Bytes body = viewer.body2(vkpViewer::textBytes("user"), vkpViewer::textBytes("code"));
                YSmartPtr<YMutableData> first, second;
                // The order of the conditions matters: respond() has to run before agreedKey() and
                // the second field are looked at. A failure in any of them ends the thread, and
                // its low count is reported at the end.
                if (exchange->respond(YData::dataWithBytes(body.data(), body.size()).get(), &first, &second) !=
                        kYResultOK ||
                    bytesOf(exchange->agreedKey().get()) != Bytes(viewer.key, viewer.key + 16) ||
                    bytesOf(second.get()) != vkpViewer::textBytes("code"))
                    return;
                ++agreed[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(agreed[t], kExchanges) << "thread " << t;
}

TEST(VKPServerAuthDH, SecondExchangeBodiesOfTheWrongShapeAreRefused) {
    // 127 and 129 lie directly beside the 128 bytes of a public value.
    for (size_t length : {0, 100, 127, 129, 200, 255}) {
        SCOPED_TRACE(length);
        YSmartPtr<VKPServerAuthDH2> exchange = VKPServerAuthDH2::create();
        vkpViewer::Exchange viewer = viewerFor(exchange.get());
        ASSERT_TRUE(viewer.agree());
        // A valid public value at the end, so that only the length is wrong.
        Bytes body(length >= 128 ? length - 128 : 0, 0);
        // A length of 200 gives 72 zero bytes and then the whole public value; a length of 100
        // gives only its first 100 bytes.
        body.insert(body.end(), viewer.publicValue.begin(), viewer.publicValue.begin() + std::min<size_t>(length, 128));
        YSmartPtr<YMutableData> first, second;
        EXPECT_EQ(exchange->respond(YData::dataWithBytes(body.data(), body.size()).get(), &first, &second), kYResultFail);
        // A refused body must leave no key behind that later encryption could pick up.
        EXPECT_FALSE(exchange->agreedKey());
    }
}

TEST(VKPServerAuthDH, TheFieldParserKeepsAbsentAbsent) {
    struct Row {
        const char* name;
        Bytes plaintext;
        YResult result;
        const char* first;
        const char* second;
    };
    // The length before each field is a zigzag number: 4 stands for 2 bytes, 8 for 4 and 1 for -1.
    // In the last row 8 promises four bytes and only one follows.
    const Row rows[] = {
        {"nothing", {}, kYResultInsufficientData, nullptr, nullptr},
        {"both empty", {0, 0}, kYResultOK, nullptr, nullptr},
        {"first only", {4, 'a', 'b', 0}, kYResultOK, "ab", nullptr},
        {"second only, padding after", {0, 4, 'c', 'd', 0, 0, 0}, kYResultOK, nullptr, "cd"},
        {"negative length", {1}, kYResultOverflow, nullptr, nullptr},
        {"first cut", {4, 'a'}, kYResultInsufficientData, nullptr, nullptr},
        {"second cut keeps the first", {4, 'a', 'b', 8, 'x'}, kYResultInsufficientData, "ab", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableData> first, second;
        const YResult result = VKPServerAuthDH2::parseFields(row.plaintext.data(), row.plaintext.size(), &first, &second);
        // The fields are checked after errors too: the first may already be set when the second
        // fails, so a field that is present does not mean success.
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(bytesOf(first.get()), row.first ? vkpViewer::textBytes(row.first) : Bytes());
        EXPECT_EQ(static_cast<bool>(first), row.first != nullptr);
        EXPECT_EQ(bytesOf(second.get()), row.second ? vkpViewer::textBytes(row.second) : Bytes());
        EXPECT_EQ(static_cast<bool>(second), row.second != nullptr);
    }
}

}  // namespace
