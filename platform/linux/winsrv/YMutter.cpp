/*
 * Asks GNOME Mutter over the session bus to record the monitors and to accept pointer and keyboard
 * input. start creates a remote-desktop session, ties a screen-cast session to it by ID, requests
 * one stream per connector and starts the session. Mutter then announces the streams by signal, on
 * which streamAdded connects a YPipeWire to the given node. Connectors, stream paths,
 * subscriptions and streams share one index, the monitor number. Input goes out on the session
 * proxy as calls without reply.
 */
#include "platform/linux/winsrv/YMutter.h"

#include <gio/gio.h>

#include "foundation/YLogger.h"
#include "platform/linux/winsrv/MDBusRemoteDesktopMonitor.h"
#include "platform/linux/winsrv/YPipeWire.h"

namespace {

constexpr const char* kMutterTag = "YMutter";
constexpr int32_t kMutterDebug = 3;
constexpr uint32_t kCursorAsMetadata = 2;

constexpr const char* kRemoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kDisplayConfigName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

using YGVariantPtr = YHandle<GVariant, g_variant_unref>;

// Blocks until the proxy exists and returns a reference the caller must release, or null on
// failure. Properties are not loaded, which is why start reads SessionId with an explicit Get
// call.
GDBusProxy* newProxy(GDBusConnection* bus, const char* name, const char* path, const char* interface) {
    return g_dbus_proxy_new_sync(bus, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, name, path,
                                 interface, nullptr, nullptr);
}

// A synchronous call with the default time-out; null on failure.
GVariant* callSync(GDBusProxy* proxy, const char* method, GVariant* parameters) {
    // A floating parameters variant, fresh from g_variant_new, is consumed by the call, so callers
    // do not release it. The returned reply is theirs to release.
    return g_dbus_proxy_call_sync(proxy, method, parameters, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

// The object path of a "(o)" reply.
std::string mutterObjectPath(GVariant* reply) {
    const char* path = nullptr;
    // The & makes path point into the reply instead of a copy, so the text is copied into the
    // returned string while the reply is still held.
    g_variant_get(reply, "(&o)", &path);
    return path ? path : "";
}

// A call without reply handler.
void callAndForget(GDBusProxy* proxy, const char* method, GVariant* parameters) {
    // The call consumes the floating parameters. Without a proxy nothing would, so the other
    // branch sinks the floating reference and drops it, which frees the variant.
    if (proxy)
        g_dbus_proxy_call(proxy, method, parameters, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    else
        g_variant_unref(g_variant_ref_sink(parameters));
}

}  // namespace

YSmartPtr<YMutter> YMutter::create(MDBusRemoteDesktopMonitor* observer) {
    return YSmartPtr<YMutter>(new YMutter(observer));
}

YMutter::~YMutter() {
    stop();
}

void YMutter::stopSession() {
    if (m_session)
        g_dbus_proxy_call(m_session.get(), "Stop", nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                          nullptr);
}

// The signal subscriptions hold a plain pointer to this object, so they go first. The session
// proxy is dropped last and is thus still set while the base class stops; after that, input calls
// find no proxy and send nothing.
void YMutter::stop() {
    unsubscribe();
    YDBusRemoteDesktop::stop();
    m_streamPaths.clear();
    m_session.reset();
}

void YMutter::unsubscribe() {
    // An entry of 0 was already unsubscribed by streamAdded when its signal arrived, so it is
    // skipped.
    for (uint32_t& id : m_subscriptions)
        if (id != 0 && m_bus) {
            g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
            id = 0;
        }
    m_subscriptions.clear();
}

// Tries GetResources first and falls back to GetCurrentState only when that succeeded with no
// outputs. Failures are reported to the observer here, so the caller must not report them again.
YResult YMutter::listConnectors(GDBusConnection* bus, std::vector<std::string>* connectors) {
    YGDBusProxyPtr config(
        newProxy(bus, kDisplayConfigName, "/org/gnome/Mutter/DisplayConfig", kDisplayConfigName));
    if (!config)
        return fail(m_observer, -1, "Failed to create DisplayConfig proxy");
    YGVariantPtr resources(callSync(config.get(), "GetResources", nullptr));
    if (!resources)
        return fail(m_observer, -1, "Failed to request display resources");
    {
        // Member 2 of the reply is the output array, and member 4 of each output its connector
        // name. Each child is a new reference, released by its handle at the end of the scope.
        YGVariantPtr outputs(g_variant_get_child_value(resources.get(), 2));
        const gsize count = g_variant_n_children(outputs.get());
        for (gsize i = 0; i < count; ++i) {
            YGVariantPtr output(g_variant_get_child_value(outputs.get(), i));
            YGVariantPtr name(g_variant_get_child_value(output.get(), 4));
            connectors->push_back(g_variant_get_string(name.get(), nullptr));
        }
    }
    if (!connectors->empty())
        return kYResultOK;
    // A headless compositor lists no outputs; its monitors carry the connectors, in output order.
    YGVariantPtr state(callSync(config.get(), "GetCurrentState", nullptr));
    if (!state)
        return fail(m_observer, -1, "Failed to request display resources");
    YGVariantPtr monitors(g_variant_get_child_value(state.get(), 1));
    const gsize count = g_variant_n_children(monitors.get());
    for (gsize i = 0; i < count; ++i) {
        YGVariantPtr monitor(g_variant_get_child_value(monitors.get(), i));
        // The connector sits two levels down here: first member of the monitor's identity tuple,
        // itself the monitor's first member.
        YGVariantPtr identity(g_variant_get_child_value(monitor.get(), 0));
        YGVariantPtr connector(g_variant_get_child_value(identity.get(), 0));
        connectors->push_back(g_variant_get_string(connector.get(), nullptr));
    }
    return kYResultOK;
}

// Runs synchronously, one bus call after another. A kYResultOK result means that the session was
// started, not that the streams are there: those follow in streamAdded.
YResult YMutter::start() {
    // Every failure is reported to the observer, which may release this object while it handles it:
    // `fail` is the last thing each path does.
    MDBusRemoteDesktopMonitor* observer = m_observer;
    logMessage(kMutterTag, this, kMutterDebug, "Starting RemoteDesktop via Mutter API");
    m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!m_bus)
        return fail(observer, -1, "Failed to establish DBus session connection");
    GDBusConnection* bus = m_bus.get();
    m_remoteDesktop.reset(
        newProxy(bus, kRemoteDesktopName, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktopName));
    if (!m_remoteDesktop)
        return fail(observer, -1, "Failed to get RemoteDesktop proxy");
    YGVariantPtr created(callSync(m_remoteDesktop.get(), "CreateSession", nullptr));
    if (!created)
        return fail(observer, -1, "Failed to create RemoteDesktop session");
    const std::string sessionPath = mutterObjectPath(created.get());
    logMessage(kMutterTag, this, kMutterDebug, "RemoteDesktop session: %s", sessionPath.c_str());
    m_session.reset(newProxy(bus, kRemoteDesktopName, sessionPath.c_str(), kSessionInterface));
    if (!m_session)
        return fail(observer, -1, "Failed to create RemoteDesktop session proxy");
    YGDBusProxyPtr properties(
        newProxy(bus, kRemoteDesktopName, sessionPath.c_str(), "org.freedesktop.DBus.Properties"));
    if (!properties)
        return fail(observer, -1, "Failed to create DBus.Properties proxy");
    YGVariantPtr idReply(
        callSync(properties.get(), "Get", g_variant_new("(ss)", kSessionInterface, "SessionId")));
    if (!idReply)
        return fail(observer, -1, "Failed to get session ID");
    // Get answers with a variant inside a tuple, so two layers come off before the string. The
    // type is checked because g_variant_get_string accepts only string types.
    YGVariantPtr idBox(g_variant_get_child_value(idReply.get(), 0));
    YGVariantPtr id(g_variant_get_variant(idBox.get()));
    if (!g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING))
        return fail(observer, -1, "Failed to get session ID");
    const std::string sessionId = g_variant_get_string(id.get(), nullptr);
    logMessage(kMutterTag, this, kMutterDebug, "RemoteDesktop session ID: %s", sessionId.c_str());

    m_screenCast.reset(newProxy(bus, kScreenCastName, "/org/gnome/Mutter/ScreenCast", kScreenCastName));
    if (!m_screenCast)
        return fail(observer, -1, "Failed to get ScreenCast proxy");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // This option links the screen cast to the remote-desktop session, so that pointer positions
    // can be given relative to one of its streams.
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(sessionId.c_str()));
    YGVariantPtr castCreated(
        callSync(m_screenCast.get(), "CreateSession", g_variant_new("(a{sv})", &options)));
    if (!castCreated)
        return fail(observer, -1, "Failed to create ScreenCast session");
    const std::string castPath = mutterObjectPath(castCreated.get());
    logMessage(kMutterTag, this, kMutterDebug, "ScreenCast session: %s", castPath.c_str());
    YGDBusProxyPtr castSession(
        newProxy(bus, kScreenCastName, castPath.c_str(), "org.gnome.Mutter.ScreenCast.Session"));
    if (!castSession)
        return fail(observer, -1, "Failed to create ScreenCast.Session proxy");

