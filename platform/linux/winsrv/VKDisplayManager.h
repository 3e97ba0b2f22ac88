#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/YDelegateList.h"
#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "platform/linux/winsrv/VKDisplayConfig.h"

class VKDisplayManager;

// Owns the desktop's current display configuration, replaces it as a whole when the desktop
// changes and tells its listeners.
//
// Locking: the manager lock guards only the stored configuration. Configurations are built, and
// the window-server connection is called, without it: the connection's loop calls the manager with
// the connection lock held, and the manager's own calls may restart that loop, so holding both at
// once in opposite orders could stall both threads.
Y_STATICS(VKDisplayManager);

class VKDisplayManager : public YInherits<YObject, VKDisplayManager_statics::typeNameVal> {
public:
    // Performed with the manager after each rebuild, on the connection's event-loop thread.
    using Listeners = YDelegateList<YSmartPtr<VKDisplayManager>>;

    // A new instance of the implementation registered under "VKDisplayManager", or null.
    static YSmartPtr<VKDisplayManager> create();

    virtual void startMonitoring();  // slot 11
    virtual void stopMonitoring();   // slot 12
    virtual YSmartPtr<VKDisplayConfig> config();  // slot 13; the stored one
    // Slot 14: switches the display (a monitor index) to the mode (an index into its mode list).
    virtual YResult setDisplayMode(int32_t displayId, VKDisplayMode* mode);
    // Slot 15: puts back the modes of the original-modes table; 0.
    virtual YResult restoreDisplayModes();

    // Append before startMonitoring; the manager owns the selectors.
    Listeners* listeners() { return &m_listeners; }

protected:
    VKDisplayManager();

    YSmartPtr<VKDisplayConfig> storedConfig();
    void storeConfig(VKDisplayConfig* config);

    YRecursiveMutex m_lock;
    YSmartPtr<VKDisplayConfig> m_config;           // guarded by m_lock
    YSmartPtr<YMutableDictionary> m_originalModes;  // display id -> mode id (YNumber both)
    Listeners m_listeners;
};

// The manager of Linux desktops: configurations from the shared window-server connection.
Y_STATICS(VKDisplayManagerLinux);

class VKDisplayManagerLinux final
    : public YInheritsImplements1<VKDisplayManager, MWinSrvScreenConfigMonitor, VKDisplayManagerLinux_statics::typeNameVal> {
public:
    // Builds a first configuration when a shared connection exists.
    VKDisplayManagerLinux();

    // The stored configuration while it holds its main display; otherwise the connection re-reads
    // the desktop (on X11 it reconnects) and a new one is built and stored. Callers that find it
    // without one at the same time reconnect once between them. Not from a listener performed on
    // the connection's loop thread: a reconnect waits for that loop to end.
    YSmartPtr<VKDisplayConfig> config() override;
    // Slot 16, and MWinSrvScreenConfigMonitor slot 6: rebuild, store, tell the listeners.
    void screenConfigChanged() override;

private:
    // Held across a reconnect and its rebuild; never with the manager lock, which the connection's
    // loop takes while a reconnect waits for that loop.
    std::mutex m_rebuildLock;
};
