/*
 * Checks socket addresses and endpoints through their public results: numeric text and Unix paths
 * become address objects, which are read back as text, raw values, system records, hashes and
 * orderings. The endpoint tests add a port to an address and follow it through records and URLs,
 * mostly as round trips that must end in an equal object. Small helpers turn null results into
 * printable text, so a failed expectation shows what came back. Expected IPv4 values are in
 * network byte order unless a check names host order, and the byte layouts assume a little-endian
 * Linux system.
 */
#include "net/YSocketAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "tests/support/YTestLogging.h"

namespace {

// Gives null when the text is no numeric address, so tests that go on to use the result assert it
// first or pass text known to parse. The temporary string lives until the end of the full
// expression, which covers the factory call.
YSmartPtr<YSocketAddress> parse(const char* text) {
    return YSocketAddress::addressWithString(YString::stringWithUTF8String(text).get());
}

// A null string becomes "(null)", which keeps it distinct from an empty string; the unnamed Unix
// peer test depends on that difference.
std::string socketAddressTextOf(YString* string) {
    return string ? string->UTF8String() : "(null)";
}

// "(unparsed)" means no address object was made, while "(null)" means an address exists but has no
// text. A failing table row therefore shows which of the two steps went wrong.
std::string socketAddressAddressText(const char* numeric) {
    YSmartPtr<YSocketAddress> address = parse(numeric);
    return address ? socketAddressTextOf(address->addressString().get()) : "(unparsed)";
}

uint32_t ipv4(const char* text) {
    in_addr value;
    EXPECT_EQ(inet_pton(AF_INET, text, &value), 1) << text;
    return value.s_addr;
}

// Output printed on the debug console while `body` runs, at console level `level`.
template <class F>
std::string socketAddressConsoleOutputOf(int32_t level, F body) {
    // The console level is state shared by the whole process, so it is saved here and put back
    // after the body, keeping later tests at the level they started with.
    const int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(level);
    // Googletest allows one stdout capture at a time, so the body must not start another or call
    // this helper again.
    testing::internal::CaptureStdout();
    body();
    std::string output = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(saved);
    return output;
}

// --- texts ---------------------------------------------------------------------------------------

struct TextRow {
    // Label for SCOPED_TRACE, so a failure inside the loop names its row.
    const char* name;
    const char* input;
    const char* expected;
};

// IPv6 output is lowercase with four digits per group, and at most one run of zero groups becomes
// "::". The longest run wins, and the first among equals. In 1:0:0:2:0:0:0:3 the runs are two
// groups at index 1 and three at index 4, so the second is replaced. A run reaching the last group
// is written out in full unless the whole address is zero. This differs from what inet_ntop
// prints, so the two texts must not be compared directly.
const TextRow kTextRows[] = {
    {"ipv4", "192.168.1.20", "192.168.1.20"},
    {"ipv4 any", "0.0.0.0", "0.0.0.0"},
    {"ipv6 all zero", "::", "::"},
    {"ipv6 interior run", "fe80::1234:5678:9abc:def0", "fe80::1234:5678:9abc:def0"},
    {"ipv6 leading run, leading zeros kept", "::ffff:c0a8:101", "::ffff:c0a8:0101"},
    {"ipv6 loopback", "::1", "::0001"},
    // The run at the last group is no candidate; the single-group run at index 1 is.
    {"ipv6 trailing run not compressed", "1:0:2:3:4:5:6:0", "0001::0002:0003:0004:0005:0006:0000"},
    {"ipv6 only trailing run", "2001:db8::", "2001:0db8:0000:0000:0000:0000:0000:0000"},
    {"ipv6 longest run wins", "1:0:0:2:0:0:0:3", "0001:0000:0000:0002::0003"},
    {"ipv6 earliest of equal runs", "1:0:0:2:0:0:3:4", "0001::0002:0000:0000:0003:0004"},
    {"ipv6 no zero group", "1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
    {"ipv6 uppercase input", "FE80::A", "fe80::000a"},
    {"ipv6 mapped text", "::ffff:1.2.3.4", "::ffff:0102:0304"},
};

TEST(YSocketAddressTest, AddressTexts) {
    for (const TextRow& row : kTextRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(socketAddressAddressText(row.input), row.expected);
    }
}

// Parsing does no name lookup and wants all four IPv4 parts, so "1.2.3" fails although inet_aton
// would take it. Brackets belong to URL syntax and are refused here, while the endpoint URL tests
// accept them.
TEST(YSocketAddressTest, AddressWithStringRejectsNonNumericText) {
    EXPECT_FALSE(parse("localhost"));
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("1.2.3"));
    EXPECT_FALSE(parse("[::1]"));
    EXPECT_FALSE(parse("256.1.1.1"));
    EXPECT_FALSE(YSocketAddress::addressWithString(static_cast<YString*>(nullptr)));
}

TEST(YSocketAddressTest, FamiliesAndValues) {
    YSmartPtr<YSocketAddress> v4 = parse("1.2.3.4");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->family(), kYSocketAddressFamilyIPv4);
    EXPECT_EQ(v4->ipv4Value(), ipv4("1.2.3.4"));
    // Host order puts the first part in the highest byte: 1, 2, 3, 4 give 0x01020304. The value
    // checked just before holds the same bytes in network order.
    EXPECT_EQ(v4->ipv4HostOrder(), 0x01020304u);
    EXPECT_FALSE(v4->unixPath());
    // The object answers to the name of its concrete class as well as to that of the base class,
    // although it was made through the base class factory.
    EXPECT_NE(v4->queryClass(YSocketAddressPosix_statics::typeNameVal), nullptr);
    EXPECT_NE(v4->queryClass(YSocketAddress_statics::typeNameVal), nullptr);

