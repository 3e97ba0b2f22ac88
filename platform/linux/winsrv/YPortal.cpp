/*
 * Drives a desktop-portal session as a chain of D-Bus requests and feeds input events into it.
 * Each request gets a fresh token and a one-shot Response subscription, and the stage tells the
 * handler which request was answered and so which step follows. The last step opens a PipeWire
 * descriptor and hands it to a stream that reports to the same observer. The session handle ties
 * the requests, the input calls and the closing call together, and it is empty when there is no
 * session.
 */
#include "platform/linux/winsrv/YPortal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <vector>

#include "foundation/YLogger.h"
#include "platform/linux/winsrv/MDBusRemoteDesktopMonitor.h"
#include "platform/linux/winsrv/YPipeWire.h"

namespace {

constexpr const char* kPortalTag = "YPortal";
constexpr int32_t kPortalDebug = 3;
constexpr int kTimeout = 1000;        // milliseconds, every portal call
constexpr uint32_t kDeviceTypes = 7;  // keyboard, pointer, touchscreen
constexpr uint32_t kSourceMonitor = 1;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

using YGVariantPtr = YHandle<GVariant, g_variant_unref>;
using YGUnixFDListPtr = YHandle<GUnixFDList, yGObjectUnref>;

// Answers null on failure and drops the error. Callers own the proxy and must check it.
GDBusProxy* portalNewProxy(GDBusConnection* bus, const char* path, const char* interface) {
    return g_dbus_proxy_new_sync(bus, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName, path,
                                 interface, nullptr, nullptr);
}

// An options dictionary with "handle_token" and, when `types` is not 0, "types".
GVariant* options(const std::string& token, uint32_t types = 0) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    if (types != 0)
        g_variant_builder_add(&builder, "{sv}", "types", g_variant_new_uint32(types));
    // The result is floating: the message tuple it is put into takes it over, so callers do not
    // release it.
    return g_variant_builder_end(&builder);
}

// Finishing the call is what collects the reply, so it has to be released here. No portal object
// is passed in, so a late reply may arrive after the back end is gone.
void ignoreReply(GObject* source, GAsyncResult* result, void*) {
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, nullptr);
    if (reply)
        g_variant_unref(reply);
}

}  // namespace

YSmartPtr<YPortal> YPortal::create(MDBusRemoteDesktopMonitor* observer) {
    return YSmartPtr<YPortal>(new YPortal(observer));
}

YPortal::~YPortal() {
    // Pending calls and the subscription hold a plain pointer to this object, so they are ended
    // while its members still exist.
    stop();
}

std::string YPortal::newToken() {
    // Letters and digits only, because the token becomes the last element of an object path.
    return "gtk" + std::to_string(g_random_int_range(0, 2147483647));
}

std::string YPortal::objectPath(const char* uniqueName, const char* kind, const std::string& token) {
    // Skips the leading colon. For ":1.42", "request" and "gtk7" the result is
    // /org/freedesktop/portal/desktop/request/1_42/gtk7.
    std::string sender = uniqueName && uniqueName[0] ? uniqueName + 1 : "";
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/" + kind + "/" + sender + "/" + token;
}

// The path is worked out from the token in advance, so callers subscribe before sending the
// request and cannot miss a quick Response. They must send the returned token as "handle_token",
// or the signal comes from another path. Only one subscription id is kept, so the previous one has
// to be ended first.
std::string YPortal::subscribeResponse() {
    const std::string token = newToken();
    const std::string path = objectPath(g_dbus_connection_get_unique_name(m_bus.get()), "request", token);
    // The portal sends the signal to this connection alone: no match rule is needed on the bus.
    m_responseSubscription = g_dbus_connection_signal_subscribe(
        m_bus.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, &YPortal::response, this, nullptr);
    return token;
}

void YPortal::unsubscribeResponse() {
    // The id means something only on the connection that issued it, so this must run before m_bus
    // is replaced. Setting it to 0 makes a second call do nothing.
    if (m_responseSubscription != 0 && m_bus)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_responseSubscription);
    m_responseSubscription = 0;
}

YResult YPortal::start() {
    MDBusRemoteDesktopMonitor* observer = m_observer;
    logMessage(kPortalTag, this, kPortalDebug, "Starting RemoteDesktop via Portal");
    unsubscribeResponse();  // of an earlier start, on its own bus
    m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!m_bus)
        return fail(observer, -1, "Failed to establish DBus session connection");
    m_screenCast.reset(portalNewProxy(m_bus.get(), kPortalPath, kScreenCastInterface));
    if (!m_screenCast)
        return fail(observer, -1, "Failed to get ScreenCast portal");
    m_remoteDesktop.reset(portalNewProxy(m_bus.get(), kPortalPath, kRemoteDesktopInterface));
    if (!m_remoteDesktop)
        return fail(observer, -1, "Failed to get RemoteDesktop portal");

    const std::string requestToken = subscribeResponse();
    const std::string sessionToken = newToken();
    // The handle is computed from the session token rather than read from the Response, so the
    // same token must go out as "session_handle_token" below.
    m_sessionHandle = objectPath(g_dbus_connection_get_unique_name(m_bus.get()), "session", sessionToken);
    // A new one for each start, since a cancelled object would cancel the next calls at once.
    m_cancellable.reset(g_cancellable_new());
    // Set before the call goes out, because the Response is handled according to the stage.
    m_stage = Stage::kCreating;

    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "session_handle_token",
                          g_variant_new_string(sessionToken.c_str()));
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(requestToken.c_str()));
    g_dbus_proxy_call(m_remoteDesktop.get(), "CreateSession", g_variant_new("(a{sv})", &builder),
                      G_DBUS_CALL_FLAGS_NONE, kTimeout, m_cancellable.get(), &YPortal::requestReplied, this);
    return kYResultOK;
}

