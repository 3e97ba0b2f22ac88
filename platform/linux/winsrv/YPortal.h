#pragma once

#include <initializer_list>
#include <string>

#include "platform/linux/winsrv/YDBusRemoteDesktop.h"

typedef struct _GCancellable GCancellable;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GVariant GVariant;

using YGCancellablePtr = YHandle<GCancellable, yGObjectUnref>;

// The remote-desktop back end of the desktop portal (org.freedesktop.portal.Desktop): the portal
// asks the user, then hands out one screen-cast stream over a PipeWire descriptor of its own. Used
// when the compositor's own services fail before the first frame.
//
// Progress: the session created, the devices and then the sources selected, the session started,
// each awaiting the portal's Response to it, then streaming (the stream connected). A failure is
// reported and the back end stays where it got to.
//
// Threads: start, stop and the Notify calls come from the owner; the replies of the asynchronous
// calls and the Response signals run on the thread that iterates GLib's default main context. Both
// are bound to this object through a cancellable that stop cancels, and a subscription that stop
// ends, so neither runs after stop.
Y_STATICS(YPortal);

class YPortal final : public YInherits<YDBusRemoteDesktop, YPortal_statics::typeNameVal> {
public:
    // What the back end waits for: the Response to CreateSession, SelectDevices, SelectSources or
    // Start, or nothing (idle, streaming).
    enum class Stage { kIdle, kCreating, kSelectingDevices, kSelectingSources, kStarting, kStreaming };

    static YSmartPtr<YPortal> create(MDBusRemoteDesktopMonitor* observer);
    ~YPortal() override;

    void stopSession() override;
    YResult start() override;
    void stop() override;
    void notifyPointerMotionAbsolute(double x, double y) override;
    void notifyPointerAxis(double dx, double dy) override;

    // "gtk" and a random number in [0, 2147483647).
    static std::string newToken();
    // The object path the portal gives a request or session ("request" or "session") of the
    // connection with this unique name (":1.42" is "1_42" in the path), named by the token.
    static std::string objectPath(const char* uniqueName, const char* kind, const std::string& token);

    Stage stage() const { return m_stage; }
    const std::string& sessionHandle() const { return m_sessionHandle; }
    uint32_t nodeId() const { return m_nodeId; }

private:
    explicit YPortal(MDBusRemoteDesktopMonitor* observer) : YInherits(observer) {}

    void sendPointerButton(uint32_t button, bool pressed) override;
    void sendKeyboardKeysym(uint32_t keysym, bool pressed) override;
    // Subscribes to the Response of a new request and answers its token.
    std::string subscribeResponse();
    void unsubscribeResponse();
    // A Notify call: the session handle, options with a fresh "handle_token", then `tail` (floating
    // values, taken over).
    void notify(const char* method, std::initializer_list<GVariant*> tail);
    // Asks for the devices or the sources (the stage says which).
    void select(Stage stage);
    void startSession();
    void sessionStarted(GVariant* parameters);
    static void response(GDBusConnection*,
                         const char*,
                         const char*,
                         const char*,
                         const char*,
                         GVariant* parameters,
                         void* data);
    static void requestReplied(GObject* source, GAsyncResult* result, void* data);

    uint32_t m_responseSubscription = 0;  // 0 when none
    std::string m_sessionHandle;
    uint32_t m_nodeId = 0;
    Stage m_stage = Stage::kIdle;
    YGCancellablePtr m_cancellable;  // of the asynchronous calls of one start
};
