// Channels of VKPServer: the channel modules, the hand-off of remote-control channels to the
// session agent through the user-session proxy, the session list and the network information.

#include <algorithm>
#include <cstring>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MNetworkRateInfo.h"
#include "Engine/VKP/MStreamPriority.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VKPServerPrivate.h"
#include "Engine/VKP/Server/VKPServerUserProxy.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNotificationCenter.h"
#include "foundation/YNumber.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"

using vkpServer::kLogDebug;
using vkpServer::kTag;

namespace {

// Compared with m_intent in channelAllowed: a viewer that announced this intent gets no module
// that needs remote-control permission, while modules without that need stay open to it.
constexpr int32_t kVKPServerChannelsIntentFileTransfer = 102;
// startProxy connects while its callers openChannel and requestAskAuth hold m_lock, so this also
// bounds how long an endpoint that does not respond keeps everyone else off the lock.
constexpr double kProxyConnectTimeout = 2.0;
// Send buffer asked for on a Unix-socket connection to the session agent (the system's wmem_max
// caps it; TCP sizes its own). The agent's reader runs the channel modules, the slowest step of a
// busy channel. The kernel's default of about 208 KiB is well under a millisecond of their work:
// once the service's reader had filled it and slept, the modules ran dry before that thread was
// woken and had read, decrypted and passed on more, and longer still when it lost its processor.
// The viewer's own TCP connection holds more than this already, so queueing here adds little to
// an input event's wait behind bulk bytes.
constexpr int32_t kProxySendBuffer = 1 << 20;
constexpr double kNetInfoInterval = 1.0;
// In microseconds, unlike kNetInfoInterval: proxyNetInfoRequest divides the requested interval by
// 1e6 before it sets the timer. 100000 becomes 0.1 there, ten ticks in the time of one
// netInfoTick.
constexpr int64_t kAgentNetInfoInterval = 100000;
constexpr int64_t kAckInterval = 500000;
// The tag that opens a file-transfer channel's parameters.
constexpr char kFileTransferTag[] = "FILE";
// Session IDs that handleSelectSession knows by name. This one makes the session virtual whatever
// its entry says; the console one leaves m_virtualSession alone without a look at isConsole.
constexpr char kNewSession[] = "__newSession__";
constexpr char kConsoleSession[] = "__console__";

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Null or short parameters simply do not match; the length test has to come before memcmp, which
// would otherwise read past the end of the data.
bool startsWith(YData* parameters, const char* tag) {
    const size_t length = std::strlen(tag);
    return parameters && parameters->length() >= length && std::memcmp(parameters->bytes(), tag, length) == 0;
}

// The channel parameters as text for the log: the printable ASCII prefix (the type tag).
std::string parametersText(YObject* parameters) {
    YData* data = yQuery<YData>(parameters);
    std::string text;
    if (!data)
        return text;
    const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
    // Stops at the first byte that is not printable or after 64 bytes, so binary parameters cannot
    // garble the log: "FILE" followed by a zero byte is logged as FILE.
    for (uint64_t i = 0; i < data->length() && i < 64; ++i) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            break;
        text.push_back(static_cast<char>(bytes[i]));
    }
    return text;
}

}  // namespace

void VKPServer::sendOpenAnswer(int64_t channel, int64_t result) {
    VKPCmdOpenAnswer answer;
    answer.channel = channel;
    answer.result = result;
    (void)send(kVKPCommandOpenAnswer, &answer);
}

void VKPServer::activateOnce(bool remoteControl) {
    if (m_activated)
        return;
    // Set before the observers run, so a call that comes back in from one of them does not notify
    // a second time. The observers learn only the remoteControl value of the first call.
    m_activated = true;
    m_didActivate.performAll(YSmartPtr<VKPServer>(this), remoteControl);
}

