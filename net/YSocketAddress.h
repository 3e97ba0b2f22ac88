#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YData;
class YString;
class YURL;

// The places sockets bind to, connect to and report:
// - YSocketAddress: an IPv4, IPv6 or Unix-domain address (implemented by YSocketAddressPosix);
// - YSocketEndpoint: an address plus a port (-1 for Unix-domain endpoints);
// - YHostEndpoint: a host name plus a port, resolved later by the connector.
//
// They convert between numeric address text, the framework's objects and the system's socket
// address records (Linux layouts, integers in the byte order shown):
//
// | family | record | length | contents                                                          |
// |--------|--------|--------|-------------------------------------------------------------------|
// | 1      | IPv4   | 16     | u16 family 2, u16 port big-endian, 4 address bytes, 8 zero bytes   |
// | 2      | IPv6   | 28     | u16 family 10, u16 port big-endian, u32 flow 0, 16 bytes, u32 scope 0 |
// | 3      | Unix   | 110    | u16 family 1, path as UTF-8 of at most 107 bytes, zero-filled      |
//
// Threads: addresses are values, unchanged after their factory except through setSockaddr; an
// object that is being refilled belongs to one thread. Parsing never raises: factories answer null
// for text that is no numeric address and for records of unknown families.

enum YSocketAddressFamily : int32_t {
    kYSocketAddressFamilyNone = 0,
    kYSocketAddressFamilyIPv4 = 1,
    kYSocketAddressFamilyIPv6 = 2,
    kYSocketAddressFamilyUnix = 3,
};

// The 16 IPv6 address bytes as two 64-bit halves, each holding 8 bytes in their memory order
// (first: bytes 0-7, second: bytes 8-15).
struct YIPv6Value {
    uint64_t first;
    uint64_t second;
};

Y_STATICS(YSocketAddress);

// Object operations of an address: isEqual is true only for another address of the same family 1,
// 2 or 3 and the same value (4 bytes, 16 bytes, or equal paths with two null paths equal; two
// family-0 addresses are never equal); hash is the 32-bit IPv4 value, the first 8 IPv6 bytes as a
// little-endian integer, or 0; description is "<sa: " address text ">"; copy is a new address of the
// same value (null for family 0); mutableCopy is null.
class YSocketAddress : public YInherits<YObject, YSocketAddress_statics::typeNameVal> {
public:
    // Slot 11: refills the address from a system record. System family 2 gives family 1, 10 gives
    // family 2, both storing the big-endian port through port (when given); system family 1 gives
    // family 3 with the zero-terminated UTF-8 path from the third byte on (the empty string when
    // the length is below 3; port untouched). -1 for a null record, a record too short for its
    // family, a path that is no UTF-8, or an unknown family (logged at warning level); the address
    // then has family 0.
    [[nodiscard]] virtual YResult setSockaddr(const void* record, uint32_t length, int32_t* port) = 0;
    // Slot 12: the 4 bytes in network byte order (family 1), else 0.
    virtual uint32_t ipv4Value() = 0;
    // Slot 13: ipv4Value in host byte order.
    virtual uint32_t ipv4HostOrder() = 0;
    // Slot 14: the 16 bytes (family 2), else zeros.
    virtual YIPv6Value ipv6Value() = 0;
    // Slot 15: the system record for port as immutable data; null for family 0.
    virtual YSmartPtr<YData> sockaddrData(int32_t port) = 0;
    // Slot 16: writes the system record for port (ignored for family 3) into buffer. -4 when capacity
    // is below 16, 28 or 110 for families 1, 2, 3 (the buffer is then unspecified); -1 for family 0;
    // else 0 with the record's length through length (when given).
    [[nodiscard]] virtual YResult getSockaddr(int32_t port,
                                              void* buffer,
                                              uint32_t capacity,
                                              uint32_t* length) = 0;
    // Slot 17: one of YSocketAddressFamily.
    virtual int32_t family() = 0;
    // Slot 18: "%d.%d.%d.%d" for family 1; for family 2 eight groups of four lower-case hexadecimal
    // digits joined by ":", the longest run of zero groups that does not reach the last group (the
    // earliest of equal runs) written "::", "::" for the all-zero address; the path for family 3;
    // null for family 0.
    virtual YSmartPtr<YString> addressString() = 0;
    // Slot 19: the path (family 3), else null.
    virtual YSmartPtr<YString> unixPath() = 0;
    // Slot 20: -1, 0 or 1. Families order by number; family 1 compares host-order values unsigned,
    // family 2 the bytes unsigned from the first, family 3 the paths (a prefix first); family 0 is 0.
    virtual int32_t compare(YSocketAddress* other) = 0;
    // Slot 21: exactly 127.0.0.1 (not the rest of 127.0.0.0/8), or ::1.
    virtual bool isLoopback() = 0;
    // Slot 22: 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 (not link-local), or IPv6 starting with 0xfd.
    virtual bool isPrivate() = 0;
    // Slot 23: true only for the IPv4 address 0.0.0.0 (false for every IPv6 address, :: included).
    virtual bool isAny() = 0;