// The reply of CreateSession or Start: only a failure matters (the outcome comes as Response). A
// cancelled call belongs to a back end that was stopped, maybe destroyed: `data` is not touched.
void YPortal::requestReplied(GObject* source, GAsyncResult* result, void* data) {
    // A call without a reply within kTimeout also ends up here as an error and is reported.
    GError* rawError = nullptr;
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &rawError);
    if (reply)
        g_variant_unref(reply);
    YGErrorPtr error(rawError);
    if (!error || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    (void)fail(static_cast<YPortal*>(data)->m_observer, -1, error->message);
}

void YPortal::response(GDBusConnection*,
                       const char*,
                       const char*,
                       const char*,
                       const char*,
                       GVariant* parameters,
                       void* data) {
    auto* self = static_cast<YPortal*>(data);
    // Each request is answered once. The subscription must go before the next step, which
    // subscribes again and overwrites the id.
    self->unsubscribeResponse();
    // A signal of an unexpected shape keeps this non-zero code, so the selection stages treat it
    // as a refusal.
    uint32_t code = 2;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        g_variant_get_child(parameters, 0, "u", &code);
    switch (self->m_stage) {
        case Stage::kCreating:  // the session's results are not read
            self->select(Stage::kSelectingDevices);
            break;
        case Stage::kSelectingDevices:
            if (code != 0)
                return (void)fail(self->m_observer, -1, "Failed to select RemoteDesktop devices");
            self->select(Stage::kSelectingSources);
            break;
        case Stage::kSelectingSources:
            if (code != 0)
                return (void)fail(self->m_observer, -1, "Failed to select ScreenCast sources");
            self->startSession();
            break;
        case Stage::kStarting:
            self->sessionStarted(parameters);
            break;
        default:
            break;
    }
}

// The portal takes Start only once it has the answers to both selections: each waits for its
// Response before the next call.
void YPortal::select(Stage stage) {
    const bool devices = stage == Stage::kSelectingDevices;
    // Subscription and stage are both in place before the call. Its synchronous reply only
    // acknowledges the request; the user-visible outcome arrives later in response, which then
    // moves to the next stage.
    const std::string requestToken = subscribeResponse();
    m_stage = stage;
    // Devices are chosen through the RemoteDesktop interface and sources through ScreenCast, both
    // on the same session handle, which joins input and picture in one session.
    YGVariantPtr reply(g_dbus_proxy_call_sync(
        devices ? m_remoteDesktop.get() : m_screenCast.get(), devices ? "SelectDevices" : "SelectSources",
        g_variant_new("(o@a{sv})", m_sessionHandle.c_str(),
                      options(requestToken, devices ? kDeviceTypes : kSourceMonitor)),
        G_DBUS_CALL_FLAGS_NONE, kTimeout, nullptr, nullptr));
    if (!reply)
        (void)fail(
            m_observer, -1,
            devices ? "Failed to select RemoteDesktop devices" : "Failed to select ScreenCast sources");
}

void YPortal::startSession() {
    // Start has two answers: requestReplied sees only whether the call itself failed, while the
    // streams come with the Response and go to sessionStarted.
    const std::string requestToken = subscribeResponse();
    m_stage = Stage::kStarting;
    g_dbus_proxy_call(m_remoteDesktop.get(), "Start",
                      g_variant_new("(os@a{sv})", m_sessionHandle.c_str(), "", options(requestToken)),
                      G_DBUS_CALL_FLAGS_NONE, kTimeout, m_cancellable.get(), &YPortal::requestReplied, this);
}

