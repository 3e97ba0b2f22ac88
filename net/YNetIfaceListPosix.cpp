/*
 * Reads the interface configuration from the kernel and turns its records into dictionaries.
 * interfaces() opens a datagram socket, fetches the raw records and passes them to addRecords,
 * which builds the entries and uses the same socket to ask for flags, broadcast address and
 * netmask. Filtering down to the active interfaces comes last, because it relies on the keys
 * addRecords has set.
 */
#include "net/YNetIfaceListPosix.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YHandle.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "net/YNetPrivate.h"
#include "net/YSocketAddress.h"

namespace {

constexpr const char* kNetIfaceListPosixTag = "YNetIfaceListPosix";
// The configuration buffer: 102 records of 40 bytes fit, the rest of a longer list is cut.
constexpr int kConfigurationBytes = 4096;

// The address of an ifreq's union as a socket address; null when it cannot be made.
YSmartPtr<YSocketAddress> addressOf(const sockaddr* record, uint32_t length) {
    int32_t port = 0;
    return YSocketAddress::addressWithSockaddr(record, length, &port);
}

// Linear search by name; null tells addRecords to start a new entry.
YSmartPtr<YMutableDictionary> findByName(YMutableArray* result, YString* name) {
    for (uint64_t i = 0; i < result->count(); ++i) {
        YSmartPtr<YMutableDictionary> entry = result->objectAtIndexAs<YMutableDictionary>(i);
        if (entry && YString::isEqualStrings(entry->stringForKey(YSTR("name")), name))
            return entry;
    }
    return nullptr;
}

// A missing key counts as false, which is why addRecords stores "up" and "loopback" only when they
// are true.
bool isTrue(YDictionary* entry, const char* key) {
    YSmartPtr<YNumber> number = entry->numberForKey(yConstantString(key));
    return number && number->boolValue();
}

}  // namespace

YSmartPtr<YMutableArray> YNetIfaceListPosix::interfaces(bool includeAll) {
    YSmartPtr<YMutableArray> result = YMutableArray::array();
    // The socket only serves as a handle for the interface controls; nothing is sent through it.
    YFileDescriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return result;

    // The kernel fills the buffer with ifreq records, hence the alignment.
    alignas(ifreq) char buffer[kConfigurationBytes];
    ifconf configuration{};
    configuration.ifc_len = sizeof(buffer);
    configuration.ifc_buf = buffer;
    if (ioctl(fd.get(), SIOCGIFCONF, &configuration) < 0) {
        yNetLog(kNetIfaceListPosixTag, kYNetLogInfo, "ioctl error");
        return nullptr;
    }
    // The control replaces ifc_len, the buffer's size on entry, with the number of bytes it wrote.
    // The value is clamped to 0 through 4096 so the walk stays inside the buffer.
    uint64_t length = configuration.ifc_len < 0 ? 0 : static_cast<uint64_t>(configuration.ifc_len);
    if (length > sizeof(buffer))
        length = sizeof(buffer);
    addRecords(fd.get(), buffer, length, result);

    if (includeAll || result->count() == 0)
        return result;
    // Runs backwards so that a removal shifts only entries already examined. "orderIndex" was
    // assigned before this, so gaps can remain: with lo at 0 and eth0 at 1, the active list holds
    // eth0 alone, still with 1.
    for (uint64_t i = result->count(); i > 0; --i) {
        YSmartPtr<YMutableDictionary> entry = result->objectAtIndexAs<YMutableDictionary>(i - 1);
        // "address" is set for IPv4 records only, so an interface with nothing but IPv6 is dropped
        // here.
        if (!isTrue(entry, "up") || !entry->objectForKey(YSTR("address")) || isTrue(entry, "loopback"))
            result->removeObjectAtIndex(i - 1);
    }
    return result;
}