    YSmartPtr<YSocketAddress> v6 = parse("fe80::1");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->family(), kYSocketAddressFamilyIPv6);
    EXPECT_EQ(v6->ipv4Value(), 0u);
    uint8_t bytes[16];
    v6->getIPv6Bytes(bytes);
    EXPECT_EQ(bytes[0], 0xfe);
    EXPECT_EQ(bytes[1], 0x80);
    EXPECT_EQ(bytes[15], 1);
    // The two halves are the raw bytes 0 to 7 and 8 to 15 in memory order, not converted to host
    // integers. Comparing them as numbers on a little-endian machine would not give address order.
    const YIPv6Value halves = v6->ipv6Value();
    EXPECT_EQ(std::memcmp(&halves.first, bytes, 8), 0);
    EXPECT_EQ(std::memcmp(&halves.second, bytes + 8, 8), 0);

    YSmartPtr<YSocketAddress> unixAddress =
        YSocketAddress::addressWithUnixPath(YString::stringWithUTF8String("/tmp/agent.sock").get());
    EXPECT_EQ(unixAddress->family(), kYSocketAddressFamilyUnix);
    EXPECT_EQ(socketAddressTextOf(unixAddress->unixPath().get()), "/tmp/agent.sock");
    EXPECT_EQ(socketAddressTextOf(unixAddress->addressString().get()), "/tmp/agent.sock");

    // A freshly created address has no family until it is filled, and both its text and its record
    // are then null rather than empty.
    YSmartPtr<YSocketAddress> none = YSocketAddressPosix::create();
    EXPECT_EQ(none->family(), kYSocketAddressFamilyNone);
    EXPECT_FALSE(none->addressString());
    EXPECT_FALSE(none->sockaddrData(80));
}

TEST(YSocketAddressTest, WellKnownAddresses) {
    EXPECT_EQ(socketAddressTextOf(YSocketAddress::anyIPv4Address()->addressString().get()), "0.0.0.0");
    EXPECT_EQ(socketAddressTextOf(YSocketAddress::loopbackIPv4Address()->addressString().get()), "127.0.0.1");
    EXPECT_EQ(socketAddressTextOf(YSocketAddress::anyIPv6Address()->addressString().get()), "::");
    EXPECT_EQ(socketAddressTextOf(YSocketAddress::loopbackIPv6Address()->addressString().get()), "::0001");
    EXPECT_TRUE(YSocketAddress::loopbackIPv4Address()->isLoopback());
    EXPECT_TRUE(YSocketAddress::loopbackIPv6Address()->isLoopback());
    EXPECT_TRUE(YSocketAddress::anyIPv4Address()->isAny());
    EXPECT_FALSE(YSocketAddress::anyIPv6Address()->isAny());
}

struct PredicateRow {
    const char* address;
    bool loopback;
    bool isPrivate;
    bool any;
};

const PredicateRow kPredicateRows[] = {
    {"127.0.0.1", true, false, false},    {"127.0.0.2", false, false, false},  // only exactly 127.0.0.1
    {"::1", true, false, false},          {"10.1.2.3", false, true, false},
    {"172.16.0.1", false, true, false},   {"172.31.255.255", false, true, false},
    {"172.32.0.1", false, false, false},  {"192.168.7.7", false, true, false},
    {"169.254.1.1", false, false, false},  // link-local is not private
    {"8.8.8.8", false, false, false},     {"0.0.0.0", false, false, true},
    {"::", false, false, false},  // isAny is IPv4 only
    {"fd12::1", false, true, false},      {"fc00::1", false, false, false},
};

TEST(YSocketAddressTest, Predicates) {
    for (const PredicateRow& row : kPredicateRows) {
        SCOPED_TRACE(row.address);
        YSmartPtr<YSocketAddress> address = parse(row.address);
        // A fatal check, because the predicates below dereference the pointer.
        ASSERT_TRUE(address);
        EXPECT_EQ(address->isLoopback(), row.loopback);
        EXPECT_EQ(address->isPrivate(), row.isPrivate);
        EXPECT_EQ(address->isAny(), row.any);
    }
    // A Unix-domain address answers false to all three predicates, so callers need not check the
    // family before asking.
    YSmartPtr<YSocketAddress> unixAddress =
        YSocketAddress::addressWithUnixPath(YString::constantString("/x").get());
    EXPECT_FALSE(unixAddress->isLoopback());
    EXPECT_FALSE(unixAddress->isPrivate());
    EXPECT_FALSE(unixAddress->isAny());
}