// Whether the viewer may have the module's channel: answers 51 itself when not.
bool VKPServer::channelAllowed(VKPServerModule* module, YData*, int64_t channel) {
    if (!module->needsRCPermission())
        return true;
    // Tested before the permission below, so a viewer that still has to authenticate hears
    // kVKPResultAuthRequired even when remote control is forbidden as well.
    if (m_rcAuthRequired && !m_authenticated) {
        logMessage(kTag, this, kLogDebug, "RC channel requiring auth, but no auth, telling no permission");
        sendOpenAnswer(channel, kVKPResultAuthRequired);
        return false;
    }
    // Neither a viewer that only asked for file transfer nor parameters that forbid remote control
    // may open the screen.
    if (!m_params->remoteControlAllowed || m_intent == kVKPServerChannelsIntentFileTransfer) {
        logMessage(kTag, this, kLogDebug, "RC channel not allowed, telling no permission");
        sendOpenAnswer(channel, kYResultNoPermission);
        return false;
    }
    return true;
}

// Offers the channel to the running modules first, then to newly made ones and, in the service,
// finally to the session agent. In the other modes a channel that nobody takes is answered with
// kYResultFail. m_lock is held throughout, and the helpers called from here rely on that.
void VKPServer::openChannel(int64_t channel, YData* params) {
    YLocker hold(&m_lock);
    if (m_stopped || !m_reader)
        return;
    startKeepAliveIfDue();
    // Channel 0 is the command stream; a channel in use would have two receivers.
    if (channel <= 0 || m_reader->channelInfoForChannel(channel)) {
        logMessage(kTag, this, kLogDebug, "channel %d is not available", static_cast<int32_t>(channel));
        sendOpenAnswer(channel, kYResultFail);
        return;
    }
    if (startsWith(params, kFileTransferTag) && !m_params->fileTransferAllowed) {
        logMessage(kTag, this, kLogDebug, "file transfer not allowed, telling no permission");
        sendOpenAnswer(channel, kYResultNoPermission);
        return;
    }

    bool taken = false;
    for (const YSmartPtr<VKPServerModule>& module : m_modules) {
        if (!module->acceptChannel(channel, params))
            continue;
        // Set even if channelAllowed then refuses: the refusal has already been answered, and
        // going on would offer the same channel to a new module or the agent and answer it twice.
        taken = true;
        if (channelAllowed(module.get(), params, channel)) {
            // The handler goes in before the answer, because the viewer may send channel data as
            // soon as it reads the OK, and that data needs a receiver.
            m_reader->addChannelHandler(channel, module.get(), params);
            sendOpenAnswer(channel, kYResultOK);
        }
        break;
    }
    if (!taken) {
        bool answered = false;
        taken = startNewModule(channel, params, &answered);
        if (answered)
            return;
    }

    // Also reached by channels that go on to the agent, for this process holds the viewer's
    // connection and can measure it. A session agent asks its peer for the figures instead, in
    // startNewModule.
    if (m_mode != kVKPServerModeSessionAgent)
        startNetInfoAndAcks();
    if (taken)
        return;
    if (m_mode == kVKPServerModeService) {
        // connectPendingChannel takes the channel from these members, not from arguments, so that
        // the open can wait for an agent. There is room for one, and the reader is paused before
        // an agent is asked for.
        m_pendingChannel = channel;
        m_pendingParams = params;
        if (m_needUserAgent) {
            logMessage(kTag, this, kLogDebug, "need start user agent");
            // Cleared so that later opens go straight to the proxy instead of asking for another
            // agent; stopProxy sets it again after a session change.
            m_needUserAgent = false;
            m_reader->pause();
            m_needsUserAgent.performAll(YSmartPtr<VKPServer>(this), m_credentials, m_selectedSession);
        } else {
            logMessage(kTag, this, kLogDebug, "passing channel open to proxy");
            connectPendingChannel();
        }
        return;
    }
    sendOpenAnswer(channel, kYResultFail);
}

