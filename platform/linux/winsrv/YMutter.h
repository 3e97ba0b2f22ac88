#pragma once

#include <string>
#include <vector>

#include "platform/linux/winsrv/YDBusRemoteDesktop.h"

typedef struct _GVariant GVariant;

// The remote-desktop back end of GNOME Mutter's own services (RemoteDesktop, ScreenCast and
// DisplayConfig): records every monitor, cursor as stream metadata, and asks nobody; the viewer's
// authentication is the gate. Tried first.
//
// Monitors are the connectors of DisplayConfig's GetResources, or, when it lists none (a headless
// compositor), the monitors of GetCurrentState, in their order, which is the order of the
// compositor's outputs. Stream i is the one whose PipeWireStreamAdded comes from the object path of
// the i-th RecordMonitor, and it is monitor i.
Y_STATICS(YMutter);

class YMutter final : public YInherits<YDBusRemoteDesktop, YMutter_statics::typeNameVal> {
public:
    static YSmartPtr<YMutter> create(MDBusRemoteDesktopMonitor* observer);
    ~YMutter() override;

    void stopSession() override;
    YResult start() override;
    void stop() override;
    void notifyPointerMotionAbsolute(double x, double y) override;
    void notifyPointerAxis(double dx, double dy) override;

    // The connectors recorded by the last start, in monitor order.
    const std::vector<std::string>& connectors() const { return m_connectors; }

private:
    explicit YMutter(MDBusRemoteDesktopMonitor* observer) : YInherits(observer) {}

    void sendPointerButton(uint32_t button, bool pressed) override;
    void sendKeyboardKeysym(uint32_t keysym, bool pressed) override;
    // The connectors to record; empty after reporting a failure.
    YResult listConnectors(GDBusConnection* bus, std::vector<std::string>* connectors);
    void unsubscribe();
    static void streamAdded(GDBusConnection*,
                            const char*,
                            const char* path,
                            const char*,
                            const char*,
                            GVariant* parameters,
                            void* data);

    YGDBusProxyPtr m_session;                // org.gnome.Mutter.RemoteDesktop.Session
    std::vector<std::string> m_streamPaths;  // by monitor; the first one addresses pointer motion
    std::vector<uint32_t> m_subscriptions;   // PipeWireStreamAdded, by monitor; 0 once received
    std::vector<std::string> m_connectors;
};
