/*
 * Common part of the remote-desktop back ends: remembers pressed buttons and keys, passes input on
 * to the subclass's send methods, and controls the PipeWire streams as a group. Subclasses supply
 * starting and ending the session. Teardown runs in a fixed order, from input releases through
 * streams and session to the bus objects.
 */
#include "platform/linux/winsrv/YDBusRemoteDesktop.h"

#include <gio/gio.h>

#include <algorithm>

#include "platform/linux/winsrv/MDBusRemoteDesktopMonitor.h"
#include "platform/linux/winsrv/YPipeWire.h"

namespace {

// A press is remembered once; a release forgets the first occurrence.
void track(std::vector<uint32_t>* pressed, uint32_t code, bool down) {
    auto found = std::find(pressed->begin(), pressed->end(), code);
    if (down) {
        if (found == pressed->end())
            pressed->push_back(code);
    } else if (found != pressed->end()) {
        pressed->erase(found);
    }
}

}  // namespace

void yGObjectUnref(void* object) {
    g_object_unref(object);
}

void yGErrorFree(GError* error) {
    g_error_free(error);
}

YDBusRemoteDesktop::~YDBusRemoteDesktop() = default;

// Static and handed the observer, so that nothing of the back end is read once the callback has
// possibly released it.
YResult YDBusRemoteDesktop::fail(MDBusRemoteDesktopMonitor* observer, int32_t monitor, const char* message) {
    observer->remoteDesktopFailed(monitor, message);
    return kYResultFail;
}

void YDBusRemoteDesktop::stop() {
    // Releases go out first, while the session still exists. With tracking off they leave both
    // lists unchanged, so appendPressedKeys still reports these keys after a stop.
    for (uint32_t button : std::vector<uint32_t>(m_pressedButtons))
        notifyPointerButton(button, false, false);
    for (uint32_t key : std::vector<uint32_t>(m_pressedKeys))
        notifyKeyboardKeysym(key, false, false);
    // Emptied before any stream is stopped, so m_streams no longer offers a stream that is
    // shutting down.
    std::vector<YSmartPtr<YPipeWire>> streams = std::move(m_streams);
    m_streams.clear();
    for (YSmartPtr<YPipeWire>& stream : streams)
        if (stream)
            stream->stop();
    stopSession();
    m_screenCast.reset();
    m_remoteDesktop.reset();
    m_bus.reset();
}

YResult YDBusRemoteDesktop::restart() {
    stop();
    return start();
}

void YDBusRemoteDesktop::notifyPointerButton(uint32_t button, bool pressed, bool trackIt) {
    if (trackIt)
        track(&m_pressedButtons, button, pressed);
    sendPointerButton(button, pressed);
}

void YDBusRemoteDesktop::notifyKeyboardKeysym(uint32_t keysym, bool pressed, bool trackIt) {
    // Repeated presses of one keysym make a single entry, yet each is still sent.
    if (trackIt)
        track(&m_pressedKeys, keysym, pressed);
    sendKeyboardKeysym(keysym, pressed);
}

YResult YDBusRemoteDesktop::pauseStream() {
    bool any = false;
    for (YSmartPtr<YPipeWire>& stream : m_streams)
        if (stream) {
            stream->pause();
            any = true;
        }
    return any ? kYResultOK : kYResultFail;
}

YResult YDBusRemoteDesktop::resumeStream() {
    bool any = false;
    for (YSmartPtr<YPipeWire>& stream : m_streams)
        if (stream) {
            stream->resume();
            any = true;
        }
    return any ? kYResultOK : kYResultFail;
}

void YDBusRemoteDesktop::appendPressedKeys(std::vector<int32_t>* keys) const {
    for (uint32_t key : m_pressedKeys)
        keys->push_back(static_cast<int32_t>(key));
}
