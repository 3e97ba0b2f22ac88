#pragma once

#include "foundation/YRecursiveMutex.h"

#include <cstdint>
#include <vector>

#include "Engine/VKP/VKPClock.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YTimerEntry.h"

class MNetworkRateInfo;
class VKPRelayServer;
class VKPServerModule;
class VKPServerUserProxyR2U;
class VKPServerUserProxyU2R;
class YServerSocket;
class YSocket;
class YSocketEndpoint;
class YNotification;
class VKPCmd;
class VKPCmdClientInfo;
class VKPServerAuthCredentials;
class VKPServerAuthDH;
class VKPServerAuthDH2;
class VKPServerParams;
class VKPTransportDest;
class VKPTransportSrc;
class YArray;
class YData;
class YDictionary;
class YInputStream;
class YMutableData;
class YObject;
class YOutputStream;
class YRunLoop;
class YString;

// Who created a server and what it serves.
enum VKPServerMode : int32_t {
    // A session agent's per-session server, for the service's hand-off of one viewer; no
    // encryption is required and the one peer is the service.
    kVKPServerModeSessionAgent = 0,
    // The service's agent server, for every viewer connection.
    kVKPServerModeService = 1,
    // The agent server when it runs inside the user session.
    kVKPServerModeInSession = 2,
};

// Protocol results of this layer (travel in commands 16, 51 and 101).
enum : int32_t {
    kVKPResultAuthRequired = -10102,
    kVKPResultWrongAuthMethod = -10107,
    kVKPResultViewerDisconnected = -10108,
    kVKPResultNoSuitableSession = -10131,
    kVKPResultUserDisconnect = -10135,
    // Error 101 when the session agent's connection broke.
    kVKPResultSessionChange = -10118,
    kVKPResultSessionFinished = -10128,
    // Command 51: the session agent could not be reached.
    kVKPResultProxyUnreachable = -10136,
    // completeAuth: a session agent must be started before the verdict.
    kVKPResultStartUserAgent = -100,
};

// The server side of one protocol connection: it owns the connection's transport reader and
// writer, answers the greeting, switches the framing for newer viewers, authenticates the viewer
// through its owner, dispatches every channel-zero command through a fixed order of guards, keeps
// the connection alive and tells its owner through delegate lists what happens.
//
// Threads: one recursive mutex guards everything. The reader thread calls handleCommand, which
// holds it for the whole command; every public operation takes it. Timers, transport failures, the
// delayed close and the service's control packets arrive on the callback run loop. Delegates are
// performed synchronously with the mutex held: owners post their work to their own thread (thread
// selectors) and answer later with sendAuthMethods, completeAuth or userAgentReady.
//
// Trust boundary: every command comes from the viewer (in mode 0 from the service). Until the
// hello only the hello is taken; until authentication only the authentication commands; payload
// decoders answer codes; a negative result closes the connection. Secrets (passwords, tokens,
// agreed keys, exponents, decrypted fields) never reach a log line or a description.
//
// Lifecycle: created stopped; start starts the transport; close (result) stops and performs
// didFinish once; stop stops without notifying. The owner releases the server after didFinish.
// Destruction stops and waits for the reader thread (never from inside a delegate).
Y_STATICS(VKPServer);

class VKPServer : public YInherits<YObject, VKPServer_statics::typeNameVal> {
public:
    static constexpr int32_t kSessionTokenLength = 64;
    // Keep-alive: the timer's interval and the silence after which a ping goes out, or after which
    // an unanswered ping closes the connection.
    static constexpr double kKeepAliveInterval = 5.0;
    static constexpr int64_t kKeepAliveSilence = 30000000;
    // disconnectByUser and terminate: seconds until the close.
    static constexpr double kDelayedCloseSeconds = 5.0;

    VKPServer(YRunLoop* runLoop,
              YInputStream* inputStream,
              YOutputStream* outputStream,
              YObject* socket,
              VKPServerParams* params,
              int32_t mode);
    ~VKPServer() override;
    VKPServer(const VKPServer&) = delete;
    VKPServer& operator=(const VKPServer&) = delete;

    // Before start: the microsecond clock of the transport and of the keep-alive comparisons.
    void setClock(VKPClock clock);

    void start();
    void stop();
    // When not yet stopped: stop, then perform didFinish with the result.
    void close(YResultValue result);

    void setParams(VKPServerParams* params);
    YSmartPtr<VKPServerParams> params();