TEST(YSocketAddressTest, MulticastRange) {
    EXPECT_FALSE(YSocketAddress::isMulticastIPv4Value(ipv4("224.0.0.255")));  // 224.0.0.0/24 excluded
    EXPECT_TRUE(YSocketAddress::isMulticastIPv4Value(ipv4("224.0.1.0")));
    EXPECT_TRUE(YSocketAddress::isMulticastIPv4Value(ipv4("239.255.255.255")));
    EXPECT_FALSE(YSocketAddress::isMulticastIPv4Value(ipv4("240.0.0.0")));
    EXPECT_FALSE(YSocketAddress::isMulticastIPv4Value(ipv4("223.255.255.255")));
}

TEST(YSocketAddressTest, MappedAndCompatibleBytes) {
    YSmartPtr<YSocketAddress> mapped = parse("::ffff:1.2.3.4");
    ASSERT_TRUE(mapped);
    // Mapped text stays an IPv6 address and is not turned into IPv4 on parsing. Code that wants
    // the inner IPv4 value has to ask for it, as the next calls do.
    EXPECT_EQ(mapped->family(), kYSocketAddressFamilyIPv6);
    uint32_t value = 0;
    EXPECT_EQ(YSocketAddress::getIPv4FromMapped(mapped.get(), &value), 0);
    EXPECT_EQ(value, ipv4("1.2.3.4"));
    // Only a mapped IPv6 address yields a value. Another IPv6 address and a plain IPv4 address
    // both return -1, so a caller handling either kind must deal with IPv4 separately.
    EXPECT_EQ(YSocketAddress::getIPv4FromMapped(parse("::1").get(), &value), -1);
    EXPECT_EQ(YSocketAddress::getIPv4FromMapped(parse("1.2.3.4").get(), &value), -1);

    uint8_t bytes[16];
    // The opposite direction: ten zero bytes, two 0xff bytes, then the four IPv4 bytes in network
    // order. The call must succeed before the array is read, as nothing else has filled it.
    ASSERT_EQ(YSocketAddress::getIPv4MappedBytes(parse("1.2.3.4").get(), bytes), 0);
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
    EXPECT_TRUE(YSocketAddress::isIPv4MappedBytes(bytes));
    EXPECT_FALSE(YSocketAddress::isIPv4CompatibleBytes(bytes));
    EXPECT_EQ(YSocketAddress::getIPv4MappedBytes(parse("::1").get(), bytes), -1);
    EXPECT_EQ(YSocketAddress::getIPv4MappedBytes(parse("1.2.3.4").get(), nullptr), -1);

    // Compatible form differs from mapped form only in bytes 10 and 11, which are zero instead of
    // 0xff. Each check must refuse the other's form.
    const uint8_t compatible[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 6};
    EXPECT_TRUE(YSocketAddress::isIPv4CompatibleBytes(compatible));
    EXPECT_FALSE(YSocketAddress::isIPv4MappedBytes(compatible));
}

// --- object operations ---------------------------------------------------------------------------

TEST(YSocketAddressTest, EqualityAndHash) {
    EXPECT_TRUE(parse("1.2.3.4")->isEqual(parse("1.2.3.4").get()));
    EXPECT_FALSE(parse("1.2.3.4")->isEqual(parse("1.2.3.5").get()));
    // The family takes part in equality, so an IPv4 address and its mapped IPv6 form differ even
    // though they carry the same four bytes.
    EXPECT_FALSE(parse("1.2.3.4")->isEqual(parse("::ffff:1.2.3.4").get()));
    // Equality works on the parsed bytes, so two spellings of one address are equal.
    EXPECT_TRUE(parse("fe80::1")->isEqual(parse("fe80:0::1").get()));
    EXPECT_FALSE(parse("fe80::1")->isEqual(parse("fe80::2").get()));
    EXPECT_FALSE(parse("1.2.3.4")->isEqual(YString::constantString("1.2.3.4").get()));
    EXPECT_FALSE(parse("1.2.3.4")->isEqual(nullptr));

    YSmartPtr<YString> path = YString::stringWithUTF8String("/run/a");
    EXPECT_TRUE(
        YSocketAddress::addressWithUnixPath(path.get())
            ->isEqual(
                YSocketAddress::addressWithUnixPath(YString::stringWithUTF8String("/run/a").get()).get()));
    EXPECT_FALSE(
        YSocketAddress::addressWithUnixPath(path.get())
            ->isEqual(YSocketAddress::addressWithUnixPath(YString::constantString("/run/b").get()).get()));
    // A null path is accepted, and two addresses without a path are equal to each other.
    EXPECT_TRUE(YSocketAddress::addressWithUnixPath(nullptr)->isEqual(
        YSocketAddress::addressWithUnixPath(nullptr).get()));

    // Family-0 addresses are never equal, not even to themselves.
    YSmartPtr<YSocketAddress> none = YSocketAddressPosix::create();
    EXPECT_FALSE(none->isEqual(YSocketAddressPosix::create().get()));
    EXPECT_FALSE(none->isEqual(none.get()));

    // The IPv4 hash is the network-order value itself.
    EXPECT_EQ(parse("1.2.3.4")->hash(), ipv4("1.2.3.4"));
    // The first 8 bytes fe 80 00 00 00 00 00 01 as a little-endian integer.
    EXPECT_EQ(parse("fe80:0:0:1::")->hash(), 0x01000000000080feull);
    // The final 1 lies in the last eight bytes and leaves no trace in the hash: only fe 80
    // remains, read as 0x80fe. Addresses that share their first 64 bits therefore collide, and
    // isEqual has to tell them apart.
    EXPECT_EQ(parse("fe80::1")->hash(), 0x80feull);
    // The path does not enter the hash here even though equality compares it. Equal addresses
    // still have equal hashes, which is what hashed containers require.
    EXPECT_EQ(YSocketAddress::addressWithUnixPath(path.get())->hash(), 0u);
    EXPECT_EQ(none->hash(), 0u);
}

