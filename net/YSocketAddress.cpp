/*
 * Holds IPv4, IPv6 and Unix-domain addresses, converts them to and from text, sockaddr records and
 * URLs, and pairs them with ports. The static factories create an empty YSocketAddressPosix and
 * fill it through one setter; the setters clear the object first, so it carries the data of one
 * family at a time and m_family tells the other methods which field to read. IPv4 and IPv6 values
 * stay in network byte order in memory and are swapped just for ordering and range tests.
 * YSocketEndpoint adds a port and hands record work to its address, while YHostEndpoint keeps a
 * host string that is never parsed here.
 */
#include "net/YSocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "foundation/YData.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "net/YNetPrivate.h"

namespace {

constexpr const char kSocketAddressTag[] = "YSocketAddressPosix";

// Record lengths written by getSockaddr.
constexpr uint32_t kIPv4RecordLength = sizeof(sockaddr_in);   // 16
constexpr uint32_t kIPv6RecordLength = sizeof(sockaddr_in6);  // 28
constexpr uint32_t kUnixRecordLength = sizeof(sockaddr_un);   // 110
// The lengths reported to callers depend on the platform's struct layouts, so a build where they
// differ stops here.
static_assert(kIPv4RecordLength == 16 && kIPv6RecordLength == 28 && kUnixRecordLength == 110);
// The longest path written into a record: the record's path field less its terminating zero.
constexpr size_t kUnixPathMax = sizeof(sockaddr_un::sun_path) - 1;  // 107

// The bytes a record must hold for the fields read from it.
constexpr uint32_t kIPv4FieldsLength = offsetof(sockaddr_in, sin_zero);        // 8
// The scope id lies beyond this limit, so a 24-byte IPv6 record without it is still accepted.
constexpr uint32_t kIPv6FieldsLength = offsetof(sockaddr_in6, sin6_scope_id);  // 24
constexpr uint32_t kUnixPathOffset = offsetof(sockaddr_un, sun_path);          // 2

// Reduces a comparison result of any size to -1, 0 or 1, since memcmp promises no more than the
// sign.
int32_t sign(int64_t value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// IPv6 text: eight groups "%02x%02x"; the longest run of zero groups that does not reach the last
// group (the earliest among equally long ones, a single group counts) becomes "::".
YSmartPtr<YString> ipv6Text(const uint8_t bytes[16]) {
    // Example: 2001:db8:0:0:1:0:0:1 has zero runs at groups 2 and 5, both of length 2. The first
    // wins and the text is "2001:0db8::0001:0000:0000:0001"; groups keep their leading zeros.
    uint16_t groups[8];
    bool allZero = true;
    for (int i = 0; i < 8; ++i) {
        groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        allZero = allZero && groups[i] == 0;
    }
    // Needs its own exit: the single run of eight groups reaches the last group, so the search
    // below would reject it and write eight zero groups.
    if (allZero)
        return YString::constantString("::");

    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        const bool reachesLast = end == 8;
        // The strict comparison keeps the earliest of equally long runs. For ::1 the run covers
        // groups 0 to 6 and stops before the last one, so it qualifies with length 7.
        if (!reachesLast && end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }

    YSmartPtr<YMutableString> text = YMutableString::string();
    // Puts colons only between groups of its own range, so the "::" written between two ranges
    // gets no extra colon. For ::1 the first range (0, 0) writes nothing and the second (7, 8)
    // writes "0001", giving "::0001".
    auto appendGroups = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (i > from)
                text->appendCharacter(u':');
            text->appendUTF8Format("%02x%02x", bytes[2 * i], bytes[2 * i + 1]);
        }
    };
    if (bestStart < 0) {
        appendGroups(0, 8);
    } else {
        appendGroups(0, bestStart);
        text->appendUTF8("::");
        appendGroups(bestStart + bestLength, 8);
    }
    return text;
}

}  // namespace

// --- YSocketAddress ------------------------------------------------------------------------------

