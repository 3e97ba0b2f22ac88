/*
 * Checks how a connection object is chosen and set up for a request. Fake connections are
 * registered in a class factory made for the test; the factory method then picks one by the flags
 * and the process's current proxy settings, and configures it through its setters, which the fakes
 * record. The last test uses the process's own registry instead and expects the generic
 * connection. Proxy settings are global to the process, so the test that changes them puts the old
 * ones back after each row.
 */
#include "modules/HTTPProto/YHTTPConnection.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YClassFactory.h"
#include "foundation/YConstantString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPConnectionGeneric.h"
#include "modules/ProxyClients/YProxySettings.h"
#include "modules/ProxyClients/YProxySettingsCustom.h"

namespace {

// Connection doubles that record what the factory configured; the system-proxy answer is the
// class's.
template <bool kSystem>
class FakeConnection : public YHTTPConnection {
public:
    // Fixed by the template argument, so a row can offer the factory one connection that uses the
    // system proxy and one that does not.
    bool usesSystemProxy() override { return kSystem; }
    void setRequest(YHTTPRequest* request) override {
        // The request is held by a smart pointer, so currentRequest can return the same object
        // later.
        m_request = request;
        order += "R";
    }
    void setKeepAlive(bool value) override {
        keepAlive = value;
        order += "K";
    }
    void setCookieManager(YHTTPCookieManager*) override {}
    void setCredentialStorage(YHTTPCredentialStorage*) override {}
    void setUsesProxySettings(bool value) override {
        usesProxy = value;
        order += "P";
    }
    void setVerifiesCertificate(bool value) override {
        verifies = value;
        order += "V";
    }
    void start() override {}
    void cancel() override {}
    void setTimeout(double) override {}
    YSmartPtr<YHTTPRequest> currentRequest() override { return m_request; }
    void abort() override {}
    void restart() override {}
    YResult useCredential(YHTTPCredential*, YHTTPAuthChallenge*) override { return 0; }