    // Slot 11: the reader's entry point for every channel-zero command.
    virtual void handleCommand(int32_t command, const uint8_t* payload, uint64_t length);
    // Slot 12: offers a channel to the channel modules, or in the service hands a remote-control
    // channel to the session agent (VKPServerChannels.cpp).
    virtual void openChannel(int64_t channel, YData* params);
    // Slot 13: stops the channel's module, or closes it in the session agent.
    virtual void closeChannel(int64_t channel);

    // The session agent's protocol socket (mode 1). requestAskAuth keeps it too and, for methods
    // 2, 3 and 8, sends the ask-auth request there.
    void setProxyEndpoint(YSocketEndpoint* endpoint);
    void requestAskAuth(YSocketEndpoint* endpoint);
    void setSessionInfo(YObject* session, YObject* user, bool lockAvailable);
    void sendLockScreenResult(YResultValue result, bool locked);
    // The target port of the first relay, 0 without one.
    int32_t relayPort();
    // Started channel modules and proxy state, for the owner's diagnostics.
    uint64_t moduleCount();
    bool hasProxy();

    void sendError(int64_t code, YString* text);
    void sendServerInfo();
    // Error -10135 "user initiated disconnect", closing state 2, close with 0 after 5.0 s.
    void disconnectByUser();
    // Error -10131 "no suitable user session", closing state 2, close with 0 after 5.0 s.
    void terminate();

    // The owner's answers. sendAuthMethods: a negative result is sent as an error with the text,
    // otherwise the offer (command 12).
    void sendAuthMethods(YResultValue result, YString* text);
    // The verdict on the current credentials (-100: start the session agent first).
    void completeAuth(YResultValue result, YArray* sessions, bool startUserAgent);
    // The session agent is ready (or the local user answered methods 2, 3 and 8).
    void userAgentReady(YResultValue result);
    void sendAuthResult(YResultValue result);

    // State for the owner, under the lock.
    int32_t mode() const { return m_mode; }
    int32_t intent();
    bool isAuthenticated();
    bool isStopped();
    int32_t closingState();
    // The 64-byte token this connection hands out on success (for method 9 later).
    YSmartPtr<YData> sessionToken();
    YSmartPtr<VKPServerAuthCredentials> credentials();
    YSmartPtr<VKPTransportSrc> transportSrc();
    YSmartPtr<VKPTransportDest> transportDest();

    // Delegate lists (performed with the server as first argument, under the lock). Fill them
    // before start.
    YDelegateList<YSmartPtr<VKPServer>>& didReceiveIntent() { return m_didReceiveIntent; }
    YDelegateList<YSmartPtr<VKPServer>, YSmartPtr<VKPServerAuthCredentials>>& didReceiveCredentials() {
        return m_didReceiveCredentials;
    }
    YDelegateList<YSmartPtr<VKPServer>, YSmartPtr<VKPServerAuthCredentials>, YSmartPtr<YString>>& needsUserAgent() {
        return m_needsUserAgent;
    }
    YDelegateList<YSmartPtr<VKPServer>>& didReceiveClientInfo() { return m_didReceiveClientInfo; }
    YDelegateList<YSmartPtr<VKPServer>, int32_t>& didReceiveAskAuthResponse() { return m_didReceiveAskAuthResponse; }
    YDelegateList<YSmartPtr<VKPServer>>& didOpenChannel() { return m_didOpenChannel; }
    YDelegateList<YSmartPtr<VKPServer>, bool>& didActivate() { return m_didActivate; }
    YDelegateList<YSmartPtr<VKPServer>, YResultValue>& didFinish() { return m_didFinish; }
    // Mode 0: the service's lock-screen answer (locked, lock available, result), on the callback
    // run loop.
    YDelegateList<YSmartPtr<VKPServer>, bool, bool, int64_t>& didReceiveLockScreenAnswer() {
        return m_didReceiveLockScreenAnswer;
    }

protected:
    // Set by the stream-encryption switch once both streams are wrapped; never cleared.
    void markEncrypted();
    // The screen-lock state for the session agent's curtain query (false unless overridden).
    virtual bool isScreenLocked() { return false; }

private:
    // The dispatcher: 0, or the negative result that closes the connection.
    YResult dispatch(int32_t command, const uint8_t* payload, uint64_t length);
    YResult send(int32_t command, VKPCmd* record);
    YResult handleHello(const uint8_t* payload, uint64_t length);
    YResult handleClientInfo(const uint8_t* payload, uint64_t length);
    YResult handleDisconnect(const uint8_t* payload, uint64_t length);
    YResult handleOpenChannel(const uint8_t* payload, uint64_t length);
    YResult handleCloseChannel(const uint8_t* payload, uint64_t length);
    YResult startMultichannel();
    void sendErrorText(int64_t code, const char* text);
    void closeLater(const char* logText, int64_t code, const char* text);
    void delayedClose();
    void startKeepAliveIfDue();
    void keepAliveTick(YSmartPtr<YRunLoop> runLoop, int64_t timerId);
    // Waits for the lock and returns: the run loop's reference to the target is the point.
    void releasedByRunLoop();
    void transportSrcFinished(YResultValue code);
    void transportDestFailed(YResultValue code);
    // Flushes what the writer holds (answers sent just before a close), bounded by the stream's
    // time-out.
    void flushOutput();