void YSocketAddress::getIPv6Bytes(uint8_t bytes[16]) {
    // Copies the two halves back exactly as ipv6Value() loaded them from memory, so the bytes come
    // out in network order whatever the host's byte order. An address of another family gives
    // sixteen zero bytes when ipv6Value() returns zeros for it.
    const YIPv6Value value = ipv6Value();
    std::memcpy(bytes, &value.first, 8);
    std::memcpy(bytes + 8, &value.second, 8);
}

YSmartPtr<YSocketAddress> YSocketAddress::addressWithString(YString* text) {
    if (!text)
        return nullptr;
    return addressWithString(text->UTF8String());
}

// Accepts numeric addresses only, with IPv4 tried before IPv6; inet_pton does no name lookup, so a
// host name gives null. Brackets around an IPv6 address must be removed by the caller, as
// endpointWithURL does.
YSmartPtr<YSocketAddress> YSocketAddress::addressWithString(const char* text) {
    if (!text)
        return nullptr;
    in_addr ipv4;
    if (inet_pton(AF_INET, text, &ipv4) == 1)
        return addressWithIPv4(ipv4.s_addr);
    in6_addr ipv6;
    if (inet_pton(AF_INET6, text, &ipv6) == 1)
        return addressWithIPv6(ipv6.s6_addr);
    return nullptr;
}

YSmartPtr<YSocketAddress> YSocketAddress::addressWithIPv4(uint32_t value) {
    YSmartPtr<YSocketAddressPosix> address = YSocketAddressPosix::create();
    address->setIPv4(value);
    return address;
}

YSmartPtr<YSocketAddress> YSocketAddress::addressWithIPv6(const uint8_t bytes[16]) {
    YSmartPtr<YSocketAddressPosix> address = YSocketAddressPosix::create();
    address->setIPv6(bytes);
    return address;
}

YSmartPtr<YSocketAddress> YSocketAddress::addressWithUnixPath(YString* path) {
    YSmartPtr<YSocketAddressPosix> address = YSocketAddressPosix::create();
    address->setUnixPath(path);
    return address;
}

// Returns null instead of an empty address when the record can't be read. The port is written for
// IPv4 and IPv6 records alone, so callers set a default before the call.
YSmartPtr<YSocketAddress> YSocketAddress::addressWithSockaddr(const void* record,
                                                              uint32_t length,
                                                              int32_t* port) {
    YSmartPtr<YSocketAddressPosix> address = YSocketAddressPosix::create();
    if (address->setSockaddr(record, length, port) < 0)
        return nullptr;
    return address;
}

YSmartPtr<YSocketAddress> YSocketAddress::addressWithSockaddrData(YData* data, int32_t* port) {
    if (!data)
        return nullptr;
    const uint64_t length = data->length();
    // The record length is 32 bits wide. Without this test the cast below would wrap, and a length
    // of 4294967312 would be taken as 16.
    if (length > UINT32_MAX)
        return nullptr;
    return addressWithSockaddr(data->bytes(), static_cast<uint32_t>(length), port);
}

YSmartPtr<YSocketAddress> YSocketAddress::anyIPv4Address() {
    return addressWithIPv4(0);
}

YSmartPtr<YSocketAddress> YSocketAddress::loopbackIPv4Address() {
    return addressWithString("127.0.0.1");
}

YSmartPtr<YSocketAddress> YSocketAddress::anyIPv6Address() {
    const uint8_t bytes[16] = {};
    return addressWithIPv6(bytes);
}

YSmartPtr<YSocketAddress> YSocketAddress::loopbackIPv6Address() {
    uint8_t bytes[16] = {};
    bytes[15] = 1;
    return addressWithIPv6(bytes);
}

bool YSocketAddress::isMulticastIPv4Value(uint32_t value) {
    const uint32_t host = ntohl(value);
    return host >= 0xE0000100u && host <= 0xEFFFFFFFu;
}