    m_connectors.clear();
    if (listConnectors(bus, &m_connectors) != kYResultOK)
        return kYResultFail;
    unsubscribe();
    m_streamPaths.clear();
    m_streams.assign(m_connectors.size(), nullptr);
    for (size_t i = 0; i < m_connectors.size(); ++i) {
        const int32_t monitor = static_cast<int32_t>(i);
        logMessage(kMutterTag, this, kMutterDebug, "Connector: %s", m_connectors[i].c_str());
        GVariantBuilder record;
        g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorAsMetadata));
        YGVariantPtr recorded(callSync(castSession.get(), "RecordMonitor",
                                       g_variant_new("(sa{sv})", m_connectors[i].c_str(), &record)));
        if (!recorded)
            return fail(observer, monitor, "Failed to ask for monitor recording");
        m_streamPaths.push_back(mutterObjectPath(recorded.get()));
        logMessage(kMutterTag, this, kMutterDebug, "ScreenCast stream[%d]: %s", monitor,
                   m_streamPaths.back().c_str());
        // Subscribed before Start, so that a stream announced as soon as the session runs is not
        // missed. Path and subscription are appended in the same pass, which keeps both lists at
        // the same index.
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
            bus, kScreenCastName, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
            m_streamPaths.back().c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &YMutter::streamAdded, this,
            nullptr));
    }
    YGVariantPtr started(callSync(m_session.get(), "Start", nullptr));
    if (!started)
        return fail(observer, -1, "Failed to start RemoteDesktop session");
    logMessage(kMutterTag, this, kMutterDebug, "RemoteDesktop session started");
    return kYResultOK;
}

