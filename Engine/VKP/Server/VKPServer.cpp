/*
 * Runs the server end of one viewer connection. The reader thread passes each command to
 * handleCommand, which holds m_lock while dispatch checks the connection's state and picks a
 * handler; a negative result closes the connection. The greeting must come first, unless the
 * parameters ask for immediate multichannel, and it also selects the framing. Transport failures,
 * the delayed close and the keep-alive timer arrive on the run loop and end in the same close,
 * which flushes the writer, stops everything and notifies the owner once.
 */
#include "Engine/VKP/Server/VKPServer.h"

#include <algorithm>

#include "Engine/VKP/MNetworkRateInfo.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/Server/VKPRelayServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerAuthDH.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VKPServerPrivate.h"
#include "Engine/VKP/Server/VKPServerUserProxy.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDeviceInfo.h"
#include "foundation/YDictionary.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNotificationCenter.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRandom.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"

using vkpServer::kLogDebug;
using vkpServer::kTag;

namespace {

// The commands this server answers in command 41.
const std::vector<int64_t> kSupportedCommands = {50, 52, 42, 44, 53, 62};
// The longest a close waits for its last answers to leave, seconds.
constexpr double kCloseFlushSeconds = 2.0;

// A decoding failure returned here passes through the handler and dispatch to handleCommand, which
// closes the connection with it.
template <class Record>
YResult decodeRecord(Record* record, const uint8_t* payload, uint64_t length) {
    YReadByteBuffer reader(payload, length);
    return record->decode(&reader);
}

}  // namespace

VKPServer::VKPServer(YRunLoop* runLoop,
                     YInputStream* inputStream,
                     YOutputStream* outputStream,
                     YObject* socket,
                     VKPServerParams* params,
                     int32_t mode)
    : m_mode(mode),
      m_runLoop(runLoop),
      m_input(inputStream),
      m_output(outputStream),
      m_socket(socket),
      m_params(params ? YSmartPtr<VKPServerParams>(params) : YSmartPtr<VKPServerParams>(new VKPServerParams)),
      m_clock(vkpMonotonicClock()) {
    // Both switches are read once, here. setParams does not read them again, so later parameters
    // leave the guards in dispatch as they are.
    m_authRequired = m_params->authenticationRequired;
    m_rcAuthRequired = m_params->remoteControlAuthenticationRequired;
    if (YRandom::readSystemRandom(m_sessionToken, sizeof m_sessionToken) < 0)
        m_tokenUsable = false;
    logMessage(kTag, this, kLogDebug, "ctor");
}

VKPServer::~VKPServer() {
    logMessage(kTag, this, kLogDebug, "dtor began");
    stop();
    // The reader thread may still be inside handleCommand of a command that closed the server.
    if (m_reader)
        m_reader->join();
    logMessage(kTag, this, kLogDebug, "dtor finish");
}

void VKPServer::setClock(VKPClock clock) {
    YLocker hold(&m_lock);
    // start hands the clock to the reader and writer once. keepAliveTick subtracts the reader's
    // lastReceiveTime from this clock's time, so both sides must use the same one.
    m_clock = std::move(clock);
}

