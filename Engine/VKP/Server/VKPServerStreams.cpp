// What turns a VKPServer connection into something else: stream encryption (commands 6 and 18),
// the virtual-socket dispatcher (command 8) and relays to local services (command 2).

#include <algorithm>

#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/Server/VKPRelayServer.h"
#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthDH.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VKPServerPrivate.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNotificationCenter.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketDispatcherVirtual.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketVirtual.h"

using vkpServer::kLogDebug;
using vkpServer::kTag;

namespace {

constexpr int32_t kEncryptionAES = 1;
// How long a handler waits for its answer to leave before another user takes over the connection's
// output; past that it gives up with kYResultTimeout.
constexpr double kSwitchFlushSeconds = 2.0;
constexpr uint16_t kChannelZero = 0;
constexpr uint16_t kRelayChannel = 1;

}  // namespace

// Picks the key for stream encryption. The owner's key wins if it has at least 16 bytes; a shorter
// one, say 8 bytes, is passed over as if absent. Next comes the key agreed during authentication,
// and null means that encryption has to be refused.
YSmartPtr<YData> VKPServer::streamKey() {
    if (m_params->encryptionKey && m_params->encryptionKey->length() >= 16)
        return m_params->encryptionKey;
    if (m_dh2) {
        if (YSmartPtr<YMutableData> key = m_dh2->agreedKey()) {
            logMessage(kTag, this, kLogDebug, "reusing auth key");
            return key;
        }
    }
    logMessage(kTag, this, kLogDebug, "no auth key");
    return nullptr;
}

// Puts cipher streams under the existing reader and writer. A refusal is sent to the viewer as an
// answer and still returns kYResultOK, so the connection goes on unencrypted; an empty payload or
// a failed send of the positive answer is returned as an error.
YResult VKPServer::handleStartEncryption(int32_t command, const uint8_t* payload, uint64_t length) {
    if (length < 1)
        return kYResultIncomplete;
    const int32_t type = payload[0];
    logMessage(kTag, this, kLogDebug, "Got client start encryption %d", type);
    YSmartPtr<YData> key = streamKey();
    VKPCmdEncryptionAnswer answer;
    answer.result = key && type == kEncryptionAES ? kYResultOK : kYResultFail;
    // Both start commands share this handler, and each has its own answer command.
    const int32_t answerCommand =
        command == kVKPCommandStartEncryption ? kVKPCommandEncryptionAnswer : kVKPCommandEncryptionAnswer2;
    if (answer.result < 0) {
        (void)send(answerCommand, &answer);
        return kYResultOK;
    }
    // Both cipher streams are created and keyed before a positive answer is sent. If either step
    // fails, the viewer can still be told so, and the reader and writer have not been touched.
    YSmartPtr<YCryptInputStream> input = YCryptInputStream::streamWithSource(m_input.get());
    YSmartPtr<YCryptOutputStream> output = YCryptOutputStream::streamWithDestination(m_output.get());
    const bool keyed = input && output && input->setKey(key.get()) >= 0 && output->setKey(key.get()) >= 0;
    // The agreed key is wiped once the ciphers have been keyed, also when keying failed. The
    // pointer comparison spares the owner's key, which m_params shares and which relays need
    // later.
    if (YMutableData* copy = yQuery<YMutableData>(key.get()); copy && key != m_params->encryptionKey)
        vkpWipeData(copy);
    if (!keyed) {
        answer.result = kYResultFail;
        (void)send(answerCommand, &answer);
        return kYResultOK;
    }
    // The answer leaves in the clear: replacing the writer's stream first flushes what it holds.
    Y_RETURN_IF_FAILED(send(answerCommand, &answer));
    m_writer->replaceOutputStream(output.get(), false);
    m_reader->replaceInputStream(input.get());
    m_encrypted = true;
    return kYResultOK;
}

// ---- virtual dispatcher