    bool keepAlive = false, usesProxy = false, verifies = false;
    // One letter per setter call, in call order: R request, K keep-alive, P proxy settings, V
    // certificate check. A missing, repeated or moved call changes the string.
    std::string order;

private:
    YSmartPtr<YHTTPRequest> m_request;
};

Y_STATICS(FakeDirectA);
Y_STATICS(FakeDirectB);
Y_STATICS(FakeSystem);
// A and B behave alike and differ only in type name, which is how a test can tell which of two
// equally suitable connections was taken.
class FakeDirectA final : public YInherits<FakeConnection<false>, FakeDirectA_statics::typeNameVal> {};
class FakeDirectB final : public YInherits<FakeConnection<false>, FakeDirectB_statics::typeNameVal> {};
class FakeSystem final : public YInherits<FakeConnection<true>, FakeSystem_statics::typeNameVal> {};

Y_STATICS(FakeProxySettings);
// Settings of another class than the custom ones, answering isSystemProxy as told.
class FakeProxySettings final : public YInherits<YProxySettings, FakeProxySettings_statics::typeNameVal> {
public:
    explicit FakeProxySettings(bool system) : m_system(system) {}
    // No proxy is supplied; the tests here use these settings for their isSystemProxy answer.
    YSmartPtr<YProxyInfo> proxyForScheme(YString*) override { return nullptr; }
    bool isSystemProxy() override { return m_system; }

private:
    bool m_system;
};

// Restores the process's proxy settings after a test changed them.
class ProxySettingsScope {
public:
    // The current settings are saved in the initializer list, before the body overwrites them. The
    // smart pointer keeps them alive while others are installed.
    explicit ProxySettingsScope(YProxySettings* settings) : m_saved(YProxySettings::currentSettings()) {
        YProxySettings::setCurrentSettings(settings);
    }
    ~ProxySettingsScope() { YProxySettings::setCurrentSettings(m_saved); }

private:
    YSmartPtr<YProxySettings> m_saved;
};

YSmartPtr<YHTTPRequest> request() {
    return YHTTPRequest::requestWithURL(YURL::URLWithString(YSTR("http://127.0.0.1:1/x")));
}

// A missing connection becomes the text "(null)", so that rows expecting none can be compared as
// strings like the others.
const char* classOf(YHTTPConnection* connection) {
    return connection ? connection->className() : "(null)";
}

TEST(YHTTPConnectionTest, ChoosesImplementationTable) {
    enum Settings { kNone, kCustom, kOtherDirect, kOtherSystem };
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, YClassCreator>> implementations;
        Settings settings;
        uint32_t flags;
        const char* expected;
    };
    const std::pair<const char*, YClassCreator> a{FakeDirectA_statics::typeNameVal,
                                                  yClassCreator<FakeDirectA>};
    const std::pair<const char*, YClassCreator> b{FakeDirectB_statics::typeNameVal,
                                                  yClassCreator<FakeDirectB>};
    const std::pair<const char*, YClassCreator> s{FakeSystem_statics::typeNameVal, yClassCreator<FakeSystem>};
    // With a single implementation there is no choice to make. With two, the wanted kind is the
    // system one if there are no settings or if they answer isSystemProxy with true, and a direct
    // one for custom settings, for settings answering false, or under the no-proxy flag. Two
    // direct connections without settings therefore give none, while with custom settings the
    // first of them is taken.
    const Row rows[] = {
        {"one implementation is taken although a system proxy is wanted", {a}, kNone, 0, "FakeDirectA"},
        {"two direct ones, no settings: none fits", {a, b}, kNone, 0, "(null)"},
        {"two direct ones, custom settings: the first", {a, b}, kCustom, 0, "FakeDirectA"},
        {"no settings want the system one", {a, s}, kNone, 0, "FakeSystem"},
        {"no-proxy flag skips the settings", {a, s}, kNone, YHTTPConnection::kNoProxy, "FakeDirectA"},
        {"other settings answering direct", {s, a}, kOtherDirect, 0, "FakeDirectA"},
        {"other settings answering system", {a, s}, kOtherSystem, 0, "FakeSystem"},
        {"nothing registered", {}, kNone, 0, "(null)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh factory per row keeps the registrations of one row from being found in the next.
        YSmartPtr<YClassFactory> factory = YClassFactory::create();
        for (const auto& [name, creator] : row.implementations)
            factory->registerImplementation(name, YHTTPConnection_statics::typeNameVal, creator, 1);
        // Stays null for kNone, and null is then installed as the current settings: that is how a
        // row says that there are none.
        YSmartPtr<YProxySettings> settings;
        if (row.settings == kCustom)
            settings = YProxySettingsCustom::settings();
        else if (row.settings != kNone)
            settings = YSmartPtr<YProxySettings>(new FakeProxySettings(row.settings == kOtherSystem));
        // Lives until the end of the row, so the settings are in force during the choice below and
        // are restored before the next row starts.
        ProxySettingsScope scope(settings);
        YSmartPtr<YHTTPConnection> c =
            YHTTPConnection::connectionWithRequestFromFactory(request(), row.flags, factory);
        EXPECT_STREQ(classOf(c), row.expected);
    }
}

TEST(YHTTPConnectionTest, FlagsConfigureInOrder) {
    struct Row {
        const char* name;
        uint32_t flags;
        bool keepAlive, usesProxy, verifies;
    };
    // Each flag bit switches one feature off, so a set bit reaches its setter as false. The value
    // 7 is 1 + 2 + 4, and all three setters get false.
    const Row rows[] = {
        {"defaults", 0, true, true, true},     {"no persistent connection", 1, false, true, true},
        {"no proxy", 2, true, false, true},    {"no certificate check", 4, true, true, false},
        {"all three", 7, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YClassFactory> factory = YClassFactory::create();
        factory->registerImplementation(FakeDirectA_statics::typeNameVal,
                                        YHTTPConnection_statics::typeNameVal, yClassCreator<FakeDirectA>, 1);
        YSmartPtr<YHTTPRequest> r = request();
        YSmartPtr<YHTTPConnection> c =
            YHTTPConnection::connectionWithRequestFromFactory(r, row.flags, factory);
        // The recorded fields belong to the fake and not to YHTTPConnection, so the concrete type
        // has to be recovered first.
        FakeDirectA* fake = yQuery<FakeDirectA>(c.get());
        ASSERT_NE(fake, nullptr);
        EXPECT_EQ(fake->order, "RKPV");
        EXPECT_EQ(fake->keepAlive, row.keepAlive);
        EXPECT_EQ(fake->usesProxy, row.usesProxy);
        EXPECT_EQ(fake->verifies, row.verifies);
        // Compares pointers: the connection must hold the very request that was passed in, not an
        // equal one.
        EXPECT_EQ(c->currentRequest().get(), r.get());
    }
}

TEST(YHTTPConnectionTest, ProcessRegistryAnswersTheGenericConnection) {
    // Flags 7 switch keep-alive, proxy settings and the certificate check off together; the
    // timeout and cookie manager checked below are there without the test setting them.
    YSmartPtr<YHTTPConnection> c = YHTTPConnection::connectionWithRequest(request(), 7);
    YHTTPConnectionGeneric* generic = yQuery<YHTTPConnectionGeneric>(c.get());
    ASSERT_NE(generic, nullptr);
    EXPECT_NE(yQuery<YHTTPConnection>(c.get()), nullptr);
    EXPECT_FALSE(generic->keepAlive());
    EXPECT_FALSE(generic->usesProxySettings());
    EXPECT_FALSE(generic->verifiesCertificate());
    EXPECT_FALSE(generic->usesSystemProxy());
    EXPECT_EQ(generic->timeout(), 60.0);
    EXPECT_NE(generic->cookieManager(), nullptr);

    c = YHTTPConnection::connectionWithRequest(request(), 0);
    // generic is a plain pointer to the object c held before, so it has to be queried again once c
    // is reassigned.
    generic = yQuery<YHTTPConnectionGeneric>(c.get());
    ASSERT_NE(generic, nullptr);
    EXPECT_TRUE(generic->keepAlive());
    EXPECT_TRUE(generic->usesProxySettings());
    EXPECT_TRUE(generic->verifiesCertificate());
}

}  // namespace