void VKPServer::start() {
    YLocker hold(&m_lock);
    // stop keeps m_reader, so a server starts only once: a start after stop returns here too.
    if (m_reader)
        return;
    logMessage(kTag, this, kLogDebug, "server launched, starting transport");
    m_stopped = false;
    m_writer = YSmartPtr<VKPTransportDest>(new VKPTransportDest);
    m_writer->setClock(m_clock);
    m_writer->replaceOutputStream(m_output.get(), m_mode == kVKPServerModeSessionAgent);
    m_writer->addFailureDelegate(yThreadSelector(this, &VKPServer::transportDestFailed, m_runLoop.get()));

    m_reader = YSmartPtr<VKPTransportSrc>(new VKPTransportSrc(m_writer.get(), nullptr, nullptr));
    m_reader->setClock(m_clock);
    // Not posted to another thread: the command runs inside the reader's call, so a framing or
    // multichannel switch it makes is in place before the next command is handled.
    m_reader->onCommand().add(ySelector(this, &VKPServer::handleCommand));
    // On the run loop, not the reader thread: the reader performs it with its mutex held, and the
    // handler takes the server lock, which commands take before the reader's mutex.
    m_reader->onAskAuthRequest().add(yThreadSelector(this, &VKPServer::askAuthRequest, m_runLoop.get()));
    m_reader->onFinished().add(yThreadSelector(this, &VKPServer::transportSrcFinished, m_runLoop.get()));
    // On the reader thread, so that it takes effect before the commands after it (the server info
    // shows observe mode); it takes only the parameters' lock.
    m_reader->onPeerInfo().add(ySelector(this, &VKPServer::peerInfo));
    m_reader->onLockScreenAnswer().add(yThreadSelector(this, &VKPServer::lockScreenAnswer, m_runLoop.get()));
    m_reader->replaceInputStream(m_input.get());

    YNotificationCenter::defaultCenter()->addObserver(
        ySelector(this, &VKPServer::injectSAS).get(),
        YString::stringWithUTF8String("kMSystemEventInjectionNotificationInjectSAS").get(), nullptr);
    m_observingSAS = true;

    // No hello is expected in this case. The flag is set so that dispatch accepts the first
    // command, and both transports switch before the reader starts.
    if (m_params->immediateMultichannel()) {
        logMessage(kTag, this, kLogDebug, "requested immediate multichannel");
        m_helloReceived = true;
        startMultichannel();
    }
    // Last, when all delegates are in place. The lock is still held, so the first command waits in
    // handleCommand until start returns.
    m_reader->start();
}

void VKPServer::stop() {
    YLocker hold(&m_lock);
    if (!m_stopped) {
        logMessage(kTag, this, kLogDebug, "stopping server");
        stopAttachments();
        // The reader and writer are stopped but not released: stop may run inside a command on the
        // reader thread, and that command can still use both pointers afterwards. The destructor
        // does the waiting.
        if (m_reader)
            m_reader->stop();
        if (m_writer)
            m_writer->stop();
        // m_socket is held as a plain object; when it is not a YSocket the query yields null and
        // there is nothing to cancel.
        if (YSocket* socket = yQuery<YSocket>(m_socket.get()))
            socket->cancel();
        m_stopped = true;
        logMessage(kTag, this, kLogDebug, "server stopped");
    }
    // Outside the test, so that a stop on an already stopped server cancels the timer as well.
    m_keepAliveTimer.cancel();
}

void VKPServer::close(YResultValue result) {
    YLocker hold(&m_lock);
    // m_stopped starts out true, so closing a server that was not started, or that stop has
    // already ended, performs no didFinish.
    if (m_stopped || m_finished)
        return;
    logMessage(kTag, this, kLogDebug, "closing with %d", result.result());
    // Before stop, because the refusal or error that led here may still be waiting in the writer.
    // It can take up to kCloseFlushSeconds, with the lock held.
    flushOutput();
    stop();
    // Set before the delegates run: they are called with the recursive lock held, and a close from
    // inside one returns at once.
    m_finished = true;
    // The owner releases the server after didFinish, maybe at once: the run loop's reference keeps
    // it until the lock is free again (this call often runs on the reader thread, inside a
    // command), so the last release happens on the run loop, never on the reader thread, whose end
    // the destructor waits for.
    m_runLoop->performSelector(ySelector(this, &VKPServer::releasedByRunLoop), false);
    m_didFinish.performAll(YSmartPtr<VKPServer>(this), result);
}

void VKPServer::releasedByRunLoop() {
    YLocker hold(&m_lock);
}

void VKPServer::flushOutput() {
    if (m_writer)
        (void)m_writer->flush(kCloseFlushSeconds);
}

