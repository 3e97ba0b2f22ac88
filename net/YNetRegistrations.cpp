// The class registrations of the net library, in their fixed order.
//
// C++ does not order dynamic initialisers across translation units, so every registration of this
// library is one row of the table below and one initialiser runs the table from top to bottom. The
// order of the rows is the order of each chain (the first implementation registered under an
// abstract name heads its chain, the later ones follow newest first). Every chain lies within one
// library, so the order across libraries does not matter.
//
// Nothing refers to this file, and a static library would drop it: it is built as an object library
// that every binary linking net links (yk_add_library in cmake/YkLibrary.cmake). The run loop
// (foundation) finds these implementations by their abstract names without linking net.

#include "foundation/YClassFactory.h"
#include "net/YKeychainGeneric.h"
#include "net/YNetIfaceListPosix.h"
#include "net/YRandomStreamApple.h"
#include "net/YSocketAddressResolverPosix.h"
#include "net/YSocketPollEPoll.h"

namespace {

// Rows in the order of the system's registration list.
constexpr YClassRegistration kRegistrations[] = {
    {YNetIfaceListPosix_statics::typeNameVal, YNetIfaceList_statics::typeNameVal,
     yClassCreator<YNetIfaceListPosix>},
    {YSocketPollEPoll_statics::typeNameVal, YSocketPoll_statics::typeNameVal,
     yClassCreator<YSocketPollEPoll>},
    {YSocketAddressResolverPosix_statics::typeNameVal, YSocketAddressResolver_statics::typeNameVal,
     yClassCreator<YSocketAddressResolverPosix>},
    {YKeychainGeneric_statics::typeNameVal, YKeychain_statics::typeNameVal, yClassCreator<YKeychainGeneric>},
    {YRandomStreamApple_statics::typeNameVal, YRandomStream_statics::typeNameVal, YRandomStreamApple::create},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
