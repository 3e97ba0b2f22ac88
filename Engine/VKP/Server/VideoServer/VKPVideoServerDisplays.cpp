// Displays, the pointer and the smaller requests of the video channel.
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"

#include "Engine/VKP/Protocol/Video/VKDisplayInfo.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServerCursorCache.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServerPrivate.h"
#include "foundation/YCondition.h"
#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "media/YBitmap.h"
#include "media/YImageDecoder.h"
#include "media/YVideoIn.h"
#include "platform/linux/winsrv/VKDisplayConfig.h"
#include "platform/linux/winsrv/VKDisplayManager.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

using namespace vkpVideoServer;

namespace {

// The built-in arrow (48 x 48 RGBA PNG), shown when the desktop gives no cursor image.
const uint8_t kDefaultCursorPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x30, 0x08, 0x06, 0x00, 0x00, 0x00, 0x57, 0x02, 0xf9,
    0x87, 0x00, 0x00, 0x00, 0x7b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xd8, 0x41, 0x0e, 0x80,
    0x20, 0x10, 0x04, 0x41, 0xff, 0xff, 0xe9, 0x36, 0xde, 0x3c, 0x68, 0x50, 0x4f, 0xdb, 0xe3, 0x74,
    0xc2, 0x03, 0x2a, 0x1b, 0x20, 0xb0, 0x6d, 0xad, 0xb5, 0x36, 0x29, 0x12, 0x00, 0x24, 0x00, 0xb4,
    0x08, 0x8e, 0x52, 0x00, 0x68, 0x01, 0x66, 0x04, 0xe7, 0x52, 0x00, 0x68, 0x01, 0x46, 0x04, 0x57,
    0x99, 0x10, 0xdc, 0x95, 0x02, 0x40, 0x0b, 0xb0, 0x20, 0x58, 0x95, 0x02, 0x40, 0x0b, 0x98, 0x8e,
    0xe0, 0x69, 0x53, 0x11, 0xbc, 0x29, 0x05, 0x80, 0x16, 0x30, 0x11, 0xc1, 0x97, 0xd4, 0x00, 0xf5,
    0x04, 0xd4, 0x7b, 0x40, 0x7f, 0x8c, 0xf6, 0x22, 0xeb, 0x45, 0x96, 0x0a, 0x58, 0x2d, 0xfd, 0xa3,
    0xbf, 0x5f, 0x2f, 0x9d, 0x42, 0xa7, 0xd0, 0x29, 0x8c, 0x3f, 0x72, 0x5b, 0x6b, 0xed, 0x47, 0xed,
    0x83, 0x70, 0xc7, 0x63, 0x76, 0x53, 0x58, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44,
    0xae, 0x42, 0x60, 0x82,
};
// These three values go out with the built-in arrow, in place of what the pointer monitor would
// have reported.
constexpr int64_t kDefaultCursorHotSpotX = 3;
constexpr int64_t kDefaultCursorHotSpotY = 5;
constexpr double kDefaultCursorScale = 2.0;

}  // namespace

// Gets the display manager on the first call that needs one, then describes the displays to the
// viewer. Later calls find m_displayManager set and skip the setup, so they send whatever
// m_displayConfig holds by then; applyPendingDisplayConfig relies on this to announce a new
// configuration.
void VKPVideoServer::sendDisplayInfo() {
    logMessage(kTag, this, kLogDebug, "sending display info");
    const bool usesManager = m_params && m_params->usesDisplayManager();
    if (usesManager && !m_displayManager) {
        // The manager is shared through m_params: one found there is reused, and a newly created
        // one is stored there so that the next user of the same parameters finds it.
        YSmartPtr<VKDisplayManager> manager = yQueryPtr<VKDisplayManager>(m_params->displayManager().get());
        if (manager) {
            logMessage(kTag, this, kLogDebug, "getting shared display manager");
        } else {
            logMessage(kTag, this, kLogDebug, "creating display manager");
            manager = VKDisplayManager::create();
            if (manager)
                m_params->setDisplayManager(manager.get());
        }
        if (manager) {
            // The configuration and its main display are checked before any member is set. A
            // failure here therefore leaves m_displayManager null and no listener registered, and
            // leaveDisplayManager has nothing to undo.
            YSmartPtr<VKDisplayConfig> config = manager->config();
            if (!config) {
                logMessage(kTag, this, kLogDebug, "display manager failed to return config, failing");
                reportFailure(kNoDisplayConfig, "No display configuration");
                return;
            }
            m_params->setDisplayManager(manager.get());
            const int32_t mainId = config->mainDisplayID();
            logMessage(kTag, this, kLogDebug, "displayID 0x%x", mainId);
            YSmartPtr<VKDisplayInfo> display = config->displayWithID(mainId);
            if (!display) {
                logMessage(kTag, this, kLogDebug, "display manager failed to return display info, failing");
                reportFailure(kNoDisplayConfig, "No display configuration");
                return;
            }
            if (!display->currentMode())
                logMessage(kTag, this, kLogDebug, "no current display mode");
            m_displayManager = manager;
            m_displayConfig = config;
            // A passive module reads the configuration once and neither listens nor starts
            // monitoring. leaveDisplayManager tests the same flag, so the two must stay in step
            // for start and stop of monitoring to balance.
            if (!m_passive) {
                manager->listeners()->add(
                    yThreadSelector(this, &VKPVideoServer::displayConfigChanged, m_runLoop.get()).get());
                manager->startMonitoring();
            }
        }
    }
    YSmartPtr<VKPVideoMessageDisplayInfo> info(new VKPVideoMessageDisplayInfo());
    if (m_displayConfig) {
        logMessage(kTag, this, kLogDebug, "main display id %x", m_displayConfig->mainDisplayID());
        info->mainDisplayId = static_cast<uint32_t>(m_displayConfig->mainDisplayID());
        info->physicalBounds = m_displayConfig->screenBoundsPhysical();
        info->logicalBounds = m_displayConfig->screenBoundsLogical();
        info->setDisplays(m_displayConfig->displays().get());
    }
    // This follows the parameter, not the outcome of the setup above. Without a configuration the
    // bounds and display list keep the message's defaults.
    info->noDisplayManager = usesManager ? 0 : 1;
    sendMessage(info.get());
}

