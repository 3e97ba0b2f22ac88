/*
 * Relays traffic between a viewer's connection and a session agent's, one class per direction. The
 * U2R subscribes to the agent reader's lists when constructed and receives channel bytes once
 * openChannel on the R2U has registered it as a channel's handler; it writes to the viewer's
 * streams, sends commands through the viewer's writer or performs its own delegate lists. The
 * R2U's traffic ends in writePacket, which frames it for the agent's output. Each object has its
 * own recursive mutex, held while its listeners run, so a listener may call back into the same
 * object on the same thread.
 */
#include "Engine/VKP/Server/VKPServerUserProxy.h"

#include <vector>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MOutputStreamBufferInfo.h"
#include "Engine/VKP/MStreamPriority.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPPacketType.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "Engine/VKP/VKPWirePrivate.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"
#include "foundation/YWritePiece.h"

namespace {

constexpr char kVKPServerUserProxyTag[] = "VKPServerUserProxy";
constexpr int32_t kVKPServerUserProxyLogDebug = 3;
// One back-pressure wait, microseconds; the loop checks the cancel flag between waits.
constexpr int64_t kBackPressureWait = 100000;

}  // namespace

// ---- user to remote

VKPServerUserProxyU2R::VKPServerUserProxyU2R(VKPTransportSrc* agentReader, VKPTransportDest* viewerWriter)
    : m_viewerWriter(viewerWriter) {
    // The reader is used only to subscribe; this object keeps no pointer to it. Commands and
    // channel priorities act on the viewer's writer, while the other five callbacks are passed on
    // to this object's own delegate lists.
    agentReader->onCommand().add(ySelector(this, &VKPServerUserProxyU2R::agentCommand));
    agentReader->onNetInfoRequest().add(ySelector(this, &VKPServerUserProxyU2R::agentNetInfoRequest));
    agentReader->onChannelPriority().add(ySelector(this, &VKPServerUserProxyU2R::agentChannelPriority));
    agentReader->onAuthResult().add(ySelector(this, &VKPServerUserProxyU2R::agentAuthResult));
    agentReader->onLocalSAS().add(ySelector(this, &VKPServerUserProxyU2R::agentLocalSAS));
    agentReader->onLockScreenRequest().add(ySelector(this, &VKPServerUserProxyU2R::agentLockScreenRequest));
    agentReader->onCurtainModeQuery().add(ySelector(this, &VKPServerUserProxyU2R::agentCurtainModeQuery));
}

VKPServerUserProxyU2R::~VKPServerUserProxyU2R() = default;

// Takes no lock on purpose: dataReceived holds m_lock through its whole back-pressure wait, so a
// locking cancel would block behind the very wait it has to end. The atomic flag is seen after at
// most one wait of 100000 microseconds.
void VKPServerUserProxyU2R::cancel() {
    m_cancelled.store(true);
}

// Because the lists are performed under m_lock, a call from another thread returns only when no
// callback to the target is still running. It also blocks behind a back-pressure wait, which
// cancel shortens.
void VKPServerUserProxyU2R::removeDelegatesWithTarget(const YObject* target) {
    YLocker hold(&m_lock);
    m_onNetInfoRequest.removeByTarget(target);
    m_onAuthResult.removeByTarget(target);
    m_onLocalSAS.removeByTarget(target);
    m_onLockScreenRequest.removeByTarget(target);
    m_onCurtainModeQuery.removeByTarget(target);
    m_onFailure.removeByTarget(target);
}

void VKPServerUserProxyU2R::dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) {
    YLocker hold(&m_lock);
    if (m_cancelled.load())
        return;
    YSmartPtr<MMultichannelDest> destination = m_viewerWriter->multichannelDest();
    if (!destination)
        return;
    YSmartPtr<YOutputStream> stream = destination->streamForChannel(channel);
    if (!stream)
        return;
    // A stream without this interface is written to with no wait. The loop tests the full limit
    // but each wait aims for half: at exactly 4194304 bytes nothing waits, and a wait that times
    // out with 3 MiB left also ends the loop, since 3 MiB is under the 4 MiB limit.
    if (MOutputStreamBufferInfo* info = yQuery<MOutputStreamBufferInfo>(stream.get())) {
        while (!m_cancelled.load() && !stream->isCancelled() && info->bufferedBytes() > kMaxViewerBuffered)
            info->waitUntilBufferedBelow(kMaxViewerBuffered / 2, kBackPressureWait);
        if (m_cancelled.load())
            return;
    }
    const YResult result = stream->write(bytes, length);
    if (result < 0)
        m_onFailure.performAll(YResultValue(result));
}

