/*
 * Keeps one current display configuration and remembers the modes in force before displays were
 * switched. Readers take a counted reference to the stored configuration, so a replacement never
 * changes one already in use. The Linux manager builds configurations from the shared
 * window-server connection: once at construction, again on a screen change, and on demand when the
 * stored one lacks its main display. Calls that reach the connection are made with m_lock
 * released, because its event loop needs that lock too.
 */
#include "platform/linux/winsrv/VKDisplayManager.h"

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"
#include "foundation/YNumber.h"

#include <mutex>
#include <utility>
#include <vector>

VKDisplayManager::VKDisplayManager() : m_originalModes(YMutableDictionary::dictionary()) {}

YSmartPtr<VKDisplayManager> VKDisplayManager::create() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->createInstanceAs<VKDisplayManager>(VKDisplayManager_statics::typeNameVal, 0);
}

void VKDisplayManager::startMonitoring() {
    if (YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection())
        connection->addMonitor(this);
}

void VKDisplayManager::stopMonitoring() {
    if (YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection())
        connection->removeMonitor(this);
}

YSmartPtr<VKDisplayConfig> VKDisplayManager::storedConfig() {
    YLocker locker(m_lock);
    return m_config;
}

void VKDisplayManager::storeConfig(VKDisplayConfig* config) {
    YLocker locker(m_lock);
    m_config = config;
}

YSmartPtr<VKDisplayConfig> VKDisplayManager::config() {
    return storedConfig();
}

YResult VKDisplayManager::setDisplayMode(int32_t displayId, VKDisplayMode* mode) {
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (!connection || !mode)
        return -1;
    // The mode in force before the first change of a display is what restoreDisplayModes puts back.
    YSmartPtr<VKDisplayConfig> current = config();
    YSmartPtr<VKDisplayInfo> display = current ? current->displayWithID(displayId) : nullptr;
    if (display) {
        // Taken only after config() has returned: the Linux override may reconnect and wait for
        // the connection's loop, which itself takes this lock.
        YLocker locker(m_lock);
        YSmartPtr<YNumber> key = YNumber::numberWithInt(displayId);
        // Only the first change is recorded. A display in mode 3 that is switched to 5 and then to
        // 7 keeps the entry 3.
        if (!m_originalModes->objectForKey(key.get()))
            m_originalModes->setObjectForKey(YNumber::numberWithInt(static_cast<int32_t>(display->currentModeId)).get(),
                                             key.get());
    }
    // A display missing from the configuration gets no table entry, but the request is still
    // passed on and the connection's result is returned.
    return connection->setMonitorMode(displayId, static_cast<int32_t>(mode->modeId));
}

YResult VKDisplayManager::restoreDisplayModes() {
    std::vector<std::pair<int32_t, int32_t>> originals;  // display id, mode id
    {
        // Copies the pairs out under the lock, so that the mode switches below run without it.
        YLocker locker(m_lock);
        YSmartPtr<YMutableArray> keys = m_originalModes->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            YNumber* display = yQuery<YNumber>(keys->objectAtIndexNoRetain(i));
            YSmartPtr<YObject> value = display ? m_originalModes->objectForKey(display) : nullptr;
            if (YNumber* mode = yQuery<YNumber>(value.get()))
                originals.emplace_back(display->intValue(), mode->intValue());
        }
    }
    if (originals.empty())
        return kYResultOK;
    YSmartPtr<VKDisplayConfig> current = config();
    // Skips a mode the current configuration no longer offers. Individual results are dropped, so
    // one failed switch does not keep the others from being tried. The table keeps its entries.
    for (const auto& [display, mode] : originals)
        if (YSmartPtr<VKDisplayMode> found = current ? current->modeOfDisplay(display, mode) : nullptr)
            setDisplayMode(display, found.get());
    return kYResultOK;
}

VKDisplayManagerLinux::VKDisplayManagerLinux() {
    if (YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection())
        storeConfig(VKDisplayConfigLinux::configWithConnection(connection.get()).get());
}

YSmartPtr<VKDisplayConfig> VKDisplayManagerLinux::config() {
    YSmartPtr<VKDisplayConfig> stored = storedConfig();
    if (stored && stored->displayWithID(stored->mainDisplayID()))
        return stored;
    // One caller at a time reconnects: a second reconnect would close the connection the first is
    // reading its monitors from. A caller that waited here takes what was stored meanwhile, as
    // fresh as its own rebuild would be.
    std::lock_guard<std::mutex> rebuilding(m_rebuildLock);
    // Comparing by identity works because `stored` still holds the old object, so a new one cannot
    // reuse its address. If both are null, nothing was stored meanwhile and this caller rebuilds.
    if (YSmartPtr<VKDisplayConfig> current = storedConfig(); current.get() != stored.get())
        return current;
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (connection)
        connection->updateDisplayInfo();
    YSmartPtr<VKDisplayConfig> rebuilt = VKDisplayConfigLinux::configWithConnection(connection.get());
    storeConfig(rebuilt.get());
    return rebuilt;
}

void VKDisplayManagerLinux::screenConfigChanged() {
    YSmartPtr<VKDisplayManager> self(this);  // the listeners may drop the last other reference
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    // Stored before the listeners run, so they find the new configuration. m_rebuildLock is not
    // taken here: a reconnecting caller holds it while waiting for this thread's loop to end.
    storeConfig(VKDisplayConfigLinux::configWithConnection(connection.get()).get());
    m_listeners.performAll(self);
}