YResult VKPServer::handleStartDispatcher(const uint8_t*, uint64_t) {
    logMessage(kTag, this, kLogDebug, "client request virtual dispatcher");
    // The first dispatcher already works on the connection's streams, so a second request is
    // refused.
    if (m_dispatcher)
        return kYResultFail;
    // Channels 0 and 1 listen before the answer leaves: the viewer connects to channel 0 as soon
    // as it reads the answer, and a request that came before the listener would be refused. The
    // dispatcher reads nothing until it is started.
    YSmartPtr<YSocketDispatcherVirtual> dispatcher =
        YSocketDispatcherVirtual::dispatcherWithStreams(m_input.get(), m_output.get());
    if (!dispatcher)
        return kYResultFail;
    // Stored before the sockets are opened, so that stopAttachments can cancel the dispatcher even
    // when a later step here fails.
    m_dispatcher = dispatcher;
    YSmartPtr<YSocketVirtual> zero = dispatcher->openSocket(kChannelZero);
    YSmartPtr<YSocketVirtual> relays = dispatcher->openSocket(kRelayChannel);
    if (!zero || !relays || zero->listen(1) < 0 || relays->listen(-1) < 0)
        return kYResultFail;
    // Kept so that stopAttachments can cancel the pending accept; channelZeroAccepted clears it.
    m_channelZeroListener = zero;
    Y_RETURN_IF_FAILED(zero->acceptAsync(m_runLoop.get(), ySelector(this, &VKPServer::channelZeroAccepted).get(),
                                         "VKPServer Channel Zero"));
    // Relays that are not in place accept their connections here.
    m_socket = relays;

    VKPCmdDispatcherAnswer answer;
    Y_RETURN_IF_FAILED(send(kVKPCommandDispatcherAnswer, &answer));
    // The answer must be on the wire before the dispatcher's first frame.
    if (m_writer->flush(kSwitchFlushSeconds) < 0)
        return kYResultTimeout;
    // The reader and the dispatcher draw on the same input stream, so the reader has to stop
    // before the dispatcher starts. It stays paused until channelZeroAccepted gives it the stream
    // of channel 0.
    m_reader->pause();
    logMessage(kTag, this, kLogDebug, "starting virtualdispatcher");
    dispatcher->start();
    return kYResultOK;
}

// Second half of the switch begun in handleStartDispatcher: the same reader and writer carry on,
// now over the socket accepted on channel 0.
void VKPServer::channelZeroAccepted(YSmartPtr<YServerSocket>, YResult result, YSmartPtr<YSocket> socket) {
    YLocker hold(&m_lock);
    // Cleared before the stopped check, because the accept is over and stopAttachments has nothing
    // left to cancel.
    m_channelZeroListener = nullptr;
    if (m_stopped)
        return;
    if (result < 0 || !socket) {
        logMessage(kTag, this, kLogDebug, "channel zero accept error");
        // A null socket can come with a result that is not negative; close then gets kYResultFail
        // instead of a success code.
        close(result < 0 ? result : kYResultFail);
        return;
    }
    logMessage(kTag, this, kLogDebug, "channel zero accepted");
    // The members themselves are replaced, so a later in-place relay runs over channel 0 and not
    // over the streams the dispatcher uses. The reader is resumed last, when both directions are
    // in place.
    m_input = YSocketInputStream::inputStreamWithSocket(socket.get());
    m_output = YSocketOutputStream::outputStreamWithSocket(socket.get());
    m_writer->replaceOutputStream(m_output.get(), false);
    m_reader->replaceInputStream(m_input.get());
    m_reader->resume();
}

// ---- relays

int32_t VKPServer::relayPort() {
    YLocker hold(&m_lock);
    // The port of the oldest relay still listed, or 0 when there is none.
    return m_relays.empty() ? 0 : m_relays.front()->port();
}