// Finds the monitor by the object path of the sender: with paths A and B, a signal from B gives
// index 1. Payloads other than one unsigned integer and unknown paths are ignored.
void YMutter::streamAdded(GDBusConnection*,
                          const char*,
                          const char* path,
                          const char*,
                          const char*,
                          GVariant* parameters,
                          void* data) {
    auto* self = static_cast<YMutter*>(data);
    char* printed = g_variant_print(parameters, true);
    logMessage(kMutterTag, self, kMutterDebug, "PipeWire stream added: %s", printed);
    g_free(printed);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)")))
        return;
    size_t monitor = 0;
    while (monitor < self->m_streamPaths.size() && self->m_streamPaths[monitor] != path)
        ++monitor;
    if (monitor == self->m_streamPaths.size())
        return;
    if (self->m_subscriptions[monitor] != 0) {
        g_dbus_connection_signal_unsubscribe(self->m_bus.get(), self->m_subscriptions[monitor]);
        self->m_subscriptions[monitor] = 0;
    }
    uint32_t node = 0;
    g_variant_get(parameters, "(u)", &node);
    YSmartPtr<YPipeWire> stream = YPipeWire::create(self->m_observer, static_cast<int32_t>(monitor));
    if (YSmartPtr<YPipeWire> previous = std::move(self->m_streams[monitor]))
        previous->stop();
    // Stored before connecting, so the list already holds the stream when a failure is reported.
    // The local reference keeps the stream alive until connectToNode returns, even if this object
    // is gone by then.
    self->m_streams[monitor] = stream;
    // The observer may release this back end from a failure reported while connecting.
    stream->connectToNode(node);
}

// Coordinates refer to the first stream, monitor 0; before a start has recorded any monitor the
// motion is dropped.
void YMutter::notifyPointerMotionAbsolute(double x, double y) {
    if (m_streamPaths.empty())
        return;
    callAndForget(m_session.get(), "NotifyPointerMotionAbsolute",
                  g_variant_new("(sdd)", m_streamPaths.front().c_str(), x, y));
}

void YMutter::notifyPointerAxis(double dx, double dy) {
    // Both directions are negated: dx 2 and dy 3 go out as -2 and -3.
    callAndForget(m_session.get(), "NotifyPointerAxis", g_variant_new("(ddu)", -dx, -dy, 1u));
}

void YMutter::sendPointerButton(uint32_t button, bool pressed) {
    callAndForget(m_session.get(), "NotifyPointerButton",
                  g_variant_new("(ib)", static_cast<int32_t>(button), static_cast<gboolean>(pressed)));
}

void YMutter::sendKeyboardKeysym(uint32_t keysym, bool pressed) {
    callAndForget(m_session.get(), "NotifyKeyboardKeysym",
                  g_variant_new("(ub)", keysym, static_cast<gboolean>(pressed)));
}