TEST(YSocketAddressTest, DescriptionAndCopies) {
    EXPECT_EQ(socketAddressTextOf(parse("1.2.3.4")->description().get()), "<sa: 1.2.3.4>");
    EXPECT_EQ(socketAddressTextOf(parse("fe80::1")->description().get()), "<sa: fe80::0001>");
    EXPECT_EQ(
        socketAddressTextOf(
            YSocketAddress::addressWithUnixPath(YString::constantString("/s").get())->description().get()),
        "<sa: /s>");

    for (const char* text : {"1.2.3.4", "fe80::1"}) {
        SCOPED_TRACE(text);
        YSmartPtr<YSocketAddress> address = parse(text);
        YSmartPtr<YObject> copy = address->copy();
        ASSERT_TRUE(copy);
        // The copy has to be a separate object with an equal value, since an address can be
        // refilled in place and a shared one would change along with it.
        EXPECT_NE(copy.get(), address.get());
        EXPECT_TRUE(copy->isEqual(address.get()));
        EXPECT_FALSE(address->mutableCopy());
    }
    YSmartPtr<YSocketAddress> unixAddress =
        YSocketAddress::addressWithUnixPath(YString::constantString("/s").get());
    EXPECT_TRUE(unixAddress->copy()->isEqual(unixAddress.get()));
    // An address without a family cannot be copied; the result is null, so callers must check it.
    EXPECT_FALSE(YSocketAddressPosix::create()->copy());
}

TEST(YSocketAddressTest, Compare) {
    YSmartPtr<YSocketAddress> v4 = parse("255.255.255.255");
    YSmartPtr<YSocketAddress> v6 = parse("::");
    YSmartPtr<YSocketAddress> unixAddress =
        YSocketAddress::addressWithUnixPath(YString::constantString("").get());
    // The family decides before the value, in the order IPv4, IPv6, Unix. That is why the highest
    // IPv4 address still sorts before the all-zero IPv6 one.
    EXPECT_EQ(v4->compare(v6.get()), -1);
    EXPECT_EQ(v6->compare(v4.get()), 1);
    EXPECT_EQ(v6->compare(unixAddress.get()), -1);
    EXPECT_EQ(unixAddress->compare(v4.get()), 1);

    // Host order: 1.0.0.2 before 2.0.0.1 although its network-order value is larger.
    EXPECT_EQ(parse("1.0.0.2")->compare(parse("2.0.0.1").get()), -1);
    EXPECT_EQ(parse("2.0.0.1")->compare(parse("1.0.0.2").get()), 1);
    EXPECT_EQ(parse("2.0.0.1")->compare(parse("2.0.0.1").get()), 0);

    EXPECT_EQ(parse("fe80::1")->compare(parse("fe80::2").get()), -1);
    // Bytes are compared from the first one on, so ff beats fe. Read as little-endian integers,
    // the first halves would be 0x00ff and 0x80fe and would give the opposite order.
    EXPECT_EQ(parse("ff00::")->compare(parse("fe80::2").get()), 1);
    EXPECT_EQ(parse("::1")->compare(parse("::1").get()), 0);

    YSmartPtr<YSocketAddress> ab = YSocketAddress::addressWithUnixPath(YString::constantString("/ab").get());
    YSmartPtr<YSocketAddress> abc =
        YSocketAddress::addressWithUnixPath(YString::constantString("/abc").get());
    YSmartPtr<YSocketAddress> b = YSocketAddress::addressWithUnixPath(YString::constantString("/b").get());
    EXPECT_EQ(ab->compare(abc.get()), -1);  // a prefix comes first
    EXPECT_EQ(abc->compare(ab.get()), 1);
    // Content decides before length: at the second character 'a' comes before 'b', although "/abc"
    // is the longer path.
    EXPECT_EQ(abc->compare(b.get()), -1);
    EXPECT_EQ(ab->compare(ab.get()), 0);

    // Two addresses without a family compare as 0 although isEqual says false for them, so a zero
    // from compare does not imply equality.
    EXPECT_EQ(YSocketAddressPosix::create()->compare(YSocketAddressPosix::create().get()), 0);
}

// --- system records ------------------------------------------------------------------------------