// Takes m_lock first, then m_paramsLock; code that needs both must keep this order. Pass a
// non-null object: only the constructor replaces null with defaults, and start and sendServerInfo
// dereference m_params.
void VKPServer::setParams(VKPServerParams* params) {
    YLocker hold(&m_lock);
    YLocker holdParams(m_paramsLock);
    m_params = params;
}

// Takes the parameters' lock alone, so a caller does not wait for a command that is holding
// m_lock.
YSmartPtr<VKPServerParams> VKPServer::params() {
    YLocker holdParams(m_paramsLock);
    return m_params;
}

int32_t VKPServer::intent() {
    YLocker hold(&m_lock);
    return m_intent;
}

bool VKPServer::isAuthenticated() {
    YLocker hold(&m_lock);
    return m_authenticated;
}

bool VKPServer::isStopped() {
    YLocker hold(&m_lock);
    return m_stopped;
}

int32_t VKPServer::closingState() {
    YLocker hold(&m_lock);
    return m_closingState;
}

YSmartPtr<YData> VKPServer::sessionToken() {
    YLocker hold(&m_lock);
    return YData::dataWithBytes(m_sessionToken, sizeof m_sessionToken);
}

YSmartPtr<VKPServerAuthCredentials> VKPServer::credentials() {
    YLocker hold(&m_lock);
    return m_credentials;
}

// From here on dispatch lets modes 1 and 2 through to the remote-control commands; mode 0 passes
// that guard without it.
void VKPServer::markEncrypted() {
    YLocker hold(&m_lock);
    m_encrypted = true;
}

YSmartPtr<VKPTransportSrc> VKPServer::transportSrc() {
    YLocker hold(&m_lock);
    return m_reader;
}

YSmartPtr<VKPTransportDest> VKPServer::transportDest() {
    YLocker hold(&m_lock);
    return m_writer;
}

// ---- commands

void VKPServer::handleCommand(int32_t command, const uint8_t* payload, uint64_t length) {
    YLocker hold(&m_lock);
    // A closed server takes nothing more, also what the reader had in hand.
    if (m_stopped)
        return;
    // Refusals for missing authentication or encryption send an error but return kYResultOK, so
    // the viewer stays connected and can catch up and try again.
    const YResult result = dispatch(command, payload, length);
    if (result < 0)
        close(result);
}

