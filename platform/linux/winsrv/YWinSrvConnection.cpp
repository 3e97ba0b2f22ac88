/*
 * Picks the process's display-server connection and carries the work both kinds share: the
 * observer list, starting and stopping the loop with it, and letting go of held modifiers.
 * sharedConnection asks the class registry for the holder, whose constructor tries X11 and then
 * Wayland. The methods here take the recursive lock and then call the implementation's virtual
 * operations, which may take it again. Stopping the loop is the exception: it needs the lock held
 * exactly once.
 */
#include "platform/linux/winsrv/YWinSrvConnection.h"

#include <algorithm>

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "platform/linux/winsrv/YX11Connection.h"

namespace {

constexpr const char* kWinSrvConnectionTag = "YWinSrvConnection";
constexpr int32_t kWinSrvConnectionDebug = 3;

// A type's value is its position here, and the X11 connection interns its atoms by the same index,
// so the order is fixed. The first ten, up to "text/uri-list" at 9, are the reported ones.
constexpr const char* kClipboardTypeNames[kYClipboardTypeCount] = {
    "UTF8_STRING",
    "text/html",
    "image/png",
    "image/jpg",
    "image/bmp",
    "image/tiff",
    "image/gif",
    "image/dib",
    "text/rtf",
    "text/uri-list",
    "x-special/gnome-copied-files",
    "application/x-kde4-urilist",
    "COMPOUND_TEXT",
    "TEXT",
    "STRING",
    "text/plain",
    "text/plain;charset=utf-8",
};

// Shift_L .. Hyper_R without Caps_Lock and Shift_Lock.
bool isReleasableModifier(uint32_t keysym) {
    return keysym >= 0xFFE1 && keysym <= 0xFFEE && keysym != 0xFFE5 && keysym != 0xFFE6;
}

// The Wayland connection is another library's; it is found by name so this one needs no link to it.
constexpr char kWaylandConnectionName[] = "YWaylandConnection";

}  // namespace

const char* yClipboardTypeName(int32_t typeIndex) {
    if (typeIndex < 0 || typeIndex >= kYClipboardTypeCount)
        return nullptr;
    return kClipboardTypeNames[typeIndex];
}

YWinSrvConnection::~YWinSrvConnection() = default;

YSmartPtr<YWinSrvConnection> YWinSrvConnection::sharedConnection() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    YSmartPtr<YWinSrvConnectionHolder> holder =
        factory->sharedInstanceAs<YWinSrvConnectionHolder>(YWinSrvConnectionHolder_statics::typeNameVal);
    return holder ? holder->connection() : YSmartPtr<YWinSrvConnection>();
}

YResult YWinSrvConnection::updateDisplayInfo() {
    return kYResultOK;
}

void YWinSrvConnection::addMonitor(YObject* observer) {
    YLocker locker(m_lock);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
    if (!isEventLoopRunning())
        startEventLoop();
}

void YWinSrvConnection::removeMonitor(YObject* observer) {
    YLocker locker(m_lock);
    std::erase(m_observers, observer);
    // The query's own hold on the lock is gone before stopEventLoop runs, leaving the single hold
    // that it releases while joining. A caller on another thread that already holds the lock would
    // keep the loop from finishing.
    if (isEventLoopRunning() && !hasScreenContentMonitor())
        stopEventLoop();
}

bool YWinSrvConnection::hasScreenContentMonitor() {
    YLocker locker(m_lock);
    return !observersAnswering<MWinSrvScreenContentChangeMonitor>().empty();
}

YResult YWinSrvConnection::startEventLoopLocked() {
    YLocker locker(m_lock);
    return startEventLoop();
}

YResult YWinSrvConnection::stopEventLoopLocked() {
    YLocker locker(m_lock);
    return stopEventLoop();
}

YResult YWinSrvConnection::releaseModifierKeys() {
    YLocker locker(m_lock);
    std::vector<uint32_t> held;
    // Copied out before the walk, because each release changes what the connection counts as
    // pressed.
    pressedKeys(&held);
    for (uint32_t keysym : held) {
        if (!isReleasableModifier(keysym))
            continue;
        const YResult result = keyEvent(static_cast<int32_t>(keysym), false);
        if (result != kYResultOK)
            return result;
    }
    return kYResultOK;
}

YWinSrvConnectionHolder::YWinSrvConnectionHolder() {
    YSmartPtr<YWinSrvConnection> connection(new YX11Connection());
    // X11 refuses any session not detected as X11 before opening a display, so a Wayland session
    // falls through to the second attempt.
    if (connection->connect() < 0) {
        connection = nullptr;
        YSmartPtr<YClassFactory> factory = YClassFactory::shared();
        YSmartPtr<YObject> wayland = factory->createInstance(false, kWaylandConnectionName, 0);
        connection = yQueryPtr<YWinSrvConnection>(wayland.get());
        if (connection && connection->connect() < 0)
            connection = nullptr;
    }
    if (!connection) {
        logMessage(kWinSrvConnectionTag, this, kWinSrvConnectionDebug, "Window server connection failed");
        // The holder stays without a connection, and sharedConnection then answers null.
        return;
    }
    m_connection = connection;
    logMessage(kWinSrvConnectionTag, this, kWinSrvConnectionDebug, "Using %s",
               m_connection->name()->UTF8String());
}

YWinSrvConnectionHolder::~YWinSrvConnectionHolder() = default;

// The pointer is kept after terminate, so connection() still hands out the same, now closed,
// object.
void YWinSrvConnectionHolder::cancel() {
    if (m_connection)
        m_connection->terminate();
}
