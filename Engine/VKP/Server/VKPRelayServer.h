#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class VKPRelaySingle;
class YData;
class YIORelay;
class YInputStream;
class YOutputStream;
class YRunLoop;
class YSocket;

// One relay of a viewer's byte stream to a TCP service on this computer (127.0.0.1 and the port):
// connects, then pumps both ways until either side fails: on the run loop (YIORelay), or with
// useThreads on two threads, one a direction (VKPRelaySingle), so that the two directions, and
// with encryption their ciphers, run at the same time instead of taking turns on the run loop.
// With encryption type 1 and a key the viewer's side is read and written as AES-128-CBC record
// streams; the local side is always plain.
//
// The local socket's receive buffer is capped at kMaxReceiveBuffer so that a fast local service
// does not fill a large kernel buffer ahead of a slower viewer.
//
// Threads: connect, stop and every completion run on the run loop's thread. onFailure is performed
// there with (this relay, code): -1 for a failed local connect, else the failing direction's code
// (in the thread variant both directions are stopped first). stop reports nothing.
Y_STATICS(VKPRelayServer);

class VKPRelayServer final : public YInherits<YObject, VKPRelayServer_statics::typeNameVal> {
public:
    static constexpr int32_t kMaxReceiveBuffer = 131072;

    using FailureList = YDelegateList<YSmartPtr<VKPRelayServer>, YResultValue>;

    // The viewer's streams and the key are retained; the key may be null.
    VKPRelayServer(YRunLoop* runLoop,
                   YInputStream* viewerInput,
                   YOutputStream* viewerOutput,
                   int32_t port,
                   int32_t encryptionType,
                   YData* key,
                   bool useThreads);
    ~VKPRelayServer() override;
    VKPRelayServer(const VKPRelayServer&) = delete;
    VKPRelayServer& operator=(const VKPRelayServer&) = delete;

    // Starts the local connection; the outcome arrives through onFailure or the relay runs.
    void connect();
    void stop();

    int32_t port() const { return m_port; }
    bool isEncrypted() const;
    bool isRunning() const { return m_relay != nullptr || !m_singles.empty(); }
    FailureList& onFailure() { return m_onFailure; }

private:
    void connected(YSmartPtr<YSocket> socket, YResult result);
    void relayFailed(YSmartPtr<YIORelay> relay, YResult code);
    void singleFailed(YSmartPtr<VKPRelaySingle> single, YResultValue code);
    void stopSingles();
    void fail(YResult code);

    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YInputStream> m_viewerInput;
    YSmartPtr<YOutputStream> m_viewerOutput;
    const int32_t m_port;
    const int32_t m_encryptionType;
    const bool m_useThreads;
    YSmartPtr<YData> m_key;
    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YIORelay> m_relay;
    std::vector<YSmartPtr<VKPRelaySingle>> m_singles;  // viewer to local, local to viewer
    bool m_stopped = false;
    FailureList m_onFailure;
};
