/*
 * Builds the derived views of the interface list: dictionaries by name, the primary interface's
 * name and the flat list of active addresses. Each view calls the subclass's interfaces() afresh
 * and keeps nothing between calls. A null list from there becomes an empty container, or a null
 * name for the primary interface.
 */
#include "net/YNetIfaceList.h"

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

// Interfaces with an "orderIndex" at or above this never count as primary.
constexpr int32_t kNoOrderIndex = 9999;

// Indexes the entries by their "name" value. Null input gives an empty dictionary, entries without
// a name are left out, and of two entries with the same name the later one wins.
YSmartPtr<YMutableDictionary> byName(YArray* interfaces) {
    YSmartPtr<YMutableDictionary> result = YMutableDictionary::dictionary();
    if (!interfaces)
        return result;
    for (uint64_t i = 0; i < interfaces->count(); ++i) {
        YSmartPtr<YDictionary> entry = interfaces->objectAtIndexAs<YDictionary>(i);
        if (!entry)
            continue;
        YSmartPtr<YObject> name = entry->objectForKey(YSTR("name"));
        if (name)
            result->setObjectForKey(entry, name);
    }
    return result;
}

}  // namespace

YSmartPtr<YMutableDictionary> YNetIfaceList::allInterfacesByName() {
    YSmartPtr<YMutableArray> all = interfaces(true);
    return byName(all);
}

YSmartPtr<YMutableDictionary> YNetIfaceList::activeInterfacesByName() {
    YSmartPtr<YMutableArray> active = interfaces(false);
    return byName(active);
}

int32_t YNetIfaceList::reservedSlot14() {
    return 0;
}

int32_t YNetIfaceList::reservedSlot15() {
    return 0;
}

YSmartPtr<YString> YNetIfaceList::primaryInterfaceName() {
    YSmartPtr<YMutableArray> active = interfaces(false);
    if (!active)
        return nullptr;
    YSmartPtr<YString> best;
    // Starting at the limit makes one comparison do both jobs: an index of 9999 or more is refused
    // just like one that is no improvement.
    int32_t bestIndex = kNoOrderIndex;
    for (uint64_t i = 0; i < active->count(); ++i) {
        YSmartPtr<YDictionary> entry = active->objectAtIndexAs<YDictionary>(i);
        if (!entry)
            continue;
        YSmartPtr<YNumber> order = entry->numberForKey(YSTR("orderIndex"));
        // Equal indexes are skipped too, so the first one stays. With 3, 1, 1 the search takes 3,
        // then the first 1, and passes over the second.
        if (!order || order->intValue() >= bestIndex)
            continue;
        bestIndex = order->intValue();
        best = entry->stringForKey(YSTR("name"));
    }
    return best;
}

YSmartPtr<YObject> YNetIfaceList::reservedSlot17() {
    return nullptr;
}

YSmartPtr<YObject> YNetIfaceList::reservedSlot18() {
    return nullptr;
}

YResult YNetIfaceList::reservedSlot20() {
    return kYResultFail;
}

YSmartPtr<YMutableArray> YNetIfaceList::activeAddresses() {
    YSmartPtr<YMutableArray> result = YMutableArray::array();
    YSmartPtr<YMutableArray> active = interfaces(false);
    if (!active)
        return result;
    for (uint64_t i = 0; i < active->count(); ++i) {
        YSmartPtr<YDictionary> entry = active->objectAtIndexAs<YDictionary>(i);
        if (!entry)
            continue;
        // The array is preferred because it may hold the single "address" as well; adding both
        // would list that address twice.
        if (YSmartPtr<YArray> addresses = yQueryPtr<YArray>(entry->objectForKey(YSTR("addresses")).get())) {
            result->addObjectsFromArray(addresses);
        } else if (YSmartPtr<YObject> address = entry->objectForKey(YSTR("address"))) {
            result->addObject(address);
        }
    }
    return result;
}

// The registry picks the implementation by its abstract name, so callers need not know the
// platform class.
YSmartPtr<YNetIfaceList> YNetIfaceList::netIfaceList() {
    return YClassFactory::shared()->createInstanceAs<YNetIfaceList>(YNetIfaceList_statics::typeNameVal, 0);
}