    // The 16 IPv6 bytes (zeros for other families).
    void getIPv6Bytes(uint8_t bytes[16]);

    // Factories: new addresses (YSocketAddressPosix).
    // Numeric IPv4 text, else numeric IPv6 text (the system's presentation-to-network conversion);
    // null for anything else (host names are not resolved here) and for a null text.
    static YSmartPtr<YSocketAddress> addressWithString(YString* text);
    static YSmartPtr<YSocketAddress> addressWithString(const char* text);
    // value in network byte order.
    static YSmartPtr<YSocketAddress> addressWithIPv4(uint32_t value);
    static YSmartPtr<YSocketAddress> addressWithIPv6(const uint8_t bytes[16]);
    // The path is retained (null is kept as a null path).
    static YSmartPtr<YSocketAddress> addressWithUnixPath(YString* path);
    // An address filled by setSockaddr; null when that fails.
    static YSmartPtr<YSocketAddress> addressWithSockaddr(const void* record, uint32_t length, int32_t* port);
    // The same for a data object; null for a null object.
    static YSmartPtr<YSocketAddress> addressWithSockaddrData(YData* data, int32_t* port);
    static YSmartPtr<YSocketAddress> anyIPv4Address();       // 0.0.0.0
    static YSmartPtr<YSocketAddress> loopbackIPv4Address();  // 127.0.0.1
    static YSmartPtr<YSocketAddress> anyIPv6Address();       // ::
    static YSmartPtr<YSocketAddress> loopbackIPv6Address();  // ::1

    // Functions on raw values.
    // 224.0.1.0 to 239.255.255.255 inclusive (224.0.0.0/24 excluded); value in network byte order.
    static bool isMulticastIPv4Value(uint32_t value);
    // 10 zero bytes, 0xff, 0xff and the four IPv4 bytes; -1 for a null buffer or a non-IPv4 address.
    [[nodiscard]] static YResult getIPv4MappedBytes(YSocketAddress* address, uint8_t bytes[16]);
    // The first 12 bytes are zero.
    static bool isIPv4CompatibleBytes(const uint8_t bytes[16]);
    // 10 zero bytes, then 0xff 0xff.
    static bool isIPv4MappedBytes(const uint8_t bytes[16]);
    // The last four bytes (network byte order) of an IPv4-mapped IPv6 address and 0, else -1.
    [[nodiscard]] static YResult getIPv4FromMapped(YSocketAddress* address, uint32_t* value);

protected:
    YSocketAddress() = default;
};

Y_STATICS(YSocketAddressPosix);

// The one implementation of YSocketAddress; answers the type queries of both names.
class YSocketAddressPosix final : public YInherits<YSocketAddress, YSocketAddressPosix_statics::typeNameVal> {
public:
    // An empty address (family 0), for setSockaddr.
    static YSmartPtr<YSocketAddressPosix> create();
    ~YSocketAddressPosix() override;

    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    [[nodiscard]] YResult setSockaddr(const void* record, uint32_t length, int32_t* port) override;
    uint32_t ipv4Value() override;
    uint32_t ipv4HostOrder() override;
    YIPv6Value ipv6Value() override;
    YSmartPtr<YData> sockaddrData(int32_t port) override;
    [[nodiscard]] YResult getSockaddr(int32_t port,
                                      void* buffer,
                                      uint32_t capacity,
                                      uint32_t* length) override;
    int32_t family() override;
    YSmartPtr<YString> addressString() override;
    YSmartPtr<YString> unixPath() override;
    int32_t compare(YSocketAddress* other) override;
    bool isLoopback() override;
    bool isPrivate() override;
    bool isAny() override;

private:
    friend class YSocketAddress;
    YSocketAddressPosix();