TEST(YSocketAddressTest, IPv4Record) {
    uint8_t buffer[128];
    // The filler makes any byte the call leaves unwritten visible, above all in the eight padding
    // bytes at the end of the IPv4 record, which must come out as zero.
    std::memset(buffer, 0xee, sizeof buffer);
    uint32_t length = 0;
    ASSERT_EQ(parse("10.0.0.7")->getSockaddr(8443, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 16u);
    // The family is stored in host order, so its low byte comes first. The port is in network
    // order: 8443 is 0x20fb, written as 0x20, 0xfb.
    const uint8_t expected[16] = {AF_INET, 0, 0x20, 0xfb, 10, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, 16), 0);

    // The record needs 16 bytes, and a buffer one byte short gives -4. An address without a family
    // gives -1 even when there is ample room, so the two failures can be told apart.
    EXPECT_EQ(parse("10.0.0.7")->getSockaddr(80, buffer, 15, &length), -4);
    EXPECT_EQ(YSocketAddressPosix::create()->getSockaddr(80, buffer, sizeof buffer, &length), -1);

    int32_t port = 0;
    YSmartPtr<YSocketAddress> back = YSocketAddress::addressWithSockaddr(buffer, 16, &port);
    ASSERT_TRUE(back);
    EXPECT_EQ(socketAddressTextOf(back->addressString().get()), "10.0.0.7");
    EXPECT_EQ(port, 8443);
}

TEST(YSocketAddressTest, IPv6Record) {
    uint8_t buffer[128];
    std::memset(buffer, 0xee, sizeof buffer);
    uint32_t length = 0;
    ASSERT_EQ(parse("fe80::1")->getSockaddr(443, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 28u);
    sockaddr_in6 record;
    // Copied into a real record instead of cast, because a byte array need not have the alignment
    // that sockaddr_in6 requires.
    std::memcpy(&record, buffer, sizeof record);
    EXPECT_EQ(record.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(record.sin6_port), 443);
    // Flow info and scope id must be written as zero; otherwise the 0xee filler would show up
    // here.
    EXPECT_EQ(record.sin6_flowinfo, 0u);
    EXPECT_EQ(record.sin6_scope_id, 0u);
    EXPECT_EQ(record.sin6_addr.s6_addr[0], 0xfe);
    EXPECT_EQ(record.sin6_addr.s6_addr[15], 1);

    EXPECT_EQ(parse("fe80::1")->getSockaddr(443, buffer, 27, &length), -4);

    YSmartPtr<YData> data = parse("fe80::1")->sockaddrData(443);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 28u);
    int32_t port = 0;
    YSmartPtr<YSocketAddress> back = YSocketAddress::addressWithSockaddrData(data.get(), &port);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(parse("fe80::1").get()));
    EXPECT_EQ(port, 443);
    EXPECT_FALSE(YSocketAddress::addressWithSockaddrData(nullptr, &port));
}

TEST(YSocketAddressTest, UnixRecord) {
    uint8_t buffer[128];
    uint32_t length = 0;
    YSmartPtr<YSocketAddress> address =
        YSocketAddress::addressWithUnixPath(YString::constantString("/run/agent.sock").get());
    // The port 99 has no place in a Unix-domain record and is ignored. The length is the full
    // record, 2 bytes of family plus 108 of path, however short the path is.
    ASSERT_EQ(address->getSockaddr(99, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 110u);
    sockaddr_un record;
    std::memcpy(&record, buffer, sizeof record);
    EXPECT_EQ(record.sun_family, AF_UNIX);
    EXPECT_STREQ(record.sun_path, "/run/agent.sock");
    // Starts at the terminator and runs to the end of the field: the rest of the path must be
    // zeroed, since the reported length covers those bytes too.
    for (size_t i = strlen("/run/agent.sock"); i < sizeof record.sun_path; ++i)
        EXPECT_EQ(record.sun_path[i], 0) << i;
    EXPECT_EQ(address->getSockaddr(99, buffer, 109, &length), -4);

    // A path of 108 or more bytes is cut to its first 107 bytes.
    const std::string longPath(120, 'p');
    YSmartPtr<YSocketAddress> longAddress =
        YSocketAddress::addressWithUnixPath(YString::stringWithUTF8String(longPath.c_str()).get());
    ASSERT_EQ(longAddress->getSockaddr(0, buffer, sizeof buffer, &length), 0);
    std::memcpy(&record, buffer, sizeof record);
    // The 120-byte path is cut to 107 so that the last of the 108 bytes stays zero as terminator.
    // The call still returns 0, so the caller gets no sign of the cut.
    EXPECT_EQ(strnlen(record.sun_path, sizeof record.sun_path), 107u);

    int32_t port = 1234;
    YSmartPtr<YSocketAddress> back = YSocketAddress::addressWithSockaddr(buffer, 110, &port);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->family(), kYSocketAddressFamilyUnix);
    // Reading the record back gives the shortened path, so a round trip through a record preserves
    // only paths of up to 107 bytes.
    EXPECT_EQ(socketAddressTextOf(back->unixPath().get()), longPath.substr(0, 107));
    EXPECT_EQ(port, 1234);  // untouched for Unix-domain records
}

TEST(YSocketAddressTest, UnnamedUnixPeer) {
    sockaddr_un record{};
    record.sun_family = AF_UNIX;
    int32_t port = 5;
    // A length of 2 covers just the family field, which is how Linux reports a peer socket that
    // was never bound to a path. It yields a valid address whose path is empty, not null.
    YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithSockaddr(&record, 2, &port);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->family(), kYSocketAddressFamilyUnix);
    EXPECT_EQ(socketAddressTextOf(address->unixPath().get()), "");
    EXPECT_EQ(port, 5);

    YSmartPtr<YSocketEndpoint> endpoint = YSocketEndpoint::endpointWithSockaddr(&record, 2);
    ASSERT_TRUE(endpoint);
    // Port -1 marks an endpoint that has no port. It differs from 0, which an IP endpoint can
    // hold.
    EXPECT_EQ(endpoint->port(), -1);
    EXPECT_EQ(socketAddressTextOf(endpoint->address()->unixPath().get()), "");
}

