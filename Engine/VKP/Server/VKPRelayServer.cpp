/*
 * Relays bytes between a viewer's streams and a service on a loopback port. connect() opens the
 * socket asynchronously, and connected() then wraps the viewer's streams in encryption if required
 * and starts either one relay on the run loop or two one-way relays. Failures at any of these
 * stages go through fail() to the registered delegates, which learn of them but get no automatic
 * stop(). Once stop() has set its flag, late callbacks return without effect.
 */
#include "Engine/VKP/Server/VKPRelayServer.h"

#include "Engine/VKP/Server/VKPRelaySingle.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"
#include "net/YIORelay.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"

namespace {

constexpr char kVKPRelayServerTag[] = "VKPRelayServer";
constexpr int32_t kVKPRelayServerLogDebug = 3;

}  // namespace

VKPRelayServer::VKPRelayServer(YRunLoop* runLoop,
                               YInputStream* viewerInput,
                               YOutputStream* viewerOutput,
                               int32_t port,
                               int32_t encryptionType,
                               YData* key,
                               bool useThreads)
    : m_runLoop(runLoop),
      m_viewerInput(viewerInput),
      m_viewerOutput(viewerOutput),
      m_port(port),
      m_encryptionType(encryptionType),
      m_useThreads(useThreads),
      m_key(key) {}

// stop() returns at once when it has already run, so an owner may call it before releasing the
// object.
VKPRelayServer::~VKPRelayServer() {
    stop();
}

bool VKPRelayServer::isEncrypted() const {
    return m_encryptionType == 1 && m_key && m_key->length() >= 16;
}

void VKPRelayServer::connect() {
    m_socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    if (!m_socket) {
        logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "localConnect failed");
        fail(kYResultFail);
        return;
    }
    if (m_socket->setKeepAlive(true) < 0)
        logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "tcp setkeepalive failed");
    // The buffer is only ever reduced: a size at or below kMaxReceiveBuffer stays as it is. A
    // failure here, as with keep-alive, is logged and the connect goes on.
    const int32_t size = m_socket->receiveBufferSize();
    if (size > kMaxReceiveBuffer) {
        logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "setting buffer size to %d (was %d)",
                   kMaxReceiveBuffer, size);
        if (m_socket->setReceiveBufferSize(kMaxReceiveBuffer) < 0)
            logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "set buffer size failed");
    }
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), m_port);
    logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug,
               "connecting to local service %N, default socket read buffer %d", endpoint.get(), size);
    const YResult result = m_socket->connectAsync(m_runLoop.get(), endpoint.get(),
                                                  ySelector(this, &VKPRelayServer::connected).get(),
                                                  "VKPServer relay local");
    // A would-block result is the normal case: the connect is pending and connected() reports its
    // outcome later. Success and errors are both dealt with here, since neither leaves a connect
    // to wait for.
    if (result != kYResultWouldBlockWrite) {
        // A connect that completes at once is taken like a completed one.
        if (result == kYResultOK) {
            // Posted to the run loop with the socket and an OK result bound, so connected()
            // receives the same arguments as after a pending connect.
            m_runLoop->performSelector(
                ySelector(this, &VKPRelayServer::connected)->bindArguments(m_socket, kYResultOK).get(), false);
            return;
        }
        logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "localConnect failed");
        fail(kYResultFail);
    }
}