    void setIPv4(uint32_t value);
    void setIPv6(const uint8_t bytes[16]);
    void setUnixPath(YString* path);
    void clear();

    int32_t m_family = kYSocketAddressFamilyNone;
    uint32_t m_ipv4 = 0;        // network byte order
    uint8_t m_ipv6[16] = {};    // network byte order
    YSmartPtr<YString> m_path;  // family 3 only
};

Y_STATICS(YSocketEndpoint);

// An address and a port (-1 for Unix-domain endpoints). isEqual: another endpoint with an equal
// address and the same port; hash: the address hash exclusive-or the port; description: the path
// alone for Unix-domain addresses, else the address text, ":" and the port (IPv6 text without
// brackets); copy: a new endpoint with a copy of the address; mutableCopy: null. setPort and
// setSockaddr change the endpoint in place: an endpoint being changed belongs to one thread.
class YSocketEndpoint : public YInherits<YObject, YSocketEndpoint_statics::typeNameVal> {
public:
    ~YSocketEndpoint() override;

    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    // Slot 11: the address comparison; when it is 0, the ports as signed numbers (-1, 0, 1).
    virtual int32_t compare(YSocketEndpoint* other);

    // The address (retained; never null for an endpoint made by the factories) and the port.
    YSmartPtr<YSocketAddress> address() { return m_address; }
    int32_t port() const { return m_port; }
    void setPort(int32_t port) { m_port = port; }
    // Refills the address in place (YSocketAddress::setSockaddr), the record's port written into the
    // endpoint (a Unix-domain record leaves the port as it was).
    [[nodiscard]] YResult setSockaddr(const void* record, uint32_t length);
    // The address's record for the endpoint's port.
    YSmartPtr<YData> sockaddrData();
    // Families 1 and 2: scheme "ip", the address text as host (an IPv6 text in square brackets, so
    // that the URL's text keeps host and port apart: "ip://[fe80::0001]:443"), the port as a
    // number; family 3: scheme "unix" with the path as the URL path; null for family 0.
    YSmartPtr<YURL> URL();
    [[nodiscard]] YResult getSockaddr(void* buffer, uint32_t capacity, uint32_t* length);

    // Factories: new endpoints; null when the address cannot be made.
    static YSmartPtr<YSocketEndpoint> endpointWithAddress(YSocketAddress* address, int32_t port);
    // value in network byte order, 0 for any.
    static YSmartPtr<YSocketEndpoint> endpointWithIPv4(uint32_t value, int32_t port);
    static YSmartPtr<YSocketEndpoint> endpointWithIPv6(const uint8_t bytes[16], int32_t port);
    // Numeric address text only.
    static YSmartPtr<YSocketEndpoint> endpointWithHost(YString* text, int32_t port);
    // Port -1.
    static YSmartPtr<YSocketEndpoint> endpointWithUnixPath(YString* path);
    // Address and port of a system record (port -1 for a Unix-domain record).
    static YSmartPtr<YSocketEndpoint> endpointWithSockaddr(const void* record, uint32_t length);
    static YSmartPtr<YSocketEndpoint> endpointWithSockaddrData(YData* data);
    // Scheme "ip": the URL's host as numeric address text (brackets around an IPv6 host are
    // removed) and its port (0 when it has none); null when the host is no numeric address.
    // Scheme "unix": the URL's path, port -1. Any other scheme (or a null URL): null.
    static YSmartPtr<YSocketEndpoint> endpointWithURL(YURL* url);

private:
    YSocketEndpoint(YSocketAddress* address, int32_t port);

    YSmartPtr<YSocketAddress> m_address;
    int32_t m_port;
};

Y_STATICS(YHostEndpoint);

// A host name and a port, resolved when connecting. isEqual compares host strings and ports; hash
// is the host hash exclusive-or the port; description is the host, ":" and the port; copy and
// mutableCopy are null. Immutable.
class YHostEndpoint final : public YInherits<YObject, YHostEndpoint_statics::typeNameVal> {
public:
    // The host is retained and may be null.
    static YSmartPtr<YHostEndpoint> endpointWithHost(YString* host, int32_t port);
    ~YHostEndpoint() override;

    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    YSmartPtr<YString> host();
    int32_t port() const { return m_port; }

private:
    YHostEndpoint(YString* host, int32_t port);

    YSmartPtr<YString> m_host;  // may be null
    int32_t m_port;
};