// The guards run from weakest to strongest and their order matters. Example: in mode 1, with only
// m_rcAuthRequired set, a fresh viewer may start a relay after the hello. Opening a channel is
// answered with "Encryption required", once encrypted with "Authentication required", and goes
// through after authentication.
YResult VKPServer::dispatch(int32_t command, const uint8_t* payload, uint64_t length) {
    if (!m_helloReceived && command != kVKPCommandHello) {
        logMessage(kTag, this, kLogDebug, "shit instead of hello");
        return kYResultFail;
    }
    switch (command) {
        case kVKPCommandHello:
            return handleHello(payload, length);
        case kVKPCommandDisconnect:
            return handleDisconnect(payload, length);
        case kVKPCommandIntent:
        case kVKPCommandAuthChoice:
        case kVKPCommandDHResponse:
        case kVKPCommandDHResponse2:
            // After a response, and after a success also for viewers that never sent one.
            if (m_authResponseReceived || m_authenticated) {
                sendErrorText(kVKPResultAuthRequired, "Authentication already failed");
                return kYResultOK;
            }
            if (command == kVKPCommandIntent)
                return handleIntent(payload, length);
            if (command == kVKPCommandAuthChoice)
                return handleAuthChoice(payload, length);
            if (command == kVKPCommandDHResponse)
                return handleDHResponse(payload, length);
            return handleDHResponse2(payload, length);
        default:
            break;
    }

    // Also catches unknown commands: before authentication they get this error and the connection
    // stays, while past all guards they reach the last default and close it.
    if (m_authRequired && !m_authenticated) {
        logMessage(kTag, this, kLogDebug,
                   "client is not authenticated, but requesting %d command, sending server error to it", command);
        sendErrorText(kVKPResultAuthRequired, "Authentication required");
        return kYResultOK;
    }
    // These come before the encryption guard because the commands that start encryption must be
    // reachable on a plain connection.
    switch (command) {
        case kVKPCommandStartRelay:
            return handleStartRelay(payload, length);
        case kVKPCommandStartEncryption:
        case kVKPCommandStartEncryption2:
            return handleStartEncryption(command, payload, length);
        case kVKPCommandStartDispatcher:
            return handleStartDispatcher(payload, length);
        default:
            break;
    }

    if (m_mode != kVKPServerModeSessionAgent && !m_encrypted) {
        logMessage(kTag, this, kLogDebug,
                   "client is not encrypted, but requesting RC %d command, sending server error to it", command);
        // The code is the same as for missing authentication; only the text tells the viewer which
        // of the two is lacking.
        sendErrorText(kVKPResultAuthRequired, "Encryption required");
        return kYResultOK;
    }
    // Matters only when m_authRequired is false; otherwise an unauthenticated viewer was already
    // turned away above.
    if (m_rcAuthRequired && !m_authenticated) {
        logMessage(kTag, this, kLogDebug,
                   "client is not authenticated, but requesting RC %d command, sending server error to it", command);
        sendErrorText(kVKPResultAuthRequired, "Authentication required");
        return kYResultOK;
    }
    switch (command) {
        case kVKPCommandStartMultichannel:
            logMessage(kTag, this, kLogDebug, "client requested multichannel");
            return startMultichannel();
        case kVKPCommandClientInfo:
            return handleClientInfo(payload, length);
        case kVKPCommandOpenChannel:
            return handleOpenChannel(payload, length);
        case kVKPCommandCloseChannel:
            return handleCloseChannel(payload, length);
        case kVKPCommandSessionListRequest:
            return handleSessionList(payload, length);
        case kVKPCommandSelectSession:
            return handleSelectSession(payload, length);
        case kVKPCommandPing:
            logMessage(kTag, this, kLogDebug, "ping");
            return send(kVKPCommandPong, nullptr);
        case kVKPCommandPong:
            logMessage(kTag, this, kLogDebug, "pong from client");
            // Zero means that no ping is outstanding, so keepAliveTick goes back to measuring
            // silence.
            m_pingTime = 0;
            return kYResultOK;
        default:
            logMessage(kTag, this, kLogDebug, "unknown command %d", command);
            return kYResultFail;
    }
}

YResult VKPServer::send(int32_t command, VKPCmd* record) {
    // Write failures show as the transport's failure; what comes back here are encoding faults.
    return m_writer->sendCommand(command, record);
}

YResult VKPServer::handleHello(const uint8_t* payload, uint64_t length) {
    // The length must match exactly. A short hello and a long one give different codes, but both
    // close the connection.
    if (length < VKPCmdHello::kLength)
        return kYResultInsufficientData;
    if (length != VKPCmdHello::kLength)
        return kYResultFail;
    VKPCmdHello hello;
    Y_RETURN_IF_FAILED(decodeRecord(&hello, payload, length));
    m_version[0] = hello.major;
    m_version[1] = hello.minor;
    m_version[2] = hello.patch;
    logMessage(kTag, this, kLogDebug, "Got client hello %d.%d.%d", hello.major, hello.minor, hello.patch);
    m_helloReceived = true;
    VKPCmdHello answer(1, 4, 0);
    // Sent before the switch below, so the answer still travels in the framing the viewer used for
    // its hello.
    Y_RETURN_IF_FAILED(send(kVKPCommandHelloAnswer, &answer));
    // Examples: 1.2 changes nothing, 1.3 switches the framing only, 1.4 and 2.0 switch the framing
    // and also set m_newViewer.
    if (hello.major > 1 || (hello.major == 1 && hello.minor >= 3)) {
        m_framingSwitched = true;
        m_reader->switchToVarintFraming();
        m_writer->switchToVarintFraming();
    }
    if (hello.major > 1 || (hello.major == 1 && hello.minor > 3))
        m_newViewer = true;
    return kYResultOK;
}