YResult YSocketAddress::getIPv4MappedBytes(YSocketAddress* address, uint8_t bytes[16]) {
    if (!bytes || !address || address->family() != kYSocketAddressFamilyIPv4)
        return kYResultFail;
    const uint32_t value = address->ipv4Value();
    std::memset(bytes, 0, 10);
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(bytes + 12, &value, 4);
    return kYResultOK;
}

// Looks at the first twelve bytes and ignores the last four, so the all-zero address and ::1 also
// give true.
bool YSocketAddress::isIPv4CompatibleBytes(const uint8_t bytes[16]) {
    for (int i = 0; i < 12; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool YSocketAddress::isIPv4MappedBytes(const uint8_t bytes[16]) {
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

// The result pointer may be null when the caller just wants to know whether the address is mapped.
// The value is written in network byte order, ready for addressWithIPv4, and is left alone on
// failure.
YResult YSocketAddress::getIPv4FromMapped(YSocketAddress* address, uint32_t* value) {
    if (!address || address->family() != kYSocketAddressFamilyIPv6)
        return kYResultFail;
    uint8_t bytes[16];
    address->getIPv6Bytes(bytes);
    if (!isIPv4MappedBytes(bytes))
        return kYResultFail;
    if (value)
        std::memcpy(value, bytes + 12, 4);
    return kYResultOK;
}

// --- YSocketAddressPosix -------------------------------------------------------------------------

YSocketAddressPosix::YSocketAddressPosix() = default;
YSocketAddressPosix::~YSocketAddressPosix() = default;

YSmartPtr<YSocketAddressPosix> YSocketAddressPosix::create() {
    return YSmartPtr<YSocketAddressPosix>(new YSocketAddressPosix());
}

// Resets the fields of every family, not just the current one, so no value of an earlier family
// survives a change. The object then has no family, which is also the state after a failed
// setSockaddr.
void YSocketAddressPosix::clear() {
    m_family = kYSocketAddressFamilyNone;
    m_ipv4 = 0;
    std::memset(m_ipv6, 0, sizeof m_ipv6);
    m_path = nullptr;
}

void YSocketAddressPosix::setIPv4(uint32_t value) {
    clear();
    m_family = kYSocketAddressFamilyIPv4;
    m_ipv4 = value;
}

// The bytes must not point into this object's own m_ipv6, because clear() zeroes that array before
// the copy.
void YSocketAddressPosix::setIPv6(const uint8_t bytes[16]) {
    clear();
    m_family = kYSocketAddressFamilyIPv6;
    std::memcpy(m_ipv6, bytes, sizeof m_ipv6);
}

void YSocketAddressPosix::setUnixPath(YString* path) {
    clear();
    m_family = kYSocketAddressFamilyUnix;
    m_path = path;
}

bool YSocketAddressPosix::isEqual(YObject* other) {
    // An address without a family equals nothing, not even itself; the default branch below gives
    // the same answer for two separate empty ones.
    if (other == this)
        return m_family != kYSocketAddressFamilyNone;
    YSocketAddress* address = yQuery<YSocketAddress>(other);
    if (!address || address->family() != m_family)
        return false;
    // The families are known to match here, so one switch serves both sides. The other address is
    // read through its accessors, which return its values in the same byte order as the fields
    // here.
    switch (m_family) {
        case kYSocketAddressFamilyIPv4:
            return address->ipv4Value() == m_ipv4;
        case kYSocketAddressFamilyIPv6: {
            uint8_t bytes[16];
            address->getIPv6Bytes(bytes);
            return std::memcmp(bytes, m_ipv6, sizeof m_ipv6) == 0;
        }
        case kYSocketAddressFamilyUnix: {
            YSmartPtr<YString> path = address->unixPath();
            return YString::isEqualStrings(m_path.get(), path.get());
        }
        default:
            return false;
    }
}

// Agrees with isEqual: equal addresses give equal hashes. The reverse does not hold. IPv6 uses the
// first eight bytes, so addresses that share their upper 64 bits collide, and Unix addresses all
// hash to 0 whatever their path.
uint64_t YSocketAddressPosix::hash() {
    switch (m_family) {
        case kYSocketAddressFamilyIPv4:
            return m_ipv4;
        case kYSocketAddressFamilyIPv6: {
            uint64_t value = 0;
            for (int i = 7; i >= 0; --i)
                value = value << 8 | m_ipv6[i];
            return value;
        }
        default:
            return 0;
    }
}

YSmartPtr<YString> YSocketAddressPosix::description() {
    YSmartPtr<YString> text = addressString();
    return YString::stringWithUTF8Format("<sa: %N>", text.get());
}

// Goes through the setters of a new object, so the family and its value are set together. An
// address without a family has no copy and gives null, which callers must check.
YSmartPtr<YObject> YSocketAddressPosix::copy() {
    YSmartPtr<YSocketAddressPosix> other = create();
    switch (m_family) {
        case kYSocketAddressFamilyIPv4:
            other->setIPv4(m_ipv4);
            return other;
        case kYSocketAddressFamilyIPv6:
            other->setIPv6(m_ipv6);
            return other;
        case kYSocketAddressFamilyUnix:
            other->setUnixPath(m_path.get());
            return other;
        default:
            return nullptr;
    }
}

YSmartPtr<YObject> YSocketAddressPosix::mutableCopy() {
    return nullptr;
}

// Replaces this address with the one in the record. An IPv4 or IPv6 record too short for its
// fields, an unknown family or a path that yields no string leaves the address cleared and the
// port unwritten. A Unix record succeeds without writing the port, so the caller's earlier value
// stays.
YResult YSocketAddressPosix::setSockaddr(const void* record, uint32_t length, int32_t* port) {
    if (!record || length == 0) {
        clear();
        return kYResultFail;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    // The family is copied out instead of read through a cast pointer, because the record may have
    // any alignment.
    sa_family_t systemFamily = AF_UNSPEC;
    if (length >= sizeof systemFamily)
        std::memcpy(&systemFamily, bytes, sizeof systemFamily);
    else
        systemFamily = bytes[0];  // a one-byte record: no known family fits

    switch (systemFamily) {
        case AF_INET: {
            if (length < kIPv4FieldsLength)
                break;
            // Starts from zeros and copies the smaller of the two sizes, so an 8-byte record is
            // enough for address and port, and bytes past the struct in a longer record are
            // ignored.
            sockaddr_in in{};
            std::memcpy(&in, bytes, length < sizeof in ? length : sizeof in);
            setIPv4(in.sin_addr.s_addr);
            if (port)
                *port = ntohs(in.sin_port);
            return kYResultOK;
        }
        case AF_INET6: {
            // At least 24 bytes are needed to reach the end of the address; a 16-byte record
            // marked AF_INET6 fails here rather than giving a half-filled address.
            if (length < kIPv6FieldsLength)
                break;
            sockaddr_in6 in6{};
            std::memcpy(&in6, bytes, length < sizeof in6 ? length : sizeof in6);
            setIPv6(in6.sin6_addr.s6_addr);
            if (port)
                *port = ntohs(in6.sin6_port);
            return kYResultOK;
        }
        case AF_UNIX: {
            // An unnamed peer (length 2) has the empty path; the path ends at its first zero byte
            // or at the record's end.
            size_t pathLength = 0;
            // The pointer is read only when the record goes past the family field. The search is
            // bounded by the record's length because the path need not end in a zero. With length
            // 8 and the bytes "/tmp/a" after the family, pathLength is 6; a path that begins with
            // a zero byte counts as empty.
            const char* path = reinterpret_cast<const char*>(bytes + kUnixPathOffset);
            if (length > kUnixPathOffset)
                pathLength = strnlen(path, length - kUnixPathOffset);
            YSmartPtr<YString> text = pathLength == 0
                                          ? YString::string()
                                          : YString::stringWithBytes(path, pathLength, YStringEncodingUTF8);
            if (!text)
                break;
            setUnixPath(text.get());
            return kYResultOK;
        }
        default:
            yNetLog(kSocketAddressTag, kYNetLogWarn, "unknown address family");
            break;
    }
    // Shared exit for the cases that break out of the switch. Clearing here keeps a reused object
    // from showing its former address after a failure.
    clear();
    return kYResultFail;
}

uint32_t YSocketAddressPosix::ipv4Value() {
    return m_family == kYSocketAddressFamilyIPv4 ? m_ipv4 : 0;
}

uint32_t YSocketAddressPosix::ipv4HostOrder() {
    return ntohl(ipv4Value());
}

// The halves are raw memory loads, not numbers to compare or print. On a little-endian host ::1
// gives a second half of 0x0100000000000000. Use getIPv6Bytes to get the bytes back in order.
YIPv6Value YSocketAddressPosix::ipv6Value() {
    YIPv6Value value{0, 0};
    if (m_family == kYSocketAddressFamilyIPv6) {
        std::memcpy(&value.first, m_ipv6, 8);
        std::memcpy(&value.second, m_ipv6 + 8, 8);
    }
    return value;
}

// sockaddr_storage has room for the longest record, 110 bytes. It is not initialised, so just the
// length reported by getSockaddr goes into the data.
YSmartPtr<YData> YSocketAddressPosix::sockaddrData(int32_t port) {
    sockaddr_storage storage;
    uint32_t length = 0;
    if (getSockaddr(port, &storage, sizeof storage, &length) < 0)
        return nullptr;
    return YData::dataWithBytes(&storage, length);
}

// Checks the space before writing, so on failure neither the buffer nor the length is changed. Too
// little space and a null buffer give the overflow result, a missing family the general failure.
// The length pointer may be null. A Unix record ignores the port.
YResult YSocketAddressPosix::getSockaddr(int32_t port, void* buffer, uint32_t capacity, uint32_t* length) {
    uint32_t written = 0;
    switch (m_family) {
        case kYSocketAddressFamilyIPv4: {
            if (!buffer || capacity < kIPv4RecordLength)
                return kYResultOverflow;
            sockaddr_in in{};
            in.sin_family = AF_INET;
            // The port keeps its low 16 bits: 65616 is written as 80, and -1 as 65535.
            in.sin_port = htons(static_cast<uint16_t>(port));
            in.sin_addr.s_addr = m_ipv4;
            std::memcpy(buffer, &in, sizeof in);
            written = kIPv4RecordLength;
            break;
        }
        case kYSocketAddressFamilyIPv6: {
            if (!buffer || capacity < kIPv6RecordLength)
                return kYResultOverflow;
            sockaddr_in6 in6{};
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(static_cast<uint16_t>(port));
            std::memcpy(in6.sin6_addr.s6_addr, m_ipv6, sizeof m_ipv6);
            std::memcpy(buffer, &in6, sizeof in6);
            written = kIPv6RecordLength;
            break;
        }
        case kYSocketAddressFamilyUnix: {
            if (!buffer || capacity < kUnixRecordLength)
                return kYResultOverflow;
            // The struct starts zeroed and at most 107 path bytes are copied, so the path ends in
            // a zero. The full 110 bytes are reported however short the path is; setSockaddr finds
            // the end again by that zero.
            sockaddr_un un{};
            un.sun_family = AF_UNIX;
            if (const char* path = YString::UTF8String(m_path.get())) {
                // A path of 108 or more bytes is cut to its first 107 bytes.
                std::memcpy(un.sun_path, path, strnlen(path, kUnixPathMax));
            }
            std::memcpy(buffer, &un, sizeof un);
            written = kUnixRecordLength;
            break;
        }
        default:
            return kYResultFail;
    }
    if (length)
        *length = written;
    return kYResultOK;
}

int32_t YSocketAddressPosix::family() {
    return m_family;
}

YSmartPtr<YString> YSocketAddressPosix::addressString() {
    switch (m_family) {
        case kYSocketAddressFamilyIPv4: {
            // Network order puts the first part of the address at the lowest memory address, so
            // the bytes are printed as they lie, without a swap.
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&m_ipv4);
            return YString::stringWithUTF8Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        }
        case kYSocketAddressFamilyIPv6:
            return ipv6Text(m_ipv6);
        case kYSocketAddressFamilyUnix:
            return m_path;
        default:
            return nullptr;
    }
}

YSmartPtr<YString> YSocketAddressPosix::unixPath() {
    return m_family == kYSocketAddressFamilyUnix ? m_path : nullptr;
}

// Orders by family number first and by value within a family; null sorts before any address. Two
// addresses without a family compare as 0, although isEqual does not call them equal.
int32_t YSocketAddressPosix::compare(YSocketAddress* other) {
    if (!other)
        return 1;
    const int32_t otherFamily = other->family();
    if (otherFamily != m_family)
        return m_family < otherFamily ? -1 : 1;
    switch (m_family) {
        case kYSocketAddressFamilyIPv4: {
            const uint32_t a = ipv4HostOrder();
            const uint32_t b = other->ipv4HostOrder();
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        case kYSocketAddressFamilyIPv6: {
            uint8_t bytes[16];
            other->getIPv6Bytes(bytes);
            // No swap is needed: the bytes are in network order, so comparing them from the first
            // on gives numeric order.
            return sign(std::memcmp(m_ipv6, bytes, sizeof m_ipv6));
        }
        case kYSocketAddressFamilyUnix: {
            YSmartPtr<YString> path = other->unixPath();
            return sign(YString::compareStrings(m_path.get(), path.get(), 0));
        }
        default:
            return 0;
    }
}

bool YSocketAddressPosix::isLoopback() {
    switch (m_family) {
        case kYSocketAddressFamilyIPv4:
            return ipv4HostOrder() == 0x7F000001u;
        case kYSocketAddressFamilyIPv6: {
            static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            return std::memcmp(m_ipv6, kLoopback, sizeof m_ipv6) == 0;
        }
        default:
            return false;
    }
}

bool YSocketAddressPosix::isPrivate() {
    switch (m_family) {
        case kYSocketAddressFamilyIPv4: {
            const uint32_t host = ipv4HostOrder();
            return (host & 0xFF000000u) == 0x0A000000u      // 10.0.0.0/8
                   || (host & 0xFFF00000u) == 0xAC100000u   // 172.16.0.0/12
                   || (host & 0xFFFF0000u) == 0xC0A80000u;  // 192.168.0.0/16
        }
        case kYSocketAddressFamilyIPv6:
            return m_ipv6[0] == 0xfd;
        default:
            return false;
    }
}

bool YSocketAddressPosix::isAny() {
    return m_family == kYSocketAddressFamilyIPv4 && m_ipv4 == 0;
}

// --- YSocketEndpoint -----------------------------------------------------------------------------

YSocketEndpoint::YSocketEndpoint(YSocketAddress* address, int32_t port) : m_address(address), m_port(port) {}
YSocketEndpoint::~YSocketEndpoint() = default;

bool YSocketEndpoint::isEqual(YObject* other) {
    YSocketEndpoint* endpoint = yQuery<YSocketEndpoint>(other);
    if (!endpoint || endpoint->m_port != m_port)
        return false;
    return YObject::isEqualObjects(m_address.get(), endpoint->m_address.get());
}

// The port is sign-extended before the XOR, so -1 flips all 64 bits. Endpoints from
// endpointWithUnixPath share one hash, since their address hash is 0 and their port is -1.
uint64_t YSocketEndpoint::hash() {
    const uint64_t addressHash = m_address ? m_address->hash() : 0;
    return addressHash ^ static_cast<uint64_t>(static_cast<int64_t>(m_port));
}

YSmartPtr<YString> YSocketEndpoint::description() {
    if (!m_address)
        return YString::stringWithUTF8Format("(null):%d", m_port);
    YSmartPtr<YString> text = m_address->addressString();
    // A Unix endpoint is shown by its path alone, as its port has no meaning; a missing path
    // becomes an empty string.
    if (m_address->family() == kYSocketAddressFamilyUnix)
        return text ? text : YString::string();
    return YString::stringWithUTF8Format("%N:%d", text.get(), m_port);
}

YSmartPtr<YObject> YSocketEndpoint::copy() {
    if (!m_address)
        return nullptr;
    // The address is copied too, because setSockaddr changes an endpoint's address in place and a
    // shared one would change in both endpoints. An address that can't be copied makes the whole
    // copy null.
    YSmartPtr<YSocketAddress> address = yQueryPtr<YSocketAddress>(m_address->copy().get());
    if (!address)
        return nullptr;
    return YSmartPtr<YSocketEndpoint>(new YSocketEndpoint(address.get(), m_port));
}

YSmartPtr<YObject> YSocketEndpoint::mutableCopy() {
    return nullptr;
}

int32_t YSocketEndpoint::compare(YSocketEndpoint* other) {
    if (!other)
        return 1;
    // An endpoint without an address sorts before one that has it. The port decides when the
    // addresses compare equal or both are missing.
    if (m_address && other->m_address) {
        const int32_t byAddress = m_address->compare(other->m_address.get());
        if (byAddress != 0)
            return byAddress;
    } else if (m_address || other->m_address) {
        return m_address ? 1 : -1;
    }
    return m_port < other->m_port ? -1 : (m_port > other->m_port ? 1 : 0);
}

// Overwrites the held address object itself, so anyone else who holds that object sees the change.
// After a failure the address is cleared but the old port remains; a Unix record also leaves the
// old port in place.
YResult YSocketEndpoint::setSockaddr(const void* record, uint32_t length) {
    if (!m_address)
        m_address = YSocketAddressPosix::create();
    return m_address->setSockaddr(record, length, &m_port);
}

YSmartPtr<YData> YSocketEndpoint::sockaddrData() {
    return m_address ? m_address->sockaddrData(m_port) : nullptr;
}

YResult YSocketEndpoint::getSockaddr(void* buffer, uint32_t capacity, uint32_t* length) {
    if (!m_address)
        return kYResultFail;
    return m_address->getSockaddr(m_port, buffer, capacity, length);
}

// The null test is what lets the factories below pass on their result unchecked: text or a record
// that gives no address ends up as a null endpoint.
YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithAddress(YSocketAddress* address, int32_t port) {
    if (!address)
        return nullptr;
    return YSmartPtr<YSocketEndpoint>(new YSocketEndpoint(address, port));
}

YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithIPv4(uint32_t value, int32_t port) {
    YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithIPv4(value);
    return endpointWithAddress(address.get(), port);
}

YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithIPv6(const uint8_t bytes[16], int32_t port) {
    YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithIPv6(bytes);
    return endpointWithAddress(address.get(), port);
}

YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithHost(YString* text, int32_t port) {
    YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithString(text);
    return endpointWithAddress(address.get(), port);
}

YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithUnixPath(YString* path) {
    YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithUnixPath(path);
    // -1 marks an endpoint that has no port.
    return endpointWithAddress(address.get(), -1);
}

YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithSockaddr(const void* record, uint32_t length) {
    // Stays -1 when the record is a Unix one, which matches what endpointWithUnixPath stores.
    int32_t port = -1;
    YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithSockaddr(record, length, &port);
    return endpointWithAddress(address.get(), port);
}

YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithSockaddrData(YData* data) {
    int32_t port = -1;
    YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithSockaddrData(data, &port);
    return endpointWithAddress(address.get(), port);
}

YSmartPtr<YURL> YSocketEndpoint::URL() {
    if (!m_address)
        return nullptr;
    switch (m_address->family()) {
        case kYSocketAddressFamilyIPv4:
        case kYSocketAddressFamilyIPv6: {
            YSmartPtr<YString> host = m_address->addressString();
            // The brackets keep the colons of an IPv6 address apart from the one before the port:
            // ::1 becomes the host "[::0001]". endpointWithURL takes them off again.
            if (m_address->family() == kYSocketAddressFamilyIPv6)
                host = YString::stringWithUTF8Format("[%N]", host.get());
            YSmartPtr<YNumber> port = YNumber::numberWithInt(m_port);
            return YURL::URLWithComponents(YString::constantString("ip").get(), host.get(), port.get(),
                                           nullptr, nullptr, nullptr, nullptr);
        }
        case kYSocketAddressFamilyUnix: {
            YSmartPtr<YString> path = m_address->unixPath();
            return YURL::URLWithComponents(YString::constantString("unix").get(), nullptr, nullptr,
                                           path.get(), nullptr, nullptr, nullptr);
        }
        default:
            return nullptr;
    }
}

// Reverses URL() for the schemes "ip" and "unix"; any other scheme gives null. The host must be a
// numeric address, because addressWithString resolves no names. An "ip" URL without a port gets
// port 0, and a "unix" one gets -1.
YSmartPtr<YSocketEndpoint> YSocketEndpoint::endpointWithURL(YURL* url) {
    if (!url)
        return nullptr;
    YSmartPtr<YString> scheme = url->scheme();
    if (YString::isEqualStrings(scheme.get(), YString::constantString("ip").get())) {
        YSmartPtr<YString> host = url->host();
        if (!host)
            return nullptr;
        const uint64_t length = host->length();
        // More than two characters are required so that something is left between the brackets:
        // "[::1]" has length 5 and yields the 3 characters from index 1. "[]" is kept as it is and
        // then fails to parse.
        if (length > 2 && host->characterAtIndex(0) == u'[' && host->characterAtIndex(length - 1) == u']')
            host = host->substringWithRange(1, length - 2);
        YSmartPtr<YSocketAddress> address = YSocketAddress::addressWithString(host.get());
        YSmartPtr<YNumber> port = url->port();
        return endpointWithAddress(address.get(), port ? port->intValue() : 0);
    }
    if (YString::isEqualStrings(scheme.get(), YString::constantString("unix").get())) {
        YSmartPtr<YString> path = url->path();
        return endpointWithUnixPath(path.get());
    }
    return nullptr;
}

// --- YHostEndpoint -------------------------------------------------------------------------------

YHostEndpoint::YHostEndpoint(YString* host, int32_t port) : m_host(host), m_port(port) {}
YHostEndpoint::~YHostEndpoint() = default;

// The host is stored without being parsed or looked up, and unlike endpointWithAddress this never
// returns null for a null host.
YSmartPtr<YHostEndpoint> YHostEndpoint::endpointWithHost(YString* host, int32_t port) {
    return YSmartPtr<YHostEndpoint>(new YHostEndpoint(host, port));
}

bool YHostEndpoint::isEqual(YObject* other) {
    YHostEndpoint* endpoint = yQuery<YHostEndpoint>(other);
    return endpoint && endpoint->m_port == m_port &&
           YString::isEqualStrings(m_host.get(), endpoint->m_host.get());
}

// Combines the same two fields that isEqual compares, with 0 standing in for a missing host, so
// equal endpoints hash alike.
uint64_t YHostEndpoint::hash() {
    const uint64_t hostHash = m_host ? m_host->hash() : 0;
    return hostHash ^ static_cast<uint64_t>(static_cast<int64_t>(m_port));
}

YSmartPtr<YString> YHostEndpoint::description() {
    return YString::stringWithUTF8Format("%N:%d", m_host.get(), m_port);
}

// Gives null instead of a copy, so code that copies endpoints generically must be ready for that
// result.
YSmartPtr<YObject> YHostEndpoint::copy() {
    return nullptr;
}

YSmartPtr<YObject> YHostEndpoint::mutableCopy() {
    return nullptr;
}

YSmartPtr<YString> YHostEndpoint::host() {
    return m_host;
}