// Checks the port, then the key, then the listener, and answers the first check that fails without
// changing any relay state. An accepted request either waits for a connection on channel 1 or, in
// place, gives the whole connection to the relay.
YResult VKPServer::handleStartRelay(const uint8_t* payload, uint64_t length) {
    VKPCmdStartRelay request;
    if (length < 4)
        return kYResultIncomplete;
    YReadByteBuffer reader(payload, length);
    Y_RETURN_IF_FAILED(request.decode(&reader));
    logMessage(kTag, this, kLogDebug, "Got client start relay to :%d, in place %d, encryption %d",
               static_cast<int32_t>(request.port), request.inPlace ? 1 : 0, request.encryptionType);
    VKPCmdRelayAnswer answer;
    const std::vector<int32_t>& allowed = m_params->relayPorts;
    // Only the services the owner offers: not every port this computer listens on.
    if (std::find(allowed.begin(), allowed.end(), static_cast<int32_t>(request.port)) == allowed.end()) {
        logMessage(kTag, this, kLogDebug, "relay to port %d not allowed", static_cast<int32_t>(request.port));
        answer.result = kYResultNoPermission;
        return send(kVKPCommandRelayAnswer, &answer);
    }
    // An encrypted relay without a key would carry the viewer's bytes in the clear.
    const bool encrypted = request.encryptionType == kEncryptionAES;
    // Only the owner's key counts here, not the agreed one that streamKey may fall back to,
    // because startRelay passes on nothing but encryptionKey. A 15-byte key is refused like a
    // missing one.
    if (encrypted && !(m_params->encryptionKey && m_params->encryptionKey->length() >= 16)) {
        logMessage(kTag, this, kLogDebug, "encrypted relay without key, refused");
        answer.result = kYResultFail;
        return send(kVKPCommandRelayAnswer, &answer);
    }
    // m_socket holds a listener once handleStartDispatcher has put channel 1 there.
    YServerSocket* listener = yQuery<YServerSocket>(m_socket.get());
    if (!request.inPlace && (!m_dispatcher || !listener)) {
        logMessage(kTag, this, kLogDebug, "relay not in place needs the virtual dispatcher");
        answer.result = kYResultFail;
        return send(kVKPCommandRelayAnswer, &answer);
    }
    // Set only after every check has passed, since startRelay reads these fields later. With a
    // relay to one port waiting for its connection, a refused request for another port leaves the
    // waiting one as it was.
    m_relayEncryption = request.encryptionType;
    m_relayInPlace = request.inPlace;
    m_relayPort = request.port;
    answer.encrypted = encrypted;

    if (!request.inPlace) {
        // One registered accept serves all such requests, because relayAccepted registers again
        // after each connection. A second request therefore only updates the fields above and is
        // answered.
        if (!m_relayAccepting) {
            m_relayAccepting = true;
            Y_RETURN_IF_FAILED(listener->acceptAsync(m_runLoop.get(), ySelector(this, &VKPServer::relayAccepted).get(),
                                                     "VKPServer client relay accept"));
        }
        return send(kVKPCommandRelayAnswer, &answer);
    }
    Y_RETURN_IF_FAILED(send(kVKPCommandRelayAnswer, &answer));
    // The relay is about to write to the same output stream, so the answer must have left the
    // writer before relay bytes follow it.
    if (m_writer->flush(kSwitchFlushSeconds) < 0)
        return kYResultTimeout;
    // From here the connection carries the relay alone: no command, ping or report goes out.
    m_reader->dropStream();
    m_keepAliveTimer.cancel();
    m_netInfoTimer.cancel();
    logMessage(kTag, this, kLogDebug, "starting in place relay");
    startRelay(m_input.get(), m_output.get());
    return kYResultOK;
}

