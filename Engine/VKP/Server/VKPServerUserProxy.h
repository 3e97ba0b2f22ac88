#pragma once

#include <atomic>
#include <cstdint>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class VKPCmd;
class VKPTransportDest;
class VKPTransportSrc;
class YData;
class YDictionary;
class YInputStream;
class YOutputStream;
class YString;
struct YWritePiece;

// The service's side of a session agent's connection. The agent connection is a plain multichannel
// packet stream in both directions from the first byte, command records in channel 0 in the fixed
// framing ([u16 LE command][u16 LE length][payload]).
//
// VKPServerUserProxyU2R carries what comes back from the agent: channel bytes into the viewer's
// channel streams, the agent's commands to the viewer (re-framed by the viewer's writer), and the
// agent's control packets as the delegate lists below. It runs on the agent reader's thread.
//
// Back-pressure: while the viewer's stream of a channel holds more than kMaxViewerBuffered bytes,
// dataReceived waits for the viewer's writer to drain it to half of that, so a slow viewer slows
// the agent's socket instead of growing this process's memory, and a full stream wakes the agent
// reader once per half of it sent rather than once per packet.
Y_STATICS(VKPServerUserProxyU2R);

class VKPServerUserProxyU2R final
    : public YInheritsImplements1<YObject, MVKPTransportCallback, VKPServerUserProxyU2R_statics::typeNameVal> {
public:
    static constexpr uint64_t kMaxViewerBuffered = uint64_t{4} << 20;

    // Keeps the viewer's writer and appends its selectors to the agent reader's lists.
    VKPServerUserProxyU2R(VKPTransportSrc* agentReader, VKPTransportDest* viewerWriter);
    ~VKPServerUserProxyU2R() override;
    VKPServerUserProxyU2R(const VKPServerUserProxyU2R&) = delete;
    VKPServerUserProxyU2R& operator=(const VKPServerUserProxyU2R&) = delete;

    // The agent's bytes of a proxied channel, to the viewer's stream of the same channel.
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override;
    void channelClosed() override {}
    // Ends a back-pressure wait and drops later bytes (the proxy is being stopped).
    void cancel();

    // Performed with the mutex held, on the agent reader's thread.
    YDelegateList<int64_t>& onNetInfoRequest() { return m_onNetInfoRequest; }
    YDelegateList<int64_t>& onAuthResult() { return m_onAuthResult; }
    YDelegateList<>& onLocalSAS() { return m_onLocalSAS; }
    YDelegateList<bool, YSmartPtr<YString>>& onLockScreenRequest() { return m_onLockScreenRequest; }
    YDelegateList<>& onCurtainModeQuery() { return m_onCurtainModeQuery; }
    YDelegateList<YResultValue>& onFailure() { return m_onFailure; }
    // Under the mutex: the lists are performed on the agent reader's thread.
    void removeDelegatesWithTarget(const YObject* target);

private:
    void agentCommand(int32_t command, const uint8_t* payload, uint64_t length);
    void agentNetInfoRequest(int64_t interval);
    void agentChannelPriority(int64_t channel, int32_t priority);
    void agentAuthResult(int64_t result);
    void agentLocalSAS();
    void agentLockScreenRequest(bool lock, YSmartPtr<YString> text);
    void agentCurtainModeQuery();

    YRecursiveMutex m_lock;
    YSmartPtr<VKPTransportDest> m_viewerWriter;
    std::atomic<bool> m_cancelled{false};
    YDelegateList<int64_t> m_onNetInfoRequest;
    YDelegateList<int64_t> m_onAuthResult;
    YDelegateList<> m_onLocalSAS;
    YDelegateList<bool, YSmartPtr<YString>> m_onLockScreenRequest;
    YDelegateList<> m_onCurtainModeQuery;
    YDelegateList<YResultValue> m_onFailure;
};

// VKPServerUserProxyR2U carries what goes from the service to the agent: the viewer's channel
// bytes, channel open and close commands, and the control packets (rate reports, ask-auth
// requests, lock-screen answers, peer information). Every write is one packet under the mutex, so
// packets of different channels never interleave. dataReceived runs on the viewer reader's thread,
// the other operations on the server's run loop.
Y_STATICS(VKPServerUserProxyR2U);

class VKPServerUserProxyR2U final
    : public YInheritsImplements1<YObject, MVKPTransportCallback, VKPServerUserProxyR2U_statics::typeNameVal> {
public:
    VKPServerUserProxyR2U(VKPTransportSrc* viewerReader,
                          VKPTransportSrc* agentReader,
                          YInputStream* agentInput,
                          YOutputStream* agentOutput,
                          VKPServerUserProxyU2R* u2r);
    // Stops the agent reader.
    ~VKPServerUserProxyR2U() override;
    VKPServerUserProxyR2U(const VKPServerUserProxyR2U&) = delete;
    VKPServerUserProxyR2U& operator=(const VKPServerUserProxyR2U&) = delete;

    // The viewer's bytes of a proxied channel, as one type-0 packet to the agent.
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override;
    void channelClosed() override {}

    // Registers the U2R for the channel on the agent reader and sends command 50 to the agent.
    [[nodiscard]] YResult openChannel(int64_t channel, YData* parameters);
    // Removes the agent reader's receiver and sends command 52.
    [[nodiscard]] YResult closeChannel(int64_t channel);
    [[nodiscard]] YResult sendRateInfo(int64_t roundTripTime, int64_t rate, int64_t bufferedBytes);
    [[nodiscard]] YResult sendAskAuthRequest(int64_t method, YDictionary* request);
    [[nodiscard]] YResult sendLockScreenAnswer(bool first, bool second, int64_t value);
    [[nodiscard]] YResult sendPeerInfo(YDictionary* info);
    // One command inside a channel-0 packet; the result is not reported through onFailure.
    [[nodiscard]] YResult sendAgentCommand(int32_t command, VKPCmd* record);

    YDelegateList<YResultValue>& onFailure() { return m_onFailure; }
    void removeDelegatesWithTarget(const YObject* target);

private:
    YResult sendAgentControlPacket(uint8_t type, const uint8_t* payload, uint64_t length);
    // One packet of the `count` (at most 2) body pieces to the agent, header included, with one
    // gather write.
    YResult writePacket(uint8_t type, int64_t channel, const YWritePiece* body, uint64_t count);

    YRecursiveMutex m_lock;
    YSmartPtr<VKPTransportSrc> m_viewerReader;
    YSmartPtr<VKPTransportSrc> m_agentReader;
    YSmartPtr<YInputStream> m_agentInput;
    YSmartPtr<YOutputStream> m_agentOutput;
    YSmartPtr<VKPServerUserProxyU2R> m_u2r;
    YDelegateList<YResultValue> m_onFailure;
};
