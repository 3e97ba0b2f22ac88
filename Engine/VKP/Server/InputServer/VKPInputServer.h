#pragma once

#include <cstdint>

#include "Engine/VKP/Server/VKPServerModule.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class MDataCoding;
class MSystemEventInjection;
class MSystemEventShortcuts;
class VKPServerParams;
class YBinaryDecoder;
class YObject;
class YString;

// The input channel ("INPUT"): the viewer's pointer, wheel, keyboard, text and tablet events,
// converted from the coordinates of the display the viewer watches into desktop coordinates and
// handed to the platform injector, in the order they arrive. Refuses input in observe mode with
// one Error message each.
//
// Threads: handleMessage runs on the connection's reader thread under the module mutex; each call
// into the injector is made with the mutex given up (the injector takes its own lock and the
// desktop connection's), the injector retained meanwhile. accept, start and stop take the mutex.
// No thread of its own.
Y_STATICS(VKPInputServer);

class VKPInputServer final : public YInherits<VKPServerModule, VKPInputServer_statics::typeNameVal> {
public:
    static constexpr int32_t kObserveModeError = -8;

    VKPInputServer();
    // Releases the modifier keys the injector holds down.
    ~VKPInputServer() override;
    VKPInputServer(const VKPInputServer&) = delete;
    VKPInputServer& operator=(const VKPInputServer&) = delete;

    // Parameters starting with "INPUT", while no channel is served.
    bool acceptChannel(int64_t channel, YData* parameters) override;
    bool needsRCPermission() override { return true; }
    [[nodiscard]] YResult handleMessage(const uint8_t* bytes, uint64_t length) override;
    // Takes the channel stream, the injector (and its shortcuts, when it has them) and the observe
    // flag from the connection's parameters.
    [[nodiscard]] YResult start(VKPChannelParams* channelParams) override;
    // Messages that still arrive are handled; their answers go nowhere.
    void stop() override;

    int32_t displayId();

private:
    void sendMessage(MDataCoding* message);
    void sendServerCaps();
    // True (with the Error sent) while in observe mode.
    bool refusedInObserveMode();
    // Desktop coordinates of (x, y) on the current display; false when no display has the id or no
    // display configuration is known yet.
    bool convertPoint(double x, double y, YPoint* out);
    // Decodes one Message and, unless observe mode refuses it, there is no injector or
    // prepare(message) answers false (under the mutex), runs call(injector, message) with the
    // module mutex given up.
    template <class Message, class Prepare, class Inject>
    YResult injectWith(YBinaryDecoder* decoder, const char* what, Prepare prepare, Inject call);
    template <class Message, class Inject>
    YResult inject(YBinaryDecoder* decoder, const char* what, Inject call);
    // The same for a message with a position (its x and y): call(injector, message, desktop point),
    // or the conversion failure logged and nothing injected.
    template <class Message, class Inject>
    YResult injectAt(YBinaryDecoder* decoder, const char* what, const char* conversionFailure, Inject call);

    YSmartPtr<VKPServerParams> m_serverParams;
    YSmartPtr<YObject> m_injectorObject;  // keeps both interfaces alive
    MSystemEventInjection* m_injector = nullptr;
    MSystemEventShortcuts* m_shortcuts = nullptr;
    bool m_observeMode = false;
    int32_t m_displayId = 0;
};