TEST(YSocketAddressTest, UnreadableRecords) {
    // A marker value: the calls below that fail must leave the caller's port as it was.
    int32_t port = 7;
    EXPECT_FALSE(YSocketAddress::addressWithSockaddr(nullptr, 16, &port));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // With length 0 not even the family may be read, although the record behind the pointer is
    // filled in. The length given by the caller decides, not the memory.
    EXPECT_FALSE(YSocketAddress::addressWithSockaddr(&in, 0, &port));
    EXPECT_FALSE(YSocketAddress::addressWithSockaddr(&in, 4, &port));  // too short for its fields
    EXPECT_EQ(port, 7);

    sockaddr_storage unknown{};
    unknown.ss_family = AF_APPLETALK;
    // Level 2 is high enough for the message to be printed. The later call uses level 0 and looks
    // only at the return value and the state left behind.
    std::string output = socketAddressConsoleOutputOf(2, [&] {
        YSmartPtr<YSocketAddressPosix> address = YSocketAddressPosix::create();
        EXPECT_EQ(address->setSockaddr(&unknown, sizeof unknown, &port), -1);
        EXPECT_EQ(address->family(), kYSocketAddressFamilyNone);
    });
    EXPECT_NE(output.find("unknown address family"), std::string::npos) << output;

    // A refill that fails leaves family 0 behind.
    YSmartPtr<YSocketAddress> address = parse("1.2.3.4");
    (void)socketAddressConsoleOutputOf(
        0, [&] { EXPECT_EQ(address->setSockaddr(&unknown, sizeof unknown, nullptr), -1); });
    EXPECT_EQ(address->family(), kYSocketAddressFamilyNone);
}

// --- endpoints -----------------------------------------------------------------------------------

TEST(YSocketEndpointTest, Descriptions) {
    YSmartPtr<YSocketEndpoint> v6 =
        YSocketEndpoint::endpointWithHost(YString::constantString("fe80::1").get(), 443);
    ASSERT_TRUE(v6);
    // The description puts the port after the address without brackets, so for IPv6 the last colon
    // is ambiguous. It is meant for display; the URL form is the one that parses back.
    EXPECT_EQ(socketAddressTextOf(v6->description().get()), "fe80::0001:443");
    // This factory takes the address in network order, as the helper returns it, but the port in
    // host order.
    YSmartPtr<YSocketEndpoint> v4 = YSocketEndpoint::endpointWithIPv4(ipv4("192.0.2.9"), 80);
    EXPECT_EQ(socketAddressTextOf(v4->description().get()), "192.0.2.9:80");
    YSmartPtr<YSocketEndpoint> unixEndpoint =
        YSocketEndpoint::endpointWithUnixPath(YString::constantString("/run/x.sock").get());
    EXPECT_EQ(unixEndpoint->port(), -1);
    EXPECT_EQ(socketAddressTextOf(unixEndpoint->description().get()), "/run/x.sock");
    YSmartPtr<YSocketEndpoint> any = YSocketEndpoint::endpointWithIPv4(0, 5000);
    EXPECT_TRUE(any->address()->isAny());
}

TEST(YSocketEndpointTest, FactoriesRejectWhatTheyCannotRead) {
    // A host that is not numeric is refused rather than resolved. Names are held by YHostEndpoint,
    // tested at the end.
    EXPECT_FALSE(YSocketEndpoint::endpointWithHost(YString::constantString("localhost").get(), 80));
    EXPECT_FALSE(YSocketEndpoint::endpointWithAddress(nullptr, 80));
    EXPECT_FALSE(YSocketEndpoint::endpointWithSockaddr(nullptr, 16));
    EXPECT_FALSE(YSocketEndpoint::endpointWithSockaddrData(nullptr));
}

TEST(YSocketEndpointTest, EqualityHashAndCompare) {
    YSmartPtr<YSocketEndpoint> a =
        YSocketEndpoint::endpointWithHost(YString::constantString("10.0.0.1").get(), 80);
    YSmartPtr<YSocketEndpoint> same =
        YSocketEndpoint::endpointWithHost(YString::constantString("10.0.0.1").get(), 80);
    YSmartPtr<YSocketEndpoint> otherPort =
        YSocketEndpoint::endpointWithHost(YString::constantString("10.0.0.1").get(), 81);
    YSmartPtr<YSocketEndpoint> otherAddress =
        YSocketEndpoint::endpointWithHost(YString::constantString("10.0.0.2").get(), 1);
    EXPECT_TRUE(a->isEqual(same.get()));
    EXPECT_FALSE(a->isEqual(otherPort.get()));
    EXPECT_FALSE(a->isEqual(otherAddress.get()));
    // An endpoint never equals its own bare address: the other object must be an endpoint too.
    EXPECT_FALSE(a->isEqual(a->address().get()));
    // The port is mixed in by XOR, so endpoints on one address with different ports hash
    // differently.
    EXPECT_EQ(a->hash(), a->address()->hash() ^ 80u);
    EXPECT_EQ(a->hash(), same->hash());

    EXPECT_EQ(a->compare(same.get()), 0);
    EXPECT_EQ(a->compare(otherPort.get()), -1);
    EXPECT_EQ(otherPort->compare(a.get()), 1);
    EXPECT_EQ(otherAddress->compare(otherPort.get()), 1);  // the address decides before the port
}

