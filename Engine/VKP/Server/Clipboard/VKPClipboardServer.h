#pragma once

#include <cstdint>

#include "Engine/VKP/Server/Clipboard/MVKClipboardProvider.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "foundation/YDictionary.h"
#include "foundation/YRecursiveMutex.h"

class MDataCoding;
class VKClipboard;
class YOutputStream;
class YRunLoop;

// The clipboard channel ("CLIPBOARD"): keeps the viewer's clipboard and the desktop's in step
// through a clipboard provider. Capabilities are exchanged on the viewer's ClientCaps; the viewer's
// "autoSyncAvailable" selects automatic mode (promises both ways, data fetched on paste) or manual
// mode (the viewer reads with DataRequest and sets with Data).
//
// Status values sent: 0 done, 1 the desktop clipboard could not be set (manual), 2 a promise
// failed, 6 the desktop clipboard could not be read.
//
// Threads and locks: messages arrive on the reader thread under the base's mutex; provider
// notifications and the provider's data-source calls are re-posted to the server's run loop, so
// the provider never waits for this module while it holds its own or the window server's lock.
// Every entry point takes the module lock; provider calls are made under it (module, then
// provider: never the other way round). Messages are written to the channel stream under the
// module lock alone: the base's sender would take the base's lock, which the reader thread holds
// while it waits for the module lock.
//
// Trust boundary: Data from the viewer above the clipboard cap is refused (Status 2 in automatic
// mode, 1 in manual mode) before it reaches the desktop.
Y_STATICS(VKPClipboardServer);

class VKPClipboardServer final
    : public YInheritsImplements1<VKPServerModule, MVKClipboardPromiseKeeperDataSource, VKPClipboardServer_statics::typeNameVal> {
public:
    VKPClipboardServer();
    ~VKPClipboardServer() override;

    bool acceptChannel(int64_t channel, YData* parameters) override;
    bool needsRCPermission() override { return true; }
    [[nodiscard]] YResult handleMessage(const uint8_t* bytes, uint64_t length) override;
    [[nodiscard]] YResult start(VKPChannelParams* channelParams) override;
    void stop() override;

    // Called by the provider on its desktop-event thread: queued for the run loop.
    YResult requestPromisedData(YString* type, bool isLast, bool notifyUser) override;
    YResult promiseKeepingCanceled() override;

    // Tests: the provider to use when the parameters carry none and before start.
    void setProvider(MVKClipboardProvider* provider);
    int32_t keptPromise();

private:
    void providerClipboardChanged();
    void providerStatusChanged();
    void requestPromisedDataOnLoop(YSmartPtr<YString> type, bool isLast, bool notifyUser);
    void promiseKeepingCanceledOnLoop();

    YResult handleClientCaps(MDataCoding* message);
    YResult handlePromises(MDataCoding* message);
    YResult handleData(MDataCoding* message);
    YResult handleDataRequest(uint32_t requestId, VKClipboard* wanted);
    void setClientCaps(YDictionary* caps);
    bool clientCap(const char* name);
    bool automaticMode() { return clientCap("autoSyncAvailable"); }
    void stopKeeping();

    [[nodiscard]] YResult sendMessage(MDataCoding* message);
    [[nodiscard]] YResult sendStatus(uint32_t id, uint8_t status);
    [[nodiscard]] YResult sendServerCaps();

    YRecursiveMutex m_lock;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YOutputStream> m_stream;  // the channel's stream, from start to stop
    YSmartPtr<MVKClipboardProvider> m_provider;
    YSmartPtr<YDictionary> m_clientCaps;
    uint32_t m_promisesSequence = 0;
    uint32_t m_keptPromise = 0;
    bool m_lastPromise = true;
    bool m_notifyUser = false;
    bool m_toleratesIncomplete = false;
    bool m_started = false;
};