// Records the new configuration for applyPendingDisplayConfig instead of acting on it, because
// stopping video and sending belong to the video thread. A second change before that replaces the
// first, so only the newest is applied.
void VKPVideoServer::displayConfigChanged(YSmartPtr<VKDisplayManager> manager) {
    if (!manager)
        return;
    // The manager is asked before the module mutex is taken, so this call into it does not run
    // with that mutex held.
    YSmartPtr<VKDisplayConfig> config = manager->config();
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    if (m_stopping || !config)
        return;
    // A notification that changes nothing is dropped here, since applying it would stop running
    // video and describe the same displays again.
    if (m_displayConfig && m_displayConfig->isEqual(config.get())) {
        logMessage(kTag, this, kLogDebug, "--- didChangeDisplayConfig: same config ---");
        return;
    }
    logMessage(kTag, this, kLogDebug, "--- didChangeDisplayConfig: new config ---");
    m_pendingConfig = config;
}

// Makes the recorded configuration current, then stops video and announces the displays. The new
// configuration must be in m_displayConfig before sendDisplayInfo runs, as that is where the
// message is filled from. When the module is stopping, the configuration is still taken over but
// nothing is sent.
void VKPVideoServer::applyPendingDisplayConfig() {
    if (!m_pendingConfig)
        return;
    m_displayConfig = m_pendingConfig;
    m_pendingConfig = nullptr;
    logMessage(kTag, this, kLogDebug, "different display config, reinit");
    if (m_stopping) {
        logMessage(kTag, this, kLogDebug, "not sending di, because stopping");
        return;
    }
    stopVideo();
    sendDisplayInfo();
}

// Looks both ids up in the current configuration, so a pair the viewer made up or remembers from
// an older configuration ends at the lookup and never reaches the manager. m_displayConfig is not
// touched here; a changed configuration arrives through displayConfigChanged. A refusal by the
// manager is only logged.
void VKPVideoServer::setDisplayMode(uint32_t displayId, uint32_t modeId) {
    if (!m_displayConfig || !m_displayManager)
        return;
    YSmartPtr<VKDisplayMode> mode =
        m_displayConfig->modeOfDisplay(static_cast<int32_t>(displayId), static_cast<int32_t>(modeId));
    if (!mode) {
        logMessage(kTag, this, kLogDebug, "Display mode %u not found for display %u!", modeId, displayId);
        return;
    }
    logMessage(kTag, this, kLogDebug, "Set display mode %x (%d x %d) for display %d", modeId,
               static_cast<int32_t>(mode->physicalWidth), static_cast<int32_t>(mode->physicalHeight),
               static_cast<int32_t>(displayId));
    const YResult result = m_displayManager->setDisplayMode(static_cast<int32_t>(displayId), mode.get());
    if (result < 0)
        logMessage(kTag, this, kLogDebug, "Failed to set display mode %d", result);
}