    // Authentication (VKPServerAuth.cpp).
    YResult handleIntent(const uint8_t* payload, uint64_t length);
    YResult handleAuthChoice(const uint8_t* payload, uint64_t length);
    YResult handleDHResponse(const uint8_t* payload, uint64_t length);
    YResult handleDHResponse2(const uint8_t* payload, uint64_t length);
    YResult sendChallenge(bool second);
    YResult refuseMethod(bool logWrongAuth);
    bool offerContains(int32_t method) const;
    void deliverCredentials(YSmartPtr<VKPServerAuthCredentials> credentials);
    void credentialsFromFields(VKPServerAuthCredentials* credentials, YMutableData* first, YMutableData* second);
    // Control packets of the service (mode 0): the ask-auth request on the callback run loop, the
    // peer information on the reader thread.
    void askAuthRequest(int64_t method, YSmartPtr<YDictionary> requestData);
    void peerInfo(YSmartPtr<YDictionary> info);

    // Channels and the session agent (VKPServerChannels.cpp).
    void sendOpenAnswer(int64_t channel, int64_t result);
    bool channelAllowed(VKPServerModule* module, YData* params, int64_t channel);
    bool startNewModule(int64_t channel, YData* params, bool* answered);
    void moduleFailed(YSmartPtr<VKPServerModule> module, YResultValue code, YSmartPtr<YString> text);
    void removeModule(VKPServerModule* module);
    void stopModules();
    void connectPendingChannel();
    bool startProxy();
    void stopProxy();
    void proxyReaderFinished(YResultValue code);
    void proxyFailed(YResultValue code);
    void proxyUserFailed(YResultValue code);
    void proxyNetInfoRequest(int64_t interval);
    void proxyAuthResult(int64_t result);
    void proxyLocalSAS();
    void proxyLockScreenRequest(bool lock, YSmartPtr<YString> message);
    void proxyCurtainQuery();
    void proxyRateTick(YSmartPtr<YRunLoop> runLoop, int64_t timerId);
    void netInfoTick(YSmartPtr<YRunLoop> runLoop, int64_t timerId);
    void startNetInfoAndAcks();
    // didActivate, the first time only.
    void activateOnce(bool remoteControl);
    YResult handleSessionList(const uint8_t* payload, uint64_t length);
    YResult handleSelectSession(const uint8_t* payload, uint64_t length);
    void injectSAS(YSmartPtr<YNotification> notification);
    void lockScreenAnswer(bool locked, bool available, int64_t result);

    // Stream encryption and relays (VKPServerStreams.cpp).
    YResult handleStartEncryption(int32_t command, const uint8_t* payload, uint64_t length);
    YResult handleStartRelay(const uint8_t* payload, uint64_t length);
    YResult handleStartDispatcher(const uint8_t* payload, uint64_t length);
    // The key of stream encryption: the parameters' key, else the second exchange's; null when
    // there is none.
    YSmartPtr<YData> streamKey();
    void relayAccepted(YSmartPtr<YServerSocket> listener, YResult result, YSmartPtr<YSocket> socket);
    void startRelay(YInputStream* input, YOutputStream* output);
    void relayFailed(YSmartPtr<VKPRelayServer> relay, YResultValue code);
    void channelZeroAccepted(YSmartPtr<YServerSocket> listener, YResult result, YSmartPtr<YSocket> socket);
    // stop's share of channels, the proxy, relays and the dispatcher.
    void stopAttachments();
    // Drops the proxy objects without telling the viewer.
    void dropProxy();