void VKPServerUserProxyU2R::agentCommand(int32_t command, const uint8_t* payload, uint64_t length) {
    YLocker hold(&m_lock);
    if (m_cancelled.load())
        return;
    (void)m_viewerWriter->sendRawCommand(command, payload, length);
}

// From here on the agent callbacks don't look at m_cancelled, unlike channel bytes and commands.
// Cancel alone therefore doesn't silence a listener; removeDelegatesWithTarget does.
void VKPServerUserProxyU2R::agentNetInfoRequest(int64_t interval) {
    YLocker hold(&m_lock);
    logMessage(kVKPServerUserProxyTag, this, kVKPServerUserProxyLogDebug, "netinfo request from user");
    m_onNetInfoRequest.performAll(interval);
}

void VKPServerUserProxyU2R::agentChannelPriority(int64_t channel, int32_t priority) {
    YLocker hold(&m_lock);
    logMessage(kVKPServerUserProxyTag, this, kVKPServerUserProxyLogDebug,
               "user sets channel %d priority to %d", static_cast<int32_t>(channel), priority);
    YSmartPtr<MMultichannelDest> destination = m_viewerWriter->multichannelDest();
    if (!destination)
        return;
    YSmartPtr<YOutputStream> stream = destination->streamForChannel(channel);
    // Priority is optional for a stream: one that lacks the interface keeps its order and the
    // request is dropped without an error.
    if (MStreamPriority* target = yQuery<MStreamPriority>(stream.get())) {
        logMessage(kVKPServerUserProxyTag, this, kVKPServerUserProxyLogDebug, "set stream priority");
        target->setPriority(priority);
    }
}

void VKPServerUserProxyU2R::agentAuthResult(int64_t result) {
    YLocker hold(&m_lock);
    m_onAuthResult.performAll(result);
}

void VKPServerUserProxyU2R::agentLocalSAS() {
    YLocker hold(&m_lock);
    m_onLocalSAS.performAll();
}

void VKPServerUserProxyU2R::agentLockScreenRequest(bool lock, YSmartPtr<YString> text) {
    YLocker hold(&m_lock);
    m_onLockScreenRequest.performAll(lock, text);
}

void VKPServerUserProxyU2R::agentCurtainModeQuery() {
    YLocker hold(&m_lock);
    m_onCurtainModeQuery.performAll();
}

// ---- remote to user

VKPServerUserProxyR2U::VKPServerUserProxyR2U(VKPTransportSrc* viewerReader,
                                             VKPTransportSrc* agentReader,
                                             YInputStream* agentInput,
                                             YOutputStream* agentOutput,
                                             VKPServerUserProxyU2R* u2r)
    : m_viewerReader(viewerReader),
      m_agentReader(agentReader),
      m_agentInput(agentInput),
      m_agentOutput(agentOutput),
      m_u2r(u2r) {}

// The body runs before the members are released, so the reader is stopped while the U2R and both
// agent streams are still referenced.
VKPServerUserProxyR2U::~VKPServerUserProxyR2U() {
    logMessage(kVKPServerUserProxyTag, this, kVKPServerUserProxyLogDebug, "~VKPServerUserProxyR2U");
    if (m_agentReader)
        m_agentReader->stop();
}

void VKPServerUserProxyR2U::removeDelegatesWithTarget(const YObject* target) {
    YLocker hold(&m_lock);
    m_onFailure.removeByTarget(target);
}

// The caller must hold m_lock. Slot 0 of the three pieces is the header, which is why count may
// not exceed 2. The header carries the total body length, so the pieces are summed first: a 4-byte
// command header and a 10-byte record give length 14 and three pieces.
YResult VKPServerUserProxyR2U::writePacket(uint8_t type, int64_t channel, const YWritePiece* body, uint64_t count) {
    uint64_t length = 0;
    for (uint64_t i = 0; i < count; ++i)
        length += body[i].length;
    uint8_t header[kVKPMaxPacketHeaderLength];
    YWritePiece pieces[3] = {{header, vkpPutPacketHeader(header, type, channel, length)}};
    for (uint64_t i = 0; i < count; ++i)
        pieces[i + 1] = body[i];
    return m_agentOutput->writeGather(pieces, count + 1);
}

void VKPServerUserProxyR2U::dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) {
    YLocker hold(&m_lock);
    // Header and bytes in one gather write: one system call on a socket, no copy of the bytes.
    const YWritePiece body = {bytes, length};
    const YResult result = writePacket(VKPC_Data, channel, &body, 1);
    if (result < 0 && result != kYResultCancelled)
        m_onFailure.performAll(YResultValue(result));
}