// Creates the registered modules in order until one accepts. True when one took the channel in
// this process; *answered when 51 went out and nothing else is to be done.
bool VKPServer::startNewModule(int64_t channel, YData* params, bool* answered) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return false;
    const char* name = VKPServerModule_statics::typeNameVal;
    const int64_t count = factory->countImplementations(true, name);
    for (int64_t position = 0; position < count; ++position) {
        // An instance is made just to ask whether it accepts the channel. One that declines is
        // released at the end of its round without having been started, so the factory's order
        // decides between modules that would both accept.
        YSmartPtr<VKPServerModule> module = factory->createInstanceAs<VKPServerModule>(name, position);
        if (!module)
            continue;
        logMessage(kTag, this, kLogDebug, "trying %s", module->className());
        if (!module->acceptChannel(channel, params))
            continue;
        const bool remoteControl = module->needsRCPermission();
        if (!channelAllowed(module.get(), params, channel)) {
            *answered = true;
            return true;
        }
        if (remoteControl && m_mode == kVKPServerModeService) {
            logMessage(kTag, this, kLogDebug, "RC channel in service, passing to agent");
            // The module served only to recognise a remote-control channel and is dropped
            // unstarted. False with *answered untouched sends openChannel on to the agent path;
            // the permission check above has already run, so no agent is started for a viewer that
            // may not have the screen.
            return false;
        }
        // Connected before start, so there is a listener by the time the module can report
        // anything. moduleFailed still ignores a module that is not in m_modules.
        module->onModuleFailure().add(yThreadSelector(this, &VKPServer::moduleFailed, m_runLoop.get()));
        m_reader->addChannelHandler(channel, module.get(), params);
        sendOpenAnswer(channel, kYResultOK);
        YSmartPtr<VKPChannelParams> channelParams(
            new VKPChannelParams(m_params.get(), channel, params, m_reader.get(), m_writer.get(), m_runLoop.get()));
        // The module is not in m_modules yet, so undoing the handler and the listener is enough.
        // The OK has already gone out for this channel, which is why the failure travels as an
        // error text and not as a second open answer.
        if (module->start(channelParams.get()) < 0) {
            logMessage(kTag, this, kLogDebug, "module %s did not start", module->className());
            m_reader->removeChannelHandler(module.get());
            module->onModuleFailure().removeByTarget(this);
            sendErrorText(kYResultFail, (std::string("Module ") + module->className() + " failure").c_str());
            *answered = true;
            return true;
        }
        m_modules.push_back(module);
        m_didOpenChannel.performAll(YSmartPtr<VKPServer>(this));
        if (m_mode == kVKPServerModeSessionAgent) {
            // A stream that has a priority gets it announced for its channel to the peer at the
            // other end of m_writer. Streams without MStreamPriority are left as they are.
            if (YSmartPtr<MMultichannelDest> destination = m_writer->multichannelDest()) {
                YSmartPtr<YOutputStream> stream = destination->streamForChannel(channel);
                if (MStreamPriority* priority = yQuery<MStreamPriority>(stream.get()))
                    (void)m_writer->sendChannelPriority(channel, static_cast<uint8_t>(priority->priority()));
            }
        }
        if (remoteControl) {
            activateOnce(true);
            // One request per server, however many remote-control channels follow. The agent needs
            // it because openChannel does not start its own network timer in this mode.
            if (m_mode == kVKPServerModeSessionAgent && !m_netInfoRequested) {
                m_netInfoRequested = true;
                logMessage(kTag, this, kLogDebug, "requesting net info");
                (void)m_writer->sendNetInfoRequest(kAgentNetInfoInterval);
            }
        }
        return true;
    }
    return false;
}

void VKPServer::closeChannel(int64_t channel) {
    YLocker hold(&m_lock);
    if (!m_reader)
        return;
    YSmartPtr<VKPTransportChannelInfo> info = m_reader->channelInfoForChannel(channel);
    if (info) {
        logMessage(kTag, this, kLogDebug, "Request to close channel %d (%s)", static_cast<int32_t>(channel),
                   parametersText(info->parameters()).c_str());
        // The registered receiver tells where the channel lives: with the agent behind m_r2u, or
        // with a module of this process. The pointers are compared as MVKPTransportCallback*,
        // since the address of a base part can differ from that of the whole object.
        MVKPTransportCallback* receiver = info->receiver();
        if (m_r2u && receiver == static_cast<MVKPTransportCallback*>(m_r2u.get())) {
            (void)m_r2u->closeChannel(channel);
        } else {
            for (const YSmartPtr<VKPServerModule>& module : m_modules) {
                if (receiver != static_cast<MVKPTransportCallback*>(module.get()))
                    continue;
                // removeModule erases the very entry that the loop variable refers to, so a
                // reference of our own keeps the module alive through the call. The erase also
                // invalidates the loop's iterators, hence the break right after it.
                YSmartPtr<VKPServerModule> stopping = module;
                stopping->stop();
                removeModule(stopping.get());
                break;
            }
        }
    }
    // Runs in every case, including a channel handed to the agent or one without a matching
    // module, so that nothing stays registered for the number and openChannel can give it out
    // again.
    m_reader->removeChannelHandlerForChannel(channel);
}