YResult VKPServer::handleClientInfo(const uint8_t* payload, uint64_t length) {
    YSmartPtr<VKPCmdClientInfo> info(new VKPCmdClientInfo);
    Y_RETURN_IF_FAILED(decodeRecord(info.get(), payload, length));
    // Stored before the delegates run, so that it is in place for whatever they call;
    // startKeepAliveIfDue reads its command list.
    m_clientInfo = info;
    // With a delegate installed the reply is left to the owner, who can call sendServerInfo;
    // without one it goes out at once.
    if (!m_didReceiveClientInfo.isEmpty())
        m_didReceiveClientInfo.performAll(YSmartPtr<VKPServer>(this));
    else
        sendServerInfo();
    return kYResultOK;
}

void VKPServer::sendServerInfo() {
    YLocker hold(&m_lock);
    if (!m_writer)
        return;
    logMessage(kTag, this, kLogDebug, "sending server info");
    VKPCmdServerInfo info;
    // Platform and version are taken as a pair: once the parameters name a platform, the device's
    // version is not used, even if theirs is unset.
    if (m_params->serverInfoPlatform()) {
        info.platform = m_params->serverInfoPlatform();
        info.version = m_params->serverInfoVersion();
    } else if (YSmartPtr<YDeviceInfo> device = YDeviceInfo::sharedInstance()) {
        info.platform = device->osTag();
        info.version = device->osVersionString();
    }
    // Option 0 in the list tells the viewer about observe mode; otherwise the list stays empty.
    if (m_params->observeMode)
        info.options.push_back(0);
    info.commands = kSupportedCommands;
    (void)send(kVKPCommandServerInfo, &info);
}

YResult VKPServer::handleDisconnect(const uint8_t* payload, uint64_t length) {
    VKPCmdDisconnect disconnect;
    Y_RETURN_IF_FAILED(decodeRecord(&disconnect, payload, length));
    // Negative (-10108), so an orderly goodbye takes the same path as a failure: handleCommand
    // closes and didFinish receives this code.
    return kVKPResultViewerDisconnected;
}

YResult VKPServer::handleOpenChannel(const uint8_t* payload, uint64_t length) {
    VKPCmdOpenChannel open;
    Y_RETURN_IF_FAILED(decodeRecord(&open, payload, length));
    logMessage(kTag, this, kLogDebug, "opening channel %d", static_cast<int32_t>(open.channel));
    // openChannel returns nothing, so a channel that cannot be opened does not end the connection;
    // only an undecodable payload does.
    openChannel(open.channel, open.parameters.get());
    return kYResultOK;
}

YResult VKPServer::handleCloseChannel(const uint8_t* payload, uint64_t length) {
    // This local hides the member function close for the rest of the method.
    VKPCmdCloseChannel close;
    Y_RETURN_IF_FAILED(decodeRecord(&close, payload, length));
    logMessage(kTag, this, kLogDebug, "close channel %d", static_cast<int32_t>(close.channel));
    closeChannel(close.channel);
    return kYResultOK;
}

// Reached from start, before the reader runs, and from a viewer's command. Reader and writer
// switch together, since both directions change format.
YResult VKPServer::startMultichannel() {
    logMessage(kTag, this, kLogDebug, "starting multichannel");
    m_reader->startMultichannel();
    m_writer->startMultichannel();
    m_networkRate = m_writer->networkRateInfo();
    return kYResultOK;
}

// ---- errors and closing

void VKPServer::sendError(int64_t code, YString* text) {
    YLocker hold(&m_lock);
    // There is no writer before start; an error sent then is dropped.
    if (!m_writer)
        return;
    const char* utf8 = text ? text->UTF8String() : nullptr;
    logMessage(kTag, this, kLogDebug, "sending error [%d], [%s]", static_cast<int32_t>(code),
               utf8 ? utf8 : "<empty desc>");
    VKPCmdError error;
    error.code = code;
    error.text = text;
    (void)send(kVKPCommandError, &error);
}