// Encodes the whole record before anything is written, so a failed encode or an oversized payload
// leaves the agent's stream untouched. A null record sends a command with an empty payload. The
// length field has 16 bits: 65535 bytes still fit, 65536 return kYResultOverflow.
YResult VKPServerUserProxyR2U::sendAgentCommand(int32_t command, VKPCmd* record) {
    YLocker hold(&m_lock);
    YSmartPtr<YWriteByteBuffer> encoded = YWriteByteBuffer::writeByteBuffer();
    if (record)
        Y_RETURN_IF_FAILED(record->encode(encoded.get()));
    const uint64_t length = encoded->length();
    if (length > 0xFFFF)
        return kYResultOverflow;
    // Command 50 with a 3-byte payload starts with the bytes 32 00 03 00.
    uint8_t commandHeader[4];
    vkpPutLE16(commandHeader, static_cast<uint16_t>(command));
    vkpPutLE16(commandHeader + 2, static_cast<uint16_t>(length));
    const YWritePiece body[2] = {{commandHeader, sizeof commandHeader}, {encoded->bytes(), length}};
    return writePacket(VKPC_Data, 0, body, 2);
}

// Control packets share channel 0 with commands and are told apart by the packet type. A failure
// is both returned and performed on onFailure, so a caller that also listens there sees it twice.
YResult VKPServerUserProxyR2U::sendAgentControlPacket(uint8_t type, const uint8_t* payload, uint64_t length) {
    YLocker hold(&m_lock);
    const YWritePiece body = {payload, length};
    const YResult result = writePacket(type, 0, &body, 1);
    if (result < 0)
        m_onFailure.performAll(YResultValue(result));
    return result;
}

YResult VKPServerUserProxyR2U::openChannel(int64_t channel, YData* parameters) {
    YLocker hold(&m_lock);
    // Registered before the command goes out, so that the agent's first bytes on the new channel
    // already find their receiver.
    m_agentReader->addChannelHandler(channel, m_u2r.get(), parameters);
    VKPCmdOpenChannel open;
    open.channel = channel;
    open.parameters = parameters;
    return sendAgentCommand(kVKPCommandOpenChannel, &open);
}

YResult VKPServerUserProxyR2U::closeChannel(int64_t channel) {
    YLocker hold(&m_lock);
    // Removed before the command goes out, so bytes the agent sends until it handles the close no
    // longer reach the U2R through this handler.
    m_agentReader->removeChannelHandlerForChannel(channel);
    VKPCmdCloseChannel close;
    close.channel = channel;
    return sendAgentCommand(kVKPCommandCloseChannel, &close);
}

YResult VKPServerUserProxyR2U::sendRateInfo(int64_t roundTripTime, int64_t rate, int64_t bufferedBytes) {
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, roundTripTime);
    vkpAppendVarint(&payload, rate);
    vkpAppendVarint(&payload, bufferedBytes);
    return sendAgentControlPacket(VKPC_RateInfo, payload.data(), payload.size());
}

YResult VKPServerUserProxyR2U::sendAskAuthRequest(int64_t method, YDictionary* request) {
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, method);
    // The body is method, list length, list bytes. A null request, or one for which the writer
    // returns nothing, is sent as length 0 with no bytes after it.
    YSmartPtr<YMutableData> list = request ? YPropertyListWriter::dataWithPropertyList(request) : nullptr;
    const uint64_t length = list ? list->length() : 0;
    vkpAppendVarint(&payload, static_cast<int64_t>(length));
    if (length > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(list->bytes());
        payload.insert(payload.end(), bytes, bytes + length);
    }
    return sendAgentControlPacket(VKPC_AskAuthRequest, payload.data(), payload.size());
}

YResult VKPServerUserProxyR2U::sendLockScreenAnswer(bool first, bool second, int64_t value) {
    std::vector<uint8_t> payload = {static_cast<uint8_t>(first ? 1 : 0), static_cast<uint8_t>(second ? 1 : 0)};
    vkpAppendVarint(&payload, value);
    return sendAgentControlPacket(VKPC_LockScreenAnswer, payload.data(), payload.size());
}

YResult VKPServerUserProxyR2U::sendPeerInfo(YDictionary* info) {
    YSmartPtr<YMutableData> list = YPropertyListWriter::dataWithPropertyList(info);
    if (!list)
        return kYResultFail;
    // The list is the entire body, so it needs no length of its own: the packet header already
    // gives it.
    return sendAgentControlPacket(VKPC_PeerInfo, static_cast<const uint8_t*>(list->bytes()), list->length());
}