// Only forgets the module: stopping it, or taking its handler off the reader, is up to the caller.
// A module that is not in the list leaves the list unchanged.
void VKPServer::removeModule(VKPServerModule* module) {
    module->onModuleFailure().removeByTarget(this);
    m_modules.erase(std::remove_if(m_modules.begin(), m_modules.end(),
                                   [module](const YSmartPtr<VKPServerModule>& entry) { return entry.get() == module; }),
                    m_modules.end());
}

void VKPServer::stopModules() {
    std::vector<YSmartPtr<VKPServerModule>> modules;
    // The list is emptied first, so whatever a stopping module triggers finds it no longer listed,
    // and changes to m_modules cannot disturb the loop below.
    modules.swap(m_modules);
    for (const YSmartPtr<VKPServerModule>& module : modules) {
        // Listener and channel handler go before stop, so a module being stopped neither reports a
        // failure nor receives further channel data.
        module->onModuleFailure().removeByTarget(this);
        if (m_reader)
            m_reader->removeChannelHandler(module.get());
        module->stop();
    }
}

uint64_t VKPServer::moduleCount() {
    YLocker hold(&m_lock);
    return m_modules.size();
}

void VKPServer::moduleFailed(YSmartPtr<VKPServerModule> module, YResultValue code, YSmartPtr<YString> text) {
    YLocker hold(&m_lock);
    // The report is delivered through m_runLoop and may arrive after the module was closed or the
    // server stopped; such late reports are dropped.
    if (m_stopped || std::find(m_modules.begin(), m_modules.end(), module) == m_modules.end())
        return;
    // Outside the session agent, an end of stream is a module's normal end: it is removed and the
    // peer hears nothing. In the agent the same code is passed on as an error text, like other
    // failures.
    if (code.result() == kYResultEndOfStream && m_mode != kVKPServerModeSessionAgent) {
        logMessage(kTag, this, kLogDebug, "module %s EOF, removing", module->className());
        m_reader->removeChannelHandler(module.get());
        removeModule(module.get());
        return;
    }
    logMessage(kTag, this, kLogDebug, "module %s fail %d", module->className(), code.result());
    std::string message = std::string("Module ") + module->className() + " failure";
    if (text && text->UTF8String())
        message += std::string(" (") + text->UTF8String() + ")";
    sendErrorText(code.result(), message.c_str());
}

// ---- the session agent

void VKPServer::setProxyEndpoint(YSocketEndpoint* endpoint) {
    YLocker hold(&m_lock);
    // Used by the next startProxy; a connection that already exists stays with the endpoint it was
    // made to.
    m_proxyEndpoint = endpoint;
}

bool VKPServer::hasProxy() {
    YLocker hold(&m_lock);
    return m_r2u != nullptr;
}

void VKPServer::requestAskAuth(YSocketEndpoint* endpoint) {
    YLocker hold(&m_lock);
    m_proxyEndpoint = endpoint;
    // The endpoint above is stored in any case, but the early connection is made only for methods
    // where the user in the session has to agree. Otherwise the proxy waits for the first channel
    // that needs it.
    if (!m_credentials || !vkpIsAskUserMethod(m_credentials->method))
        return;
    startProxy();
    if (!m_r2u) {
        logMessage(kTag, this, kLogDebug, "------ no proxy!!!! ------");
        return;
    }
    logMessage(kTag, this, kLogDebug, "sending ask auth request");
    (void)m_r2u->sendAskAuthRequest(m_credentials->method, yQuery<YDictionary>(m_params->askAuthRequestData.get()));
}