void VKPServer::sendErrorText(int64_t code, const char* text) {
    sendError(code, YString::stringWithUTF8String(text).get());
}

void VKPServer::disconnectByUser() {
    closeLater("action user disconnect", kVKPResultUserDisconnect, "user initiated disconnect");
}

void VKPServer::terminate() {
    closeLater("terminating by external request", kVKPResultNoSuitableSession, "no suitable user session");
}

// The connection keeps serving commands between the error and the close. The viewer gets the
// specific code, such as -10135, while didFinish later reports kYResultOK from delayedClose.
void VKPServer::closeLater(const char* logText, int64_t code, const char* text) {
    YLocker hold(&m_lock);
    logMessage(kTag, this, kLogDebug, "%s", logText);
    sendErrorText(code, text);
    m_closingState = 2;
    m_runLoop->performSelectorAfterDelay(ySelector(this, &VKPServer::delayedClose), kDelayedCloseSeconds);
    // Performed directly and not through activateOnce, so the owner gets it on each call, even if
    // it was notified before.
    m_didActivate.performAll(YSmartPtr<VKPServer>(this), true);
}

void VKPServer::delayedClose() {
    YLocker hold(&m_lock);
    logMessage(kTag, this, kLogDebug, "delayed stopping");
    // If the connection ended during the delay, close returns at once and didFinish is not
    // performed again.
    close(kYResultOK);
}

// One broken connection can fail in both directions. The first of the two handlers to run closes
// with its code, and the other's close does nothing.
void VKPServer::transportSrcFinished(YResultValue code) {
    YLocker hold(&m_lock);
    logMessage(kTag, this, kLogDebug, "transport src fail %d", code.result());
    close(code);
}

void VKPServer::transportDestFailed(YResultValue code) {
    YLocker hold(&m_lock);
    logMessage(kTag, this, kLogDebug, "transport dst fail %d", code.result());
    close(code);
}

// ---- keep-alive

void VKPServer::startKeepAliveIfDue() {
    // Takes no lock itself, so the caller must hold m_lock. A timer id of zero or more means that
    // the timer is already running.
    if (m_mode != kVKPServerModeService || m_keepAliveTimer.timerId() >= 0 || !m_clientInfo)
        return;
    const std::vector<int64_t>& commands = m_clientInfo->commands;
    // A viewer that does not list ping is not pinged, since a ping left unanswered would get it
    // disconnected.
    if (std::find(commands.begin(), commands.end(), kVKPCommandPing) == commands.end())
        return;
    m_keepAliveTimer = m_runLoop->addTimer(ySelector(this, &VKPServer::keepAliveTick), true, "ping", kKeepAliveInterval);
}

// Times are in microseconds, so kKeepAliveSilence is 30 s, checked on each 5 s tick. Example: last
// data at 0 s; the tick at 30 s is not yet over the limit, the one at 35 s pings. Without a pong,
// 65 s is exactly 30 s later and still passes, and the tick at 70 s closes with kYResultTimeout.
void VKPServer::keepAliveTick(YSmartPtr<YRunLoop>, int64_t) {
    YLocker hold(&m_lock);
    // A paused reader takes in nothing, so its silence says nothing about the viewer.
    if (m_stopped || !m_reader || m_reader->isPaused())
        return;
    const int64_t lastReceive = m_reader->lastReceiveTime();
    const int64_t now = m_clock();
    if (m_pingTime == 0) {
        if (now - lastReceive > kKeepAliveSilence) {
            logMessage(kTag, this, kLogDebug, "no data from client for 30 sec, pinging");
            (void)send(kVKPCommandPing, nullptr);
            m_pingTime = now;
        } else {
            m_pingTime = 0;
        }
        return;
    }
    // Measured from the ping, not from the last data: a pong clears m_pingTime in dispatch, other
    // commands do not.
    if (now - m_pingTime > kKeepAliveSilence) {
        logMessage(kTag, this, kLogDebug, "ping timer expired");
        close(kYResultTimeout);
    }
}
