#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class VKVirtualPrinterServer;

// The platform side of the virtual printer, behind two abstract classes. The agent ships no
// implementation of either: the print system's driver and its installer are not part of it, so
// without a registered manager the printer channel answers "No driver installed" and without a
// registered system the job server does not start.

// Driver state and installation, and the virtual printer in the system's print system. Called by
// the printer module (any protocol thread) and by the service's agent RPC (its own thread): an
// implementation guards itself.
Y_STATICS(VKVirtualPrinterManager);

class VKVirtualPrinterManager : public YInherits<YObject, VKVirtualPrinterManager_statics::typeNameVal> {
public:
    // Slot 11: unused.
    virtual void reserved1() {}
    // Slot 12: 0 installed and current, 1 installed but outdated, 2 not installed; anything else
    // is an unknown state.
    virtual uint32_t driverStatus() = 0;
    // Slot 13: installs the driver (the printer module passes 0); negative on failure.
    [[nodiscard]] virtual YResult installDriver(int32_t options) = 0;
    // Slots 14, 15: unused.
    virtual void reserved4() {}
    virtual void reserved5() {}
    // Slot 16: adds the virtual printer under its system and human-readable names.
    [[nodiscard]] virtual YResult addPrinter(YString* systemName, YString* humanName) = 0;
    // Slot 17: removes it.
    [[nodiscard]] virtual YResult removePrinter(YString* systemName) = 0;

    // The registry's shared instance registered under this class's name, or null.
    static YSmartPtr<VKVirtualPrinterManager> shared();
};

// Prepares the job server (its listening socket) and names the driver version it accepts. The job
// server creates the first implementation registered under this class's name.
Y_STATICS(VKVirtualPrinterSystem);

class VKVirtualPrinterSystem : public YInherits<YObject, VKVirtualPrinterSystem_statics::typeNameVal> {
public:
    // Slot 11: 0 to let the server start, else the result its start answers; expected to hand the
    // server its listening socket (VKVirtualPrinterServer::setListeningSocket), which must be a
    // Unix-domain stream socket.
    [[nodiscard]] virtual YResult prepareServer(VKVirtualPrinterServer* server) = 0;
    // Slot 12: the driver version a connecting driver must announce.
    virtual uint32_t driverVersion() = 0;
    // Slot 13: user ids, besides root and the agent's own, whose driver connections are taken.
    // None by default.
    virtual std::vector<uid_t> allowedPeerUids() { return {}; }
};