void VKPRelayServer::connected(YSmartPtr<YSocket> socket, YResult result) {
    // The socket comparison drops a callback that belongs to a socket since replaced in m_socket;
    // the flag drops one that was still on its way when stop() ran.
    if (m_stopped || !socket || socket != m_socket)
        return;
    if (result < 0) {
        logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "relayLocalConnect fail");
        fail(kYResultFail);
        return;
    }
    logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "relay connected");
    const bool encrypted = isEncrypted();
    logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "starting relay to %N, is encrypted %d",
               m_socket->peerEndpoint().get(), encrypted ? 1 : 0);
    YSmartPtr<YInputStream> viewerInput = m_viewerInput;
    YSmartPtr<YOutputStream> viewerOutput = m_viewerOutput;
    // Only the viewer's side is wrapped, reading through the input stream and writing through the
    // output stream with the same key. The loopback side carries the bytes unencrypted. Both keys
    // must be set before a relay touches the streams.
    if (encrypted) {
        YSmartPtr<YCryptInputStream> input = YCryptInputStream::streamWithSource(m_viewerInput.get());
        YSmartPtr<YCryptOutputStream> output = YCryptOutputStream::streamWithDestination(m_viewerOutput.get());
        if (!input || !output || input->setKey(m_key.get()) < 0 || output->setKey(m_key.get()) < 0) {
            fail(kYResultFail);
            return;
        }
        viewerInput = input;
        viewerOutput = output;
    }
    YSmartPtr<YInputStream> localInput = YSocketInputStream::inputStreamWithSocket(m_socket.get());
    YSmartPtr<YOutputStream> localOutput = YSocketOutputStream::outputStreamWithSocket(m_socket.get());
    // Each one-way relay carries one direction: viewer to service first, then service to viewer.
    // This path leaves m_relay null, while the other leaves m_singles empty, and stop() copes with
    // either.
    if (m_useThreads) {
        if (!viewerInput || !viewerOutput || !localInput || !localOutput) {
            fail(kYResultFail);
            return;
        }
        m_singles.emplace_back(new VKPRelaySingle(viewerInput.get(), localOutput.get()));
        m_singles.emplace_back(new VKPRelaySingle(localInput.get(), viewerOutput.get()));
        // Both relays get their failure delegate before either starts, so an early failure is not
        // missed. The thread selector brings the report to the run loop, where the other callbacks
        // run.
        for (const YSmartPtr<VKPRelaySingle>& single : m_singles)
            single->onFailure().add(
                yThreadSelector(this, &VKPRelayServer::singleFailed, m_runLoop.get()).get());
        for (const YSmartPtr<VKPRelaySingle>& single : m_singles)
            single->start();
        return;
    }
    m_relay = YIORelay::relayWithStreams(m_runLoop.get(), viewerInput.get(), viewerOutput.get(),
                                         localInput.get(), localOutput.get(), "VKPServer Relay");
    if (!m_relay) {
        fail(kYResultFail);
        return;
    }
    // Registered before start() so that a failure during the start is reported too.
    m_relay->failureSelectors.add(ySelector(this, &VKPRelayServer::relayFailed).get());
    m_relay->start();
}

void VKPRelayServer::relayFailed(YSmartPtr<YIORelay>, YResult code) {
    if (m_stopped)
        return;
    logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "relay fail %d", code);
    fail(code);
}

// Reports one failure for the pair. If both directions fail, the first report empties m_singles
// through stopSingles(), and a second one already queued finds the list empty and returns.
void VKPRelayServer::singleFailed(YSmartPtr<VKPRelaySingle>, YResultValue code) {
    if (m_stopped || m_singles.empty())
        return;
    logMessage(kVKPRelayServerTag, this, kVKPRelayServerLogDebug, "vkprelay fail %d", code.result());
    stopSingles();
    fail(code);
}

void VKPRelayServer::stopSingles() {
    std::vector<YSmartPtr<VKPRelaySingle>> singles;
    // Emptying the member first makes a repeated call harmless and lets singleFailed() recognise
    // reports that arrive after the teardown began.
    singles.swap(m_singles);
    // Stopping one direction cancels streams the other uses, which may then fail: neither reports
    // once the first is being stopped.
    for (const YSmartPtr<VKPRelaySingle>& single : singles)
        single->removeFailureDelegatesWithTarget(this);
    for (const YSmartPtr<VKPRelaySingle>& single : singles)
        single->stop();
}

void VKPRelayServer::fail(YResult code) {
    // A delegate may drop the last outside reference to this object; the local reference keeps it
    // alive until all delegates have returned.
    YSmartPtr<VKPRelayServer> hold(this);
    m_onFailure.performAll(hold, YResultValue(code));
}

void VKPRelayServer::stop() {
    if (m_stopped)
        return;
    // Set before anything is torn down, so callbacks set off by the cancelling below find it and
    // return.
    m_stopped = true;
    if (m_socket && !isRunning())
        m_socket->cancelConnectAsync();
    stopSingles();
    if (m_relay) {
        // The delegate goes first, so that stopping the relay is not reported back as a failure.
        m_relay->failureSelectors.removeByTarget(this);
        m_relay->stop();
        m_relay = nullptr;
    }
    // The socket is cancelled last, after the relays that use its streams have been told to stop.
    if (m_socket)
        m_socket->cancel();
}