// Undoes the setup of sendDisplayInfo. The listener is removed before the original modes are
// restored, so that the restore is not reported back to this module as a new configuration. A
// passive module registered nothing and only drops its references.
void VKPVideoServer::leaveDisplayManager() {
    if (m_displayManager && !m_passive) {
        logMessage(kTag, this, kLogDebug, "disconnecting from display manager");
        m_displayManager->listeners()->removeByTarget(this);
        m_displayManager->stopMonitoring();
        logMessage(kTag, this, kLogDebug, "restoring original display modes");
        (void)m_displayManager->restoreDisplayModes();
    }
    m_displayManager = nullptr;
    m_displayConfig = nullptr;
    // A configuration still waiting is dropped too, so it cannot be applied after the manager is
    // gone.
    m_pendingConfig = nullptr;
}

// Replaces the pointer monitor. The old one is stopped and all three of its listener lists are
// cleared of this object first, otherwise it could go on reporting next to the new one. The new
// monitor gets its listeners here but is not started here.
void VKPVideoServer::setMouseMonitor() {
    if (m_mouseMonitor) {
        m_mouseMonitor->stop();
        m_mouseMonitor->pointerListeners()->removeByTarget(this);
        m_mouseMonitor->cursorListeners()->removeByTarget(this);
        m_mouseMonitor->cursorVisibilityListeners()->removeByTarget(this);
    }
    // m_mouseMonitor is a plain pointer into the object held by m_mouseMonitorObject, so it is
    // cleared before the assignment below can release that object.
    m_mouseMonitor = nullptr;
    m_mouseMonitorObject = registry()->createInstance(true, MMouseEventsMonitor::typeNameVal, 0);
    m_mouseMonitor = yQuery<MMouseEventsMonitor>(m_mouseMonitorObject.get());
    // With no monitor the module carries on: sendCursorAtStart then falls back to the built-in
    // arrow.
    if (!m_mouseMonitor) {
        m_mouseMonitorObject = nullptr;
        return;
    }
    // Passing the run loop to each selector makes the callbacks run there rather than on the
    // monitor's own thread.
    YRunLoop* loop = m_runLoop.get();
    m_mouseMonitor->pointerListeners()->add(yThreadSelector(this, &VKPVideoServer::cursorMoved, loop).get());
    m_mouseMonitor->cursorListeners()->add(yThreadSelector(this, &VKPVideoServer::cursorImageChanged, loop).get());
    m_mouseMonitor->cursorVisibilityListeners()->add(
        yThreadSelector(this, &VKPVideoServer::cursorVisibilityChanged, loop).get());
}

// Keeps only the newest position, so many moves between two flushes cost one message.
void VKPVideoServer::cursorMoved(double x, double y) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    // A pointer back where the viewer last saw it needs no message. If (10, 10) was sent, a move
    // to (12, 10) becomes pending, and a return to (10, 10) before the flush cancels it.
    if (x == m_lastSentX && y == m_lastSentY) {
        m_positionPending = false;
        return;
    }
    m_positionPending = true;
    m_pendingX = x;
    m_pendingY = y;
    m_condition->broadcast();
}

void VKPVideoServer::cursorImageChanged(YSmartPtr<YBitmap> image, int64_t hotSpotX, int64_t hotSpotY, double scale) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    // The image pointer doubles as the pending mark, so a null image cancels one still waiting and
    // sends nothing. Hot spot and scale are only meaningful together with the image and are
    // replaced with it.
    m_pendingImage = image;
    m_pendingHotSpotX = hotSpotX;
    m_pendingHotSpotY = hotSpotY;
    m_pendingScale = scale;
    m_condition->broadcast();
}

void VKPVideoServer::cursorVisibilityChanged(int32_t visible) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    m_visibilityPending = true;
    m_pendingVisible = visible != 0;
    m_condition->broadcast();
}

// Only sets a flag; sendStateChange later reads the actual state from the source and clears it.
void VKPVideoServer::videoInStateChanged() {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    m_stateChangePending = true;
    m_condition->broadcast();
}

// Sends what the pointer callbacks recorded, at most one message of each kind: position, image,
// then visibility. It takes no lock itself, yet reads fields the callbacks write under the module
// mutex, so the caller must hold that mutex.
void VKPVideoServer::flushCursorUpdates() {
    // A passive module sends no pointer updates, but clears the marks so that they do not pile up
    // as pending work.
    if (m_passive) {
        m_positionPending = m_visibilityPending = false;
        m_pendingImage = nullptr;
        return;
    }
    if (m_positionPending) {
        m_positionPending = false;
        // The sent position is remembered as the reference cursorMoved compares against.
        m_lastSentX = m_pendingX;
        m_lastSentY = m_pendingY;
        YSmartPtr<VKPVideoMessageCursorLocation> message(new VKPVideoMessageCursorLocation());
        message->x = m_pendingX;
        message->y = m_pendingY;
        sendMessage(message.get());
    }
    if (YSmartPtr<YBitmap> image = std::move(m_pendingImage))
        sendCursorImage(image.get(), m_pendingHotSpotX, m_pendingHotSpotY, m_pendingScale);
    if (m_visibilityPending) {
        m_visibilityPending = false;
        YSmartPtr<VKPVideoMessageCursorVisibility> message(new VKPVideoMessageCursorVisibility());
        message->visible = m_pendingVisible;
        sendMessage(message.get());
    }
}