void YNetIfaceListPosix::addRecords(int fd, const void* records, uint64_t length, YMutableArray* result) {
    const uint8_t* bytes = static_cast<const uint8_t*>(records);
    // The whole record must fit. With 40-byte records and 90 bytes, offsets 0 and 40 are read and
    // the last 10 bytes are ignored.
    for (uint64_t offset = 0; offset + sizeof(ifreq) <= length; offset += sizeof(ifreq)) {
        ifreq record;
        memcpy(&record, bytes + offset, sizeof(record));
        // The name may fill all IFNAMSIZ bytes without a terminator; the extra zero byte ends the
        // string in that case.
        char nameBytes[IFNAMSIZ + 1] = {};
        memcpy(nameBytes, record.ifr_name, IFNAMSIZ);
        YSmartPtr<YString> name = YString::stringWithUTF8String(nameBytes);
        if (!name)
            continue;

        YSmartPtr<YMutableDictionary> entry = findByName(result, name);
        if (!entry) {
            entry = YMutableDictionary::dictionary();
            entry->setObjectForKey(name, YSTR("name"));
            entry->setObjectForKey(friendlyNameForInterface(name), YSTR("friendlyName"));
            // The count is taken before the entry is appended, so the first interface gets 0 and
            // the next one 1.
            entry->setObjectForKey(YNumber::numberWithInt(static_cast<int32_t>(result->count())),
                                   YSTR("orderIndex"));
            result->addObject(entry);
        }

        YSmartPtr<YMutableArray> addresses = YMutableArray::array();
        int family = record.ifr_addr.sa_family;
        if (family == AF_INET) {
            if (YSmartPtr<YSocketAddress> address = addressOf(&record.ifr_addr, sizeof(sockaddr_in))) {
                addresses->addObject(address);
                entry->setObjectForKey(address, YSTR("address"));
            }
            // The kernel finds the interface by the name in the request. Each answer overwrites
            // the union behind that name, so the flags are copied out before the request is
            // reused.
            ifreq query;
            memset(&query, 0, sizeof(query));
            memcpy(query.ifr_name, record.ifr_name, IFNAMSIZ);
            if (ioctl(fd, SIOCGIFFLAGS, &query) == 0) {
                short flags = query.ifr_flags;
                if (flags & IFF_UP)
                    entry->setObjectForKey(YNumber::numberWithBool(true), YSTR("up"));
                if (flags & IFF_LOOPBACK)
                    entry->setObjectForKey(YNumber::numberWithBool(true), YSTR("loopback"));
                if (flags & IFF_BROADCAST) {
                    // The union still holds the flags; it is cleared so that nothing of them
                    // remains in the address read next.
                    memset(&query.ifr_ifru, 0, sizeof(query.ifr_ifru));
                    if (ioctl(fd, SIOCGIFBRDADDR, &query) == 0) {
                        if (YSmartPtr<YSocketAddress> bcast =
                                addressOf(&query.ifr_broadaddr, sizeof(sockaddr_in)))
                            entry->setObjectForKey(bcast, YSTR("bcast"));
                    }
                }
                // Cleared again, as the union now holds the flags or the broadcast address.
                memset(&query.ifr_ifru, 0, sizeof(query.ifr_ifru));
                if (ioctl(fd, SIOCGIFNETMASK, &query) == 0) {
                    // The kernel leaves the family of a netmask record as it pleases; it is IPv4.
                    query.ifr_netmask.sa_family = AF_INET;
                    if (YSmartPtr<YSocketAddress> mask = addressOf(&query.ifr_netmask, sizeof(sockaddr_in)))
                        entry->setObjectForKey(mask, YSTR("netmask"));
                }
            }
        } else if (family == AF_INET6) {
            // The record's union holds the IPv6 record up to the address bytes; the scope that
            // would follow is cut off and stays 0.
            sockaddr_in6 record6{};
            // Keeps the copy within record6. On 64-bit Linux the union has 24 bytes, exactly the 8
            // bytes before the IPv6 address plus its 16, while sockaddr_in6 has 28.
            static_assert(sizeof(record.ifr_ifru) <= sizeof(record6));
            memcpy(&record6, &record.ifr_ifru, sizeof(record.ifr_ifru));
            if (YSmartPtr<YSocketAddress> address =
                    addressOf(reinterpret_cast<const sockaddr*>(&record6), sizeof(record6)))
                addresses->addObject(address);
        } else if (family != 18) {
            // Only the address is skipped: the interface's entry is already in the result and
            // stays there.
            yNetLog(kNetIfaceListPosixTag, kYNetLogDebug, "skipping family %d on %N", family, name.get());
        }
        if (addresses->count() > 0)
            entry->setObjectForKey(addresses, YSTR("addresses"));
    }
}

// Replaces the base class's search, so the "orderIndex" values select no primary interface here.
YSmartPtr<YString> YNetIfaceListPosix::primaryInterfaceName() {
    return nullptr;
}

// addRecords stores this answer as "friendlyName", which therefore equals "name".
YSmartPtr<YString> YNetIfaceListPosix::friendlyNameForInterface(YString* name) {
    return name;
}