void VKPServer::setSessionInfo(YObject* session, YObject* user, bool lockAvailable) {
    YLocker hold(&m_lock);
    logMessage(kTag, this, kLogDebug, "setSessionInfo %N lockAvail %d", session, lockAvailable ? 1 : 0);
    m_session = session;
    m_sessionUser = user;
    m_lockAvailable = lockAvailable;
}

void VKPServer::sendLockScreenResult(YResultValue result, bool locked) {
    YLocker hold(&m_lock);
    if (m_r2u)
        (void)m_r2u->sendLockScreenAnswer(locked, m_lockAvailable, result.result());
}

void VKPServer::connectPendingChannel() {
    // Taken out and cleared before anything can fail, so one open request is handled once. -1
    // stands for none, which makes a call without a waiting channel harmless.
    const int64_t channel = m_pendingChannel;
    YSmartPtr<YData> params = m_pendingParams;
    m_pendingChannel = -1;
    m_pendingParams = nullptr;
    if (channel < 0)
        return;
    if (!startProxy()) {
        logMessage(kTag, this, kLogDebug, "failed to connect to proxy, informing remote party");
        sendOpenAnswer(channel, kVKPResultProxyUnreachable);
        return;
    }
    logMessage(kTag, this, kLogDebug, "connected to proxy");
    activateOnce(true);
    if (m_r2u->openChannel(channel, params.get()) < 0) {
        logMessage(kTag, this, kLogDebug, "requestOpenChannel fail");
        // The link is given up without a session message to the viewer. With m_r2u null again, the
        // next startProxy connects afresh.
        dropProxy();
        return;
    }
    // Registered only after the open request was passed on, so that the channel's data cannot
    // reach the agent ahead of it.
    m_reader->addChannelHandler(channel, m_r2u.get(), params.get());
}

// Connects to the session agent and sets up both directions; true at once when a link exists.
// Nothing is stored in the members until the connect succeeded, so a failure leaves the server as
// it was and a later call may try again.
bool VKPServer::startProxy() {
    if (m_r2u)
        return true;
    if (!m_proxyEndpoint) {
        logMessage(kTag, this, kLogDebug, "no proxy endpoint!");
        return false;
    }
    logMessage(kTag, this, kLogDebug, "starting proxy");
    const int32_t family = m_proxyEndpoint->address()->family();
    YSmartPtr<YSocket> socket =
        family == kYSocketAddressFamilyUnix ? YSocket::unixSocket() : YSocket::tcpSocket(family);
    if (!socket || socket->connectWithTimeout(m_proxyEndpoint.get(), kProxyConnectTimeout) < 0) {
        logMessage(kTag, this, kLogDebug, "proxy %N connect failed", m_proxyEndpoint.get());
        return false;
    }
    if (family == kYSocketAddressFamilyUnix) {
        // Linux reports twice the size applied, so the setter's answer says nothing; the size
        // read back does.
        (void)socket->setSendBufferSize(kProxySendBuffer);
        if (socket->sendBufferSize() < kProxySendBuffer)
            logMessage(kTag, this, kLogDebug, "proxy send buffer %d", socket->sendBufferSize());
    }
    YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(socket.get());
    YSmartPtr<YSocketOutputStream> output = YSocketOutputStream::outputStreamWithSocket(socket.get());
    // Made without streams; the socket's input is put in next. This reader takes what the agent
    // sends, while m_reader stays with the viewer.
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    reader->setClock(m_clock);
    reader->replaceInputStream(input.get());
    reader->startMultichannel();
    reader->onFinished().add(yThreadSelector(this, &VKPServer::proxyReaderFinished, m_runLoop.get()));

    // The two halves of the relay: u2r joins the agent's reader to the viewer's writer, r2u joins
    // the viewer's reader to the agent's streams. Which half fails therefore decides between
    // proxyFailed and proxyUserFailed.
    YSmartPtr<VKPServerUserProxyU2R> u2r(new VKPServerUserProxyU2R(reader.get(), m_writer.get()));
    YObject* loop = m_runLoop.get();
    u2r->onNetInfoRequest().add(yThreadSelector(this, &VKPServer::proxyNetInfoRequest, loop));
    u2r->onAuthResult().add(yThreadSelector(this, &VKPServer::proxyAuthResult, loop));
    u2r->onLocalSAS().add(yThreadSelector(this, &VKPServer::proxyLocalSAS, loop));
    u2r->onLockScreenRequest().add(yThreadSelector(this, &VKPServer::proxyLockScreenRequest, loop));
    u2r->onCurtainModeQuery().add(yThreadSelector(this, &VKPServer::proxyCurtainQuery, loop));
    u2r->onFailure().add(yThreadSelector(this, &VKPServer::proxyFailed, loop));

    YSmartPtr<VKPServerUserProxyR2U> r2u(
        new VKPServerUserProxyR2U(m_reader.get(), reader.get(), input.get(), output.get(), u2r.get()));
    r2u->onFailure().add(yThreadSelector(this, &VKPServer::proxyUserFailed, loop));

    m_proxyReader = reader;
    m_u2r = u2r;
    m_r2u = r2u;
    // Started last: by now the listeners are connected and the members set. The handlers return
    // early while m_proxyReader, m_r2u or m_u2r is null, so a report that came sooner would be
    // lost.
    reader->start();

    // Only what applies is entered: a missing observeMode key means that the viewer is not just
    // observing.
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    YSmartPtr<VKPServerParams> parameters = params();
    if (parameters->targetMachineID)
        info->setObjectForKey(parameters->targetMachineID.get(), str("targetMachineID").get());
    if (parameters->observeMode)
        info->setObjectForKey(YNumber::numberWithBool(true).get(), str("observeMode").get());
    (void)r2u->sendPeerInfo(info.get());
    return true;
}