TEST(YSocketEndpointTest, CopyAndRefill) {
    YSmartPtr<YSocketEndpoint> a =
        YSocketEndpoint::endpointWithHost(YString::constantString("::1").get(), 22);
    YSmartPtr<YObject> copy = a->copy();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(a.get()));
    YSmartPtr<YSocketEndpoint> copied = yQueryPtr<YSocketEndpoint>(copy.get());
    // The copy is deep: it has its own address object, so the refill of the original further down
    // cannot reach it.
    EXPECT_NE(copied->address().get(), a->address().get());
    EXPECT_FALSE(a->mutableCopy());

    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(8080);
    in.sin_addr.s_addr = ipv4("192.0.2.1");
    // Held only to compare identity. Anyone who kept the address object from before sees the new
    // value after the refill, here even a change from IPv6 to IPv4.
    YSocketAddress* before = a->address().get();
    // The port comes out of the record along with the address, so 22 is replaced by 8080.
    ASSERT_EQ(a->setSockaddr(&in, sizeof in), 0);
    EXPECT_EQ(a->address().get(), before);  // refilled in place
    EXPECT_EQ(socketAddressTextOf(a->description().get()), "192.0.2.1:8080");

    a->setPort(9);
    YSmartPtr<YData> data = a->sockaddrData();
    ASSERT_TRUE(data);
    YSmartPtr<YSocketEndpoint> back = YSocketEndpoint::endpointWithSockaddrData(data.get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(a.get()));
    uint8_t buffer[16];
    uint32_t length = 0;
    // The 16-byte buffer is exactly the size of an IPv4 record, the smallest that succeeds.
    EXPECT_EQ(a->getSockaddr(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 16u);
}

// Separates a URL that fails to parse from one that gives no endpoint: the first is reported here,
// and a null result then speaks for the second. Going on after the failed check is harmless
// because a null URL gives a null endpoint.
YSmartPtr<YSocketEndpoint> endpointOfURL(const char* text) {
    YSmartPtr<YURL> url = YURL::URLWithString(YString::stringWithUTF8String(text).get());
    EXPECT_TRUE(url) << text;
    return YSocketEndpoint::endpointWithURL(url.get());
}

TEST(YSocketEndpointTest, FromURLs) {
    // A missing port becomes 0 and not -1, which is kept for Unix endpoints.
    YSmartPtr<YSocketEndpoint> noPort = endpointOfURL("ip://10.1.2.3");
    ASSERT_TRUE(noPort);
    EXPECT_EQ(socketAddressTextOf(noPort->description().get()), "10.1.2.3:0");
    YSmartPtr<YSocketEndpoint> withPort = endpointOfURL("ip://10.1.2.3:5938");
    ASSERT_TRUE(withPort);
    EXPECT_EQ(withPort->port(), 5938);
    // Brackets are part of the URL's host text and have to come off before the address is parsed,
    // since the address parser refuses them.
    YSmartPtr<YSocketEndpoint> v6 = endpointOfURL("ip://[fe80::1]:443");
    ASSERT_TRUE(v6);
    EXPECT_EQ(socketAddressTextOf(v6->description().get()), "fe80::0001:443");
    // Three slashes: the host part is empty and the path starts at the third, so the path stays
    // absolute.
    YSmartPtr<YSocketEndpoint> unixEndpoint = endpointOfURL("unix:///run/agent.sock");
    ASSERT_TRUE(unixEndpoint);
    EXPECT_EQ(unixEndpoint->port(), -1);
    EXPECT_EQ(socketAddressTextOf(unixEndpoint->address()->unixPath().get()), "/run/agent.sock");

    EXPECT_FALSE(endpointOfURL("ip://gateway.example:80"));  // no numeric address
    EXPECT_FALSE(endpointOfURL("http://10.1.2.3:80"));       // another scheme
    EXPECT_FALSE(YSocketEndpoint::endpointWithURL(nullptr));
}

TEST(YSocketEndpointTest, ToURLs) {
    YSmartPtr<YURL> v4 =
        YSocketEndpoint::endpointWithHost(YString::constantString("10.1.2.3").get(), 80)->URL();
    ASSERT_TRUE(v4);
    EXPECT_EQ(socketAddressTextOf(v4->scheme().get()), "ip");
    EXPECT_EQ(socketAddressTextOf(v4->host().get()), "10.1.2.3");
    // The URL holds its port as an object that may be null, so it is checked before its value is
    // read.
    ASSERT_TRUE(v4->port());
    EXPECT_EQ(v4->port()->intValue(), 80);

    YSmartPtr<YURL> v6 =
        YSocketEndpoint::endpointWithHost(YString::constantString("fe80::1").get(), 443)->URL();
    ASSERT_TRUE(v6);
    // Bracketed, as in parsed URLs, so that the URL's text keeps the port apart.
    EXPECT_EQ(socketAddressTextOf(v6->host().get()), "[fe80::0001]");
    EXPECT_EQ(socketAddressTextOf(v6->absoluteString().get()), "ip://[fe80::0001]:443");

    YSmartPtr<YURL> unixURL =
        YSocketEndpoint::endpointWithUnixPath(YString::constantString("/run/a.sock").get())->URL();
    ASSERT_TRUE(unixURL);
    EXPECT_EQ(socketAddressTextOf(unixURL->scheme().get()), "unix");
    EXPECT_EQ(socketAddressTextOf(unixURL->path().get()), "/run/a.sock");
    // The path carries the whole address, so a Unix URL has a null host.
    EXPECT_FALSE(unixURL->host());
}

