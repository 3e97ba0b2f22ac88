#pragma once

#include <cstdint>

#include "net/YNetIfaceList.h"

// The interface list from the socket interface controls of Linux: SIOCGIFCONF into a 4096-byte
// buffer (so at most 102 records of 40 bytes: a longer list is cut), then per IPv4 record
// SIOCGIFFLAGS, SIOCGIFBRDADDR (broadcast interfaces only) and SIOCGIFNETMASK. Linux reports IPv4
// records only; IPv6 records would be taken into "addresses" without the other controls.
// A control that fails for one interface leaves its keys out; the whole list is null only when
// SIOCGIFCONF fails, and empty when no socket can be opened.
Y_STATICS(YNetIfaceListPosix);

class YNetIfaceListPosix final : public YInherits<YNetIfaceList, YNetIfaceListPosix_statics::typeNameVal> {
public:
    YNetIfaceListPosix() = default;

    YSmartPtr<YMutableArray> interfaces(bool includeAll) override;
    // Null: the system has no notion of a primary interface here.
    YSmartPtr<YString> primaryInterfaceName() override;
    // The name itself.
    YSmartPtr<YString> friendlyNameForInterface(YString* name) override;

    // The walk over SIOCGIFCONF's records (struct ifreq, `length` bytes of them; a partial record at
    // the end is ignored) with `fd` for the per-interface controls, appending to `result`: the part
    // of interfaces() after the configuration was read.
    void addRecords(int fd, const void* records, uint64_t length, YMutableArray* result);
};