// Ends the agent link and tells the viewer why, whereas dropProxy does it silently. The guard
// keeps the message from going out twice when both the reader and r2u report the same broken
// connection.
void VKPServer::stopProxy() {
    if (!m_r2u && !m_proxyReader)
        return;
    logMessage(kTag, this, kLogDebug, "stopping proxy");
    dropProxy();
    if (m_virtualSession) {
        logMessage(kTag, this, kLogDebug, "telling clients the virtual/rdp session is terminated");
        sendErrorText(kVKPResultSessionFinished, "Session finished");
    } else {
        logMessage(kTag, this, kLogDebug, "telling clients to disconnect channels");
        sendErrorText(kVKPResultSessionChange, "Session change");
        // Only after a session change: the next channel that needs the agent makes openChannel ask
        // for a new one. A virtual session that finished has nothing to go back to, so the flag is
        // left alone there.
        m_needUserAgent = true;
    }
}

void VKPServer::dropProxy() {
    // Each part is tested by itself, so this also works on a link that is partly or not at all
    // there. The listeners are removed before the reader is stopped, so the proxies do not report
    // the shutdown as a failure.
    if (m_u2r) {
        m_u2r->cancel();
        m_u2r->removeDelegatesWithTarget(this);
    }
    if (m_r2u) {
        m_r2u->removeDelegatesWithTarget(this);
        // Only the session agent's channels: the modules of this process keep theirs.
        if (m_reader)
            m_reader->removeChannelHandler(m_r2u.get());
    }
    if (m_proxyReader)
        m_proxyReader->stop();
    m_proxyRateTimer.cancel();
    m_r2u = nullptr;
    m_u2r = nullptr;
    m_proxyReader = nullptr;
}

void VKPServer::proxyReaderFinished(YResultValue code) {
    YLocker hold(&m_lock);
    if (m_stopped || !m_proxyReader)
        return;
    logMessage(kTag, this, kLogDebug, "proxy user transport failed, error %d", code.result());
    stopProxy();
}

void VKPServer::proxyUserFailed(YResultValue code) {
    YLocker hold(&m_lock);
    if (m_stopped || !m_r2u)
        return;
    logMessage(kTag, this, kLogDebug, "proxy user failed, error %d", code.result());
    stopProxy();
}

void VKPServer::proxyFailed(YResultValue code) {
    YLocker hold(&m_lock);
    if (m_stopped || !m_u2r)
        return;
    logMessage(kTag, this, kLogDebug, "proxy failed %d, user error", code.result());
    // u2r writes to the viewer, so its failure concerns the viewer's own connection and closes the
    // whole server. proxyUserFailed, on the agent's side, ends only the link to the agent.
    close(code);
}