// Sends an image the viewer already has as a slot number, and any other in full with the slot to
// keep it in. A null bitmap sends nothing, which also covers a built-in arrow that could not be
// decoded.
void VKPVideoServer::sendCursorImage(YBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY, double scale) {
    if (m_passive || !bitmap)
        return;
    if (m_cursorCache) {
        const int64_t slot = m_cursorCache->lookup(bitmap, hotSpotX, hotSpotY);
        if (slot >= 0) {
            YSmartPtr<VKPVideoMessageUseCachedCursor> message(new VKPVideoMessageUseCachedCursor());
            message->cacheId = slot;
            sendMessage(message.get());
            return;
        }
    }
    YSmartPtr<VKPVideoMessageNewCursorImage> message(new VKPVideoMessageNewCursorImage());
    message->image = bitmap;
    message->hotSpotX = hotSpotX;
    message->hotSpotY = hotSpotY;
    // The slot chosen by insert must travel with the image, because both sides have to agree on
    // what each slot holds. The first image goes out in full with id 0; when it comes back
    // unchanged, id 0 alone is sent. Without a cache the id is -1.
    message->cacheId = m_cursorCache ? m_cursorCache->insert(bitmap, hotSpotX, hotSpotY) : -1;
    message->scale = scale;
    sendMessage(message.get());
}

// Gives the viewer a complete cursor when video starts, without waiting for the pointer to change.
void VKPVideoServer::sendCursorAtStart() {
    YSmartPtr<YBitmap> bitmap;
    YIntPoint hotSpot{};
    double scale = 1.0;
    bool visible = true;
    // If the monitor is absent, fails or has no image, all four values are replaced together, so
    // that nothing it may have partly filled in is mixed with the arrow.
    if (!m_mouseMonitor || m_mouseMonitor->currentCursor(&bitmap, &hotSpot, &scale, &visible) < 0 || !bitmap) {
        bitmap = defaultCursor();
        hotSpot = {kDefaultCursorHotSpotX, kDefaultCursorHotSpotY};
        scale = kDefaultCursorScale;
        visible = true;
    }
    // What the monitor reported before the start is replaced by the current state.
    m_pendingImage = nullptr;
    // A pending position is left alone, since no position is sent here.
    m_visibilityPending = false;
    sendCursorImage(bitmap.get(), hotSpot.x, hotSpot.y, scale);
    YSmartPtr<VKPVideoMessageCursorVisibility> message(new VKPVideoMessageCursorVisibility());
    message->visible = visible;
    sendMessage(message.get());
}

// Decodes the arrow anew on each call and answers null if decoding fails. The cursor cache still
// recognises it the next time, because it compares pixels and not pointers.
YSmartPtr<YBitmap> VKPVideoServer::defaultCursor() {
    YSmartPtr<YBitmap> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatBGRA32);
    YSmartPtr<YData> png = YData::dataWithBytes(kDefaultCursorPNG, sizeof kDefaultCursorPNG);
    if (YImageDecoder::decodeImage(png.get(), bitmap.get()) < 0) {
        logMessage(kTag, nullptr, kLogDebug, "no decoder for the built-in cursor");
        return nullptr;
    }
    return bitmap;
}

void VKPVideoServer::sendStateChange() {
    if (!m_source)
        return;
    logMessage(kTag, this, kLogDebug, "videoInDidChangeState");
    // Only a screen-capture source can tell whether it can be resized; for another kind the last
    // known flag is sent again.
    if (MVideoInScreenCapture* capture = yQuery<MVideoInScreenCapture>(m_source.get()))
        m_lastResizeFlag = capture->hasResize();
    YSmartPtr<VKPVideoStateChange> message(new VKPVideoStateChange());
    message->resizable = m_lastResizeFlag;
    sendMessage(message.get());
    m_stateChangePending = false;
}

// Passes the viewer's size to the capture source if that source can resize, and otherwise ignores
// it. The values are handed on unchanged, so limits such as kMaxDimension have to be applied
// before the call.
void VKPVideoServer::setScreenSize(int64_t width, int64_t height) {
    if (!m_source)
        return;
    if (MVideoInScreenCapture* capture = yQuery<MVideoInScreenCapture>(m_source.get()))
        if (capture->hasResize())
            capture->setSize({width, height});
}