// Endpoint URLs in both directions: the text parsed, the endpoint it gives, and the URL the
// endpoint writes back (which parses to an equal endpoint).
struct URLRow {
    const char* name;
    const char* input;
    const char* description;  // of the endpoint; null when the URL gives none
    // Not looked at when description is null, because the test leaves the row before comparing
    // ports.
    int32_t port;
    const char* written;  // the endpoint's own URL text
};

// The written text need not equal the input: IPv6 groups are padded and a missing port is written
// as ":0". What must hold is that it leads back to an equal endpoint. Unix rows expect -1 and no
// port in the text.
const URLRow kURLRows[] = {
    {"ipv4 with port", "ip://192.0.2.7:5938", "192.0.2.7:5938", 5938, "ip://192.0.2.7:5938"},
    {"ipv4 without port", "ip://10.1.2.3", "10.1.2.3:0", 0, "ip://10.1.2.3:0"},
    {"ipv6 bracketed", "ip://[2001:db8::5]:443", "2001:0db8::0005:443", 443, "ip://[2001:0db8::0005]:443"},
    {"ipv6 loopback", "ip://[::1]:80", "::0001:80", 80, "ip://[::0001]:80"},
    {"unix path", "unix:///run/agent/rpc.sock", "/run/agent/rpc.sock", -1, "unix:///run/agent/rpc.sock"},
    {"host name is no numeric address", "ip://localhost:80", nullptr, 0, nullptr},
    {"other scheme", "tcp://10.0.0.1:80", nullptr, 0, nullptr},
};

TEST(YSocketEndpointTest, URLTable) {
    for (const URLRow& row : kURLRows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YSocketEndpoint> endpoint = endpointOfURL(row.input);
        // For these rows getting no endpoint is the expected result, and there is nothing further
        // to compare.
        if (!row.description) {
            EXPECT_FALSE(endpoint);
            continue;
        }
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(socketAddressTextOf(endpoint->description().get()), row.description);
        EXPECT_EQ(endpoint->port(), row.port);
        YSmartPtr<YURL> url = endpoint->URL();
        ASSERT_TRUE(url);
        EXPECT_EQ(socketAddressTextOf(url->absoluteString().get()), row.written);
        // Goes back through the URL object itself, without its text being parsed again.
        YSmartPtr<YSocketEndpoint> back = YSocketEndpoint::endpointWithURL(url.get());
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(endpoint.get()));
        // Goes back through the text, which also tests that brackets and port survive parsing. The
        // temporary std::string lasts until the end of the full expression, so the pointer from
        // c_str stays valid during the call.
        YSmartPtr<YSocketEndpoint> reparsed =
            endpointOfURL(socketAddressTextOf(url->absoluteString().get()).c_str());
        ASSERT_TRUE(reparsed);
        EXPECT_TRUE(reparsed->isEqual(endpoint.get()));
    }
}

// A host endpoint keeps a name and a port as given, with no numeric address needed.
TEST(YHostEndpointTest, ObjectOperations) {
    YSmartPtr<YHostEndpoint> a =
        YHostEndpoint::endpointWithHost(YString::constantString("gateway.example").get(), 443);
    YSmartPtr<YHostEndpoint> same =
        YHostEndpoint::endpointWithHost(YString::stringWithUTF8String("gateway.example").get(), 443);
    YSmartPtr<YHostEndpoint> other =
        YHostEndpoint::endpointWithHost(YString::constantString("gateway.example").get(), 80);
    EXPECT_EQ(socketAddressTextOf(a->description().get()), "gateway.example:443");
    EXPECT_TRUE(a->isEqual(same.get()));
    EXPECT_FALSE(a->isEqual(other.get()));
    // Same scheme as for socket endpoints: the host's hash XOR the port.
    EXPECT_EQ(a->hash(), a->host()->hash() ^ 443u);
    // Unlike a socket endpoint, this one gives null from copy as well as from mutableCopy.
    EXPECT_FALSE(a->copy());
    EXPECT_FALSE(a->mutableCopy());
    EXPECT_EQ(a->port(), 443);

    // A null host is allowed. Two such endpoints with the same port are equal, and the host adds 0
    // to the hash, leaving the port alone: 0 ^ 1 = 1.
    YSmartPtr<YHostEndpoint> noHost = YHostEndpoint::endpointWithHost(nullptr, 1);
    EXPECT_TRUE(noHost->isEqual(YHostEndpoint::endpointWithHost(nullptr, 1).get()));
    EXPECT_EQ(noHost->hash(), 1u);
}

}  // namespace