void VKPServer::proxyNetInfoRequest(int64_t interval) {
    YLocker hold(&m_lock);
    // Cancelled before the checks, so a request with interval 0 or less turns the reports off, and
    // a new interval replaces the running timer instead of adding one.
    m_proxyRateTimer.cancel();
    if (m_stopped || !m_r2u || interval <= 0)
        return;
    m_proxyRateTimer = m_runLoop->addTimer(ySelector(this, &VKPServer::proxyRateTick), true, "ni proxy",
                                           static_cast<double>(interval) / 1e6);
}

void VKPServer::proxyRateTick(YSmartPtr<YRunLoop>, int64_t) {
    YLocker hold(&m_lock);
    if (m_stopped || !m_r2u)
        return;
    // Without a source of figures the tick sends nothing, but the timer goes on, so reports begin
    // as soon as m_networkRate is set.
    if (!m_networkRate) {
        logMessage(kTag, this, kLogDebug, "no network info to send");
        return;
    }
    const YNetworkRate rate = m_networkRate->networkRateInfo();
    (void)m_r2u->sendRateInfo(rate.roundTripTime, rate.rate, rate.bufferedBytes);
}

void VKPServer::proxyAuthResult(int64_t result) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    logMessage(kTag, this, kLogDebug, "askAuthResponseFromUser %d", static_cast<int32_t>(result));
    m_didReceiveAskAuthResponse.performAll(YSmartPtr<VKPServer>(this), static_cast<int32_t>(result));
}

void VKPServer::proxyLocalSAS() {
    logMessage(kTag, this, kLogDebug, "injectSASFromUser");
}

void VKPServer::proxyLockScreenRequest(bool lock, YSmartPtr<YString> message) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    // The server is both the notification's sender and its "vkpserver" entry, so an observer can
    // tell from the dictionary alone which server asked. A message is passed on only with a lock
    // request.
    info->setObjectForKey(this, str("vkpserver").get());
    if (lock) {
        logMessage(kTag, this, kLogDebug, "set curtain mode request");
        if (message)
            info->setObjectForKey(message.get(), str("message").get());
    } else {
        logMessage(kTag, this, kLogDebug, "unset curtain mode request");
    }
    YNotificationCenter::defaultCenter()->postNotificationName(str(lock ? "lockScreen" : "unlockScreen").get(), this,
                                                               info.get());
}

void VKPServer::proxyCurtainQuery() {
    YLocker hold(&m_lock);
    if (m_stopped || !m_r2u)
        return;
    const bool locked = isScreenLocked();
    // The agent asked only for the state, so the result field is 0; the outcome of a real lock
    // attempt goes through sendLockScreenResult, in the same kind of answer.
    logMessage(kTag, this, kLogDebug, "query curtain mode status, is locked %d", locked ? 1 : 0);
    (void)m_r2u->sendLockScreenAnswer(locked, m_lockAvailable, 0);
}

void VKPServer::injectSAS(YSmartPtr<YNotification>) {
    YLocker hold(&m_lock);
    if (m_stopped || !m_writer) {
        logMessage(kTag, this, kLogDebug, "no transport to injectSAS");
        return;
    }
    logMessage(kTag, this, kLogDebug, "telling daemon to do SAS");
    (void)m_writer->sendLocalSAS();
}

void VKPServer::lockScreenAnswer(bool locked, bool available, int64_t result) {
    YLocker hold(&m_lock);
    // Only the session agent has asked a service for the lock, so in the other modes such an
    // answer is ignored.
    if (m_stopped || m_mode != kVKPServerModeSessionAgent)
        return;
    logMessage(kTag, this, kLogDebug, "lock screen answer, locked %d available %d result %d", locked ? 1 : 0,
               available ? 1 : 0, static_cast<int32_t>(result));
    m_didReceiveLockScreenAnswer.performAll(YSmartPtr<VKPServer>(this), locked, available, result);
}

// ---- network information, acknowledgements, sessions