void VKPServer::relayAccepted(YSmartPtr<YServerSocket> listener, YResult result, YSmartPtr<YSocket> socket) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    if (result < 0 || !socket) {
        logMessage(kTag, this, kLogDebug, "relay accept fail");
        // No accept is pending any more, so stopAttachments must not try to cancel one.
        m_relayAccepting = false;
        close(result < 0 ? result : kYResultFail);
        return;
    }
    logMessage(kTag, this, kLogDebug, "relay accept %N", socket.get());
    startRelay(YSocketInputStream::inputStreamWithSocket(socket.get()).get(),
               YSocketOutputStream::outputStreamWithSocket(socket.get()).get());
    // Waits for the next connection. If registering fails, the relay just started keeps running,
    // and the cleared flag lets the next relay request register again.
    if (listener && listener->acceptAsync(m_runLoop.get(), ySelector(this, &VKPServer::relayAccepted).get(),
                                          "VKPServer client relay accept") < 0)
        m_relayAccepting = false;
}

void VKPServer::startRelay(YInputStream* input, YOutputStream* output) {
    // A thread a direction: both directions (and with encryption both ciphers) at once, instead of
    // taking turns on the run loop.
    YSmartPtr<VKPRelayServer> relay(new VKPRelayServer(
        m_runLoop.get(), input, output, m_relayPort, m_relayEncryption, m_params->encryptionKey.get(), true));
    // The failure selector is added and the relay listed before connect is queued, so a connection
    // that fails at once is reported and relayFailed can find its relay.
    relay->onFailure().add(yThreadSelector(this, &VKPServer::relayFailed, m_runLoop.get()));
    m_relays.push_back(relay);
    // Connects on the run loop: the relay's objects live there.
    m_runLoop->performSelector(ySelector(relay.get(), &VKPRelayServer::connect), false);
    m_lastRelayTime = m_clock();
    activateOnce(false);
}

void VKPServer::relayFailed(YSmartPtr<VKPRelayServer> relay, YResultValue code) {
    YLocker hold(&m_lock);
    // A relay that is not listed was already removed, here or by stopAttachments, and must not be
    // stopped twice or close the server.
    auto found = std::find(m_relays.begin(), m_relays.end(), relay);
    if (found == m_relays.end())
        return;
    // This drops the list's reference; the relay parameter keeps the object alive for the calls
    // below.
    m_relays.erase(found);
    relay->onFailure().removeByTarget(this);
    relay->stop();
    if (m_stopped)
        return;
    if (!m_relayInPlace) {
        logMessage(kTag, this, kLogDebug, "relay %p did fail, not in place, continuing", relay.get());
        return;
    }
    // An in-place relay was the connection's only remaining use, so its end closes the server with
    // the relay's code.
    logMessage(kTag, this, kLogDebug, "relay %p did fail, in place, stopping server", relay.get());
    close(code);
}

// ---- stop

void VKPServer::stopAttachments() {
    if (m_observingSAS) {
        m_observingSAS = false;
        YNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    }
    stopModules();
    dropProxy();
    m_netInfoTimer.cancel();
    m_proxyRateTimer.cancel();
    std::vector<YSmartPtr<VKPRelayServer>> relays;
    // Emptying the member first makes relayPort answer 0 from here on, although the stops below
    // are only queued.
    relays.swap(m_relays);
    // On the run loop, where the relay's streams, registrations and failure list live; a failure
    // that was already on its way finds the relay no longer listed.
    for (const YSmartPtr<VKPRelayServer>& relay : relays)
        m_runLoop->performSelector(ySelector(relay.get(), &VKPRelayServer::stop), false);
    if (m_channelZeroListener) {
        m_channelZeroListener->cancelAcceptAsync();
        m_channelZeroListener = nullptr;
    }
    // m_socket need not be a listener, and its accept is cancelled only while one is registered.
    if (YServerSocket* listener = yQuery<YServerSocket>(m_socket.get()); listener && m_relayAccepting)
        listener->cancelAcceptAsync();
    if (YSocketDispatcherVirtual* dispatcher = yQuery<YSocketDispatcherVirtual>(m_dispatcher.get()))
        dispatcher->cancel();
}
