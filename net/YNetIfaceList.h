#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YMutableArray;
class YMutableDictionary;
class YString;

// The computer's network interfaces as dictionaries, one per interface name, in the order the
// system reports them:
//
// | key            | value                                              | present                    |
// |----------------|----------------------------------------------------|----------------------------|
// | "name"         | YString, the interface name                        | always                     |
// | "friendlyName" | YString, friendlyNameForInterface of the name      | always                     |
// | "orderIndex"   | YNumber (int32) 0, 1, 2 ... by first appearance    | always                     |
// | "address"      | YSocketAddress, the IPv4 address                   | with an IPv4 address       |
// | "addresses"    | YArray of YSocketAddress (IPv4 or IPv6)            | when an address was read   |
// | "up"           | YNumber true                                       | interface up               |
// | "loopback"     | YNumber true                                       | loopback interface         |
// | "bcast"        | YSocketAddress, the IPv4 broadcast address         | when it has one            |
// | "netmask"      | YSocketAddress, the IPv4 netmask                   | when it can be read        |
//
// Active interfaces are those that are up, have an IPv4 address and are not the loopback.
// The lists are read fresh at every call; the answered containers belong to the caller. Any thread.
//
// Obtained through the class registry (netIfaceList); YNetIfaceListPosix is the implementation.
// Slots from 11: allInterfacesByName, activeInterfacesByName, interfaces, two reserved (0),
// primaryInterfaceName, two reserved (null), friendlyNameForInterface, one reserved (-1),
// activeAddresses.
Y_STATICS(YNetIfaceList);

class YNetIfaceList : public YInherits<YObject, YNetIfaceList_statics::typeNameVal> {
public:
    // Slot 11: "name" to dictionary of interfaces(true); empty when that answers null.
    virtual YSmartPtr<YMutableDictionary> allInterfacesByName();
    // Slot 12: the same for interfaces(false).
    virtual YSmartPtr<YMutableDictionary> activeInterfacesByName();
    // Slot 13: the dictionaries, all of them or only the active ones; null when the system's list
    // cannot be read.
    virtual YSmartPtr<YMutableArray> interfaces(bool includeAll) = 0;
    // Slots 14, 15: no implementation; 0.
    virtual int32_t reservedSlot14();
    virtual int32_t reservedSlot15();
    // Slot 16: the active interface with the smallest "orderIndex" below 9999 (the first of equal
    // ones), or null.
    virtual YSmartPtr<YString> primaryInterfaceName();
    // Slots 17, 18: no implementation; null.
    virtual YSmartPtr<YObject> reservedSlot17();
    virtual YSmartPtr<YObject> reservedSlot18();
    // Slot 19: the name to show for an interface.
    virtual YSmartPtr<YString> friendlyNameForInterface(YString* name) = 0;
    // Slot 20: no implementation; -1.
    [[nodiscard]] virtual YResult reservedSlot20();
    // Slot 21: every address of every active interface ("addresses", or "address" when it has no
    // such array), in interface order; a new array, possibly empty.
    virtual YSmartPtr<YMutableArray> activeAddresses();

    // The registry's first implementation of "YNetIfaceList", or null.
    static YSmartPtr<YNetIfaceList> netIfaceList();

protected:
    YNetIfaceList() = default;
};