void VKPServer::startNetInfoAndAcks() {
    // openChannel comes here again with later channels. A negative timerId means that no timer
    // runs yet, and m_acksRequested does the same job for the acknowledgement request, so each is
    // set up once.
    if (m_netInfoTimer.timerId() < 0) {
        logMessage(kTag, this, kLogDebug, "starting network info timer");
        m_netInfoTimer = m_runLoop->addTimer(ySelector(this, &VKPServer::netInfoTick), true, "ni", kNetInfoInterval);
    }
    if (!m_acksRequested) {
        m_acksRequested = true;
        logMessage(kTag, this, kLogDebug, "requesting acks");
        (void)m_writer->sendAckRequest(kAckInterval);
    }
}

void VKPServer::netInfoTick(YSmartPtr<YRunLoop>, int64_t) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    VKPCmdNetworkInfo info;
    // The message goes out on each tick even without a source; then available and the round-trip
    // time keep the defaults of VKPCmdNetworkInfo.
    if (m_networkRate) {
        info.available = 1;
        info.roundTripTime = m_networkRate->networkRateInfo().roundTripTime;
    }
    (void)send(kVKPCommandNetworkInfo, &info);
}

YResult VKPServer::handleSessionList(const uint8_t*, uint64_t) {
    if (m_sessions)
        logMessage(kTag, this, kLogDebug, "session list: %N", m_sessions.get());
    else
        logMessage(kTag, this, kLogDebug, "session list: empty");
    VKPCmdSessionList list;
    // With no sessions known, an empty array is sent and not a null one, so the viewer still gets
    // its answer.
    list.sessions = m_sessions ? m_sessions : YSmartPtr<YArray>(YMutableArray::array());
    return send(kVKPCommandSessionList, &list);
}

YResult VKPServer::handleSelectSession(const uint8_t* payload, uint64_t length) {
    VKPCmdSelectSession select;
    YReadByteBuffer reader(payload, length);
    Y_RETURN_IF_FAILED(select.decode(&reader));
    VKPCmdSelectAnswer answer;
    // With no list, or no ID in the request, there is nothing to choose from: that counts as
    // success and leaves m_selectedSession unchanged.
    if (!m_sessions || !select.sessionID) {
        answer.result = 0;
        return send(kVKPCommandSelectAnswer, &answer);
    }
    // Stands unless the loop finds the ID in m_sessions, so a viewer cannot select a session that
    // the list does not contain.
    answer.result = kYResultFail;
    const YSmartPtr<YString> key = str("sessionID");
    const char* wanted = select.sessionID->UTF8String();
    for (uint64_t i = 0; i < m_sessions->count(); ++i) {
        YSmartPtr<YDictionary> entry = m_sessions->objectAtIndexAs<YDictionary>(i);
        if (!entry)
            continue;
        YSmartPtr<YString> identifier = entry->stringForKey(key.get());
        if (!identifier || !YString::isEqualStrings(identifier.get(), select.sessionID.get()))
            continue;
        // Kept for later: openChannel hands it to the m_needsUserAgent observers when an agent has
        // to be started.
        m_selectedSession = select.sessionID;
        logMessage(kTag, this, kLogDebug, "selecting session %N", select.sessionID.get());
        answer.result = 0;
        if (wanted && std::strcmp(wanted, kNewSession) == 0) {
            logMessage(kTag, this, kLogDebug, "it is virtual Mac session");
            m_virtualSession = true;
        } else if (!wanted || std::strcmp(wanted, kConsoleSession) != 0) {
            // Other IDs are judged by their entry: isConsole false makes the session virtual,
            // while true or a missing number does not. stopProxy later reads m_virtualSession to
            // choose between "Session finished" and "Session change".
            YNumber* console = yQuery<YNumber>(entry->objectForKey(str("isConsole").get()).get());
            if (console && !console->boolValue()) {
                logMessage(kTag, this, kLogDebug, "it is virtual or RDP session - %N", select.sessionID.get());
                m_virtualSession = true;
            }
        }
    }
    logMessage(kTag, this, kLogDebug, "processed session select, session: %N, result: %d.", m_selectedSession.get(),
               static_cast<int32_t>(answer.result));
    return send(kVKPCommandSelectAnswer, &answer);
}
