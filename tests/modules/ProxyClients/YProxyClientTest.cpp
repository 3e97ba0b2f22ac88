/*
 * Tests the proxy client base class without a network. A small subclass hands in-memory streams to
 * setStreams, and the first test checks that the getters return those same objects and that a
 * cancel made through MCancellable reaches both. The second test asks the static lookup for a
 * client and expects none for a null proxy or an unknown type.
 */
#include "modules/ProxyClients/YProxyClient.h"

#include <gtest/gtest.h>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"

namespace {

// The least client: it takes the streams and accepts one made-up type. Never registered, so the
// registry's chain stays what the library registers.
Y_STATICS(YProxyClientTestClient);
class YProxyClientTestClient : public YInherits<YProxyClient, YProxyClientTestClient_statics::typeNameVal> {
public:
    bool canHandleProxy(YProxyInfo* proxy) override {
        return YString::isEqualStrings(proxy->type().get(), YString::constantString("test").get());
    }
    // Only the two streams are used, so the test can pass null for everything else.
    YResult connectThroughProxy(YString*,
                                YInputStream* input,
                                YOutputStream* output,
                                YHostEndpoint*,
                                YString*,
                                YString*) override {
        setStreams(input, output);
        return kYResultOK;
    }
    YResult connectThroughProxyAsync(YRunLoop*,
                                     YString*,
                                     YInputStream*,
                                     YOutputStream*,
                                     YHostEndpoint*,
                                     YString*,
                                     YString*,
                                     YProxyClientCompletion*) override {
        // Returns at once and never calls the completion.
        return kYResultNotImplemented;
    }
    void cancelConnectAsync() override {}
};

// The order matters: the getters and cancel are first tried on an empty client, then the streams
// are stored, and the cancel comes last because it changes their state.
TEST(YProxyClientTest, StreamsAndCancel) {
    YSmartPtr<YProxyClientTestClient> client(new YProxyClientTestClient());
    EXPECT_FALSE(client->inputStream());
    EXPECT_FALSE(client->outputStream());
    client->cancel();  // nothing stored yet: no effect

    YSmartPtr<YDataInputStream> input = YDataInputStream::inputStreamWithBytes("x", 1);
    YSmartPtr<YMutableData> sink = YMutableData::data();
    YSmartPtr<YDataOutputStream> output = YDataOutputStream::outputStreamToData(sink.get());
    ASSERT_EQ(client->connectThroughProxy(nullptr, input.get(), output.get(), nullptr, nullptr, nullptr), 0);
    // Compares addresses, so a wrapper or a copy of the stream would fail.
    EXPECT_EQ(client->inputStream().get(), input.get());
    EXPECT_EQ(client->outputStream().get(), output.get());

    // The MCancellable operation is the client's cancel: it cancels both stored streams.
    MCancellable* cancellable = yQuery<MCancellable>(client.get());
    // Has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(cancellable, nullptr);
    cancellable->cancel();
    EXPECT_TRUE(input->isCancelled());
    EXPECT_TRUE(output->isCancelled());
    // The base class must be found by its own type name even though the object is of the subclass.
    EXPECT_NE(client->queryClass(YProxyClient_statics::typeNameVal), nullptr);
}

TEST(YProxyClientTest, LookupWithoutAMatchingClient) {
    EXPECT_FALSE(YProxyClient::proxyClientForProxy(nullptr));
    // No client speaks these types, whatever the library registers: type names are exact.
    for (const char* type : {"SOCKS5", "Socks", "HTTP", "ftp", ""}) {
        SCOPED_TRACE(type);
        // Host and port are filled in, so the type is what the lookup has to turn down.
        YSmartPtr<YProxyInfo> proxy =
            YProxyInfo::proxyWithType(YString::stringWithUTF8String(type).get(),
                                      YString::stringWithUTF8String("proxy").get(), 1080, nullptr, nullptr);
        EXPECT_FALSE(YProxyClient::proxyClientForProxy(proxy.get()));
    }
}

}  // namespace