    YRecursiveMutex m_lock;  // recursive
    const int32_t m_mode;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
    YSmartPtr<YObject> m_socket;
    // The parameters are replaced under both locks and read under either: the reader thread's
    // peer information takes this one alone.
    YRecursiveMutex m_paramsLock;
    YSmartPtr<VKPServerParams> m_params;
    VKPClock m_clock;
    YSmartPtr<VKPTransportSrc> m_reader;
    YSmartPtr<VKPTransportDest> m_writer;

    bool m_stopped = true;
    bool m_finished = false;
    bool m_helloReceived = false;
    bool m_framingSwitched = false;
    bool m_newViewer = false;
    bool m_encrypted = false;
    bool m_authRequired = false;
    bool m_rcAuthRequired = false;
    bool m_authenticated = false;
    bool m_authResponseReceived = false;
    bool m_needUserAgent = false;
    // False when the random source failed: no token is handed out then.
    bool m_tokenUsable = true;
    int32_t m_version[3] = {};
    int32_t m_closingState = 0;
    uint8_t m_sessionToken[kSessionTokenLength] = {};
    int32_t m_intent = 100;

    // Authentication state.
    std::vector<int32_t> m_offer;
    bool m_offerMade = false;
    int32_t m_method = -1;
    YSmartPtr<VKPServerAuthDH> m_dh;
    YSmartPtr<VKPServerAuthDH2> m_dh2;
    YSmartPtr<VKPServerAuthCredentials> m_credentials;
    YSmartPtr<YArray> m_sessions;
    YSmartPtr<YString> m_selectedSession;
    int64_t m_lastAuthTime = 0;

    int64_t m_pingTime = 0;
    YSmartPtr<VKPCmdClientInfo> m_clientInfo;
    YSmartPtr<MNetworkRateInfo> m_networkRate;
    YTimerEntry m_keepAliveTimer;

    // Channels: the started modules (the reader's handler table holds them too), the channel last
    // handed to the session agent and the proxy to it.
    std::vector<YSmartPtr<VKPServerModule>> m_modules;
    int64_t m_pendingChannel = -1;
    YSmartPtr<YData> m_pendingParams;
    YSmartPtr<YSocketEndpoint> m_proxyEndpoint;
    YSmartPtr<VKPTransportSrc> m_proxyReader;
    YSmartPtr<VKPServerUserProxyU2R> m_u2r;
    YSmartPtr<VKPServerUserProxyR2U> m_r2u;
    YSmartPtr<YObject> m_session;
    YSmartPtr<YObject> m_sessionUser;
    bool m_lockAvailable = false;
    bool m_virtualSession = false;
    bool m_activated = false;
    bool m_netInfoRequested = false;
    bool m_acksRequested = false;
    bool m_observingSAS = false;
    YTimerEntry m_netInfoTimer;
    YTimerEntry m_proxyRateTimer;

    // Relays and the virtual-socket dispatcher.
    std::vector<YSmartPtr<VKPRelayServer>> m_relays;
    int32_t m_relayEncryption = 0;
    bool m_relayInPlace = false;
    int32_t m_relayPort = 0;
    int64_t m_lastRelayTime = 0;
    YSmartPtr<YObject> m_dispatcher;
    YSmartPtr<YServerSocket> m_channelZeroListener;
    bool m_relayAccepting = false;

    YDelegateList<YSmartPtr<VKPServer>> m_didReceiveIntent;
    YDelegateList<YSmartPtr<VKPServer>, YSmartPtr<VKPServerAuthCredentials>> m_didReceiveCredentials;
    YDelegateList<YSmartPtr<VKPServer>, YSmartPtr<VKPServerAuthCredentials>, YSmartPtr<YString>> m_needsUserAgent;
    YDelegateList<YSmartPtr<VKPServer>> m_didReceiveClientInfo;
    YDelegateList<YSmartPtr<VKPServer>, int32_t> m_didReceiveAskAuthResponse;
    YDelegateList<YSmartPtr<VKPServer>> m_didOpenChannel;
    YDelegateList<YSmartPtr<VKPServer>, bool> m_didActivate;
    YDelegateList<YSmartPtr<VKPServer>, YResultValue> m_didFinish;
    YDelegateList<YSmartPtr<VKPServer>, bool, bool, int64_t> m_didReceiveLockScreenAnswer;
};