void YPortal::sessionStarted(GVariant* parameters) {
    MDBusRemoteDesktopMonitor* observer = m_observer;
    // The type is checked first because g_variant_get requires a value that matches its format
    // string.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return (void)fail(observer, -1, "Failed to start streaming on Portal session");
    uint32_t code = 0;
    GVariant* rawResults = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &rawResults);
    YGVariantPtr results(rawResults);
    if (code != 0)
        return (void)fail(observer, -1, "Failed to start streaming on Portal session");
    // A missing entry and one of another type both give null here.
    YGVariantPtr streams(g_variant_lookup_value(results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
    // An empty list names no stream either.
    if (!streams || g_variant_n_children(streams.get()) == 0)
        return (void)fail(observer, -1, "No ScreenCast streams found");
    // Only the first stream is used. Its first field is the node id, which also names the stream
    // in absolute pointer motion.
    YGVariantPtr first(g_variant_get_child_value(streams.get(), 0));
    YGVariantPtr node(g_variant_get_child_value(first.get(), 0));
    m_nodeId = g_variant_get_uint32(node.get());
    logMessage(kPortalTag, this, kPortalDebug, "Portal stream node: %u", m_nodeId);

    GUnixFDList* rawFds = nullptr;
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
    YGVariantPtr opened(g_dbus_proxy_call_with_unix_fd_list_sync(
        m_screenCast.get(), "OpenPipeWireRemote", g_variant_new("(oa{sv})", m_sessionHandle.c_str(), &empty),
        G_DBUS_CALL_FLAGS_NONE, kTimeout, nullptr, &rawFds, nullptr, nullptr));
    YGUnixFDListPtr fds(rawFds);
    // The index in the reply is not read, so exactly one descriptor is required to leave no doubt
    // which one is meant.
    if (!opened || !fds || g_unix_fd_list_get_length(fds.get()) != 1)
        return (void)fail(observer, -1, "Failed to open PipeWire remote");
    gint count = 0;
    // Stealing moves ownership out of the list, which would otherwise close the descriptor when
    // released. The array is freed separately, and connectWithFd takes over the descriptor.
    int* stolen = g_unix_fd_list_steal_fds(fds.get(), &count);
    const int fd = stolen[0];
    g_free(stolen);

    // This local reference keeps the stream alive during connectWithFd even if a reported failure
    // clears m_streams. Members are set before that call for the same reason.
    YSmartPtr<YPipeWire> stream = YPipeWire::create(observer, 0);
    m_streams.assign(1, stream);
    m_stage = Stage::kStreaming;
    // The stream reports its own failures, after which this back end may be gone.
    stream->connectWithFd(fd, m_nodeId);
}

void YPortal::stopSession() {
    // Nothing to close before start has computed a handle or after stop has cleared it.
    if (!m_remoteDesktop || m_sessionHandle.empty() || !m_bus)
        return;
    YGDBusProxyPtr session(
        portalNewProxy(m_bus.get(), m_sessionHandle.c_str(), "org.freedesktop.portal.Session"));
    // Sent without waiting and without m_cancellable, so cancelling the start's calls does not
    // cancel the closing.
    if (session)
        g_dbus_proxy_call(session.get(), "Close", nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeout, nullptr,
                          ignoreReply, nullptr);
}

void YPortal::stop() {
    unsubscribeResponse();
    // Pending calls then finish as cancelled, which makes requestReplied return without touching
    // this object.
    if (m_cancellable)
        g_cancellable_cancel(m_cancellable.get());
    m_cancellable.reset();
    YDBusRemoteDesktop::stop();
    // Cleared after the base class has stopped, because stopSession does nothing once the handle
    // is empty.
    m_sessionHandle.clear();
    m_stage = Stage::kIdle;
}

void YPortal::notify(const char* method, std::initializer_list<GVariant*> tail) {
    if (!m_remoteDesktop || m_sessionHandle.empty()) {
        // Floating values that no message takes over would leak, so each is sunk and released.
        for (GVariant* value : tail)
            g_variant_unref(g_variant_ref_sink(value));
        return;
    }
    // The tuple takes over the floating items. An axis event, for example, becomes (handle,
    // options, double, double).
    std::vector<GVariant*> items{g_variant_new_object_path(m_sessionHandle.c_str()), options(newToken())};
    items.insert(items.end(), tail.begin(), tail.end());
    g_dbus_proxy_call(m_remoteDesktop.get(), method, g_variant_new_tuple(items.data(), items.size()),
                      G_DBUS_CALL_FLAGS_NONE, kTimeout, nullptr, ignoreReply, nullptr);
}

void YPortal::notifyPointerMotionAbsolute(double x, double y) {
    // The node id tells the portal which stream the coordinates belong to.
    notify("NotifyPointerMotionAbsolute",
           {g_variant_new_uint32(m_nodeId), g_variant_new_double(x), g_variant_new_double(y)});
}

void YPortal::notifyPointerAxis(double dx, double dy) {
    // Both signs are flipped: a dy of 3 is sent as -3.
    notify("NotifyPointerAxis", {g_variant_new_double(-dx), g_variant_new_double(-dy)});
}

void YPortal::sendPointerButton(uint32_t button, bool pressed) {
    // The portal takes the button as a signed number and the state as 1 for pressed, 0 for
    // released.
    notify("NotifyPointerButton",
           {g_variant_new_int32(static_cast<int32_t>(button)), g_variant_new_uint32(pressed ? 1 : 0)});
}

void YPortal::sendKeyboardKeysym(uint32_t keysym, bool pressed) {
    notify("NotifyKeyboardKeysym",
           {g_variant_new_int32(static_cast<int32_t>(keysym)), g_variant_new_uint32(pressed ? 1 : 0)});
}
