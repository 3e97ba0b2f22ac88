/*
 * Builds outgoing records and hands each one whole to the command stream, which is a streaming
 * buffer, channel 0 of a multiplexing socket, or channel 0 of the multichannel writer made here. A
 * stream is installed first; framing and multichannel are then switched on in place, and later
 * records follow the new choice. Control packets bypass the command stream and go straight to that
 * writer. One recursive lock covers the choice of stream and the flags, while blocking work such
 * as command writes, the flush wait and joining the writer's thread runs outside it. A writer
 * failure comes back through a relay object that the destructor can cut off.
 */
#include "Engine/VKP/VKPTransportDest.h"

#include <cstring>
#include <vector>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MNetworkRateInfo.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPMultichannelWriter.h"
#include "Engine/VKP/VKPPacketType.h"
#include "Engine/VKP/VKPProxyRateInfo.h"
#include "Engine/VKP/VKPWirePrivate.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/MStreamSocketInfo.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YData.h"
#include "foundation/YDestStreamingBuffer.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "foundation/YStringEncoding.h"
#include "net/YSocket.h"

namespace {

constexpr const char* kVKPTransportDestTag = "VKPTransportDest";
constexpr int32_t kVKPTransportDestLogDebug = 3;

}  // namespace

// The target of the own multichannel writer's failure selector. The writer's thread posts the
// failure to the main run loop, and the queued call holds this relay, never the transport writer,
// which may be gone by the time it runs: its destructor first takes the relay off the writer's
// failure list (under the writer's mutex, which the thread holds while it reports, so no report
// starts afterwards), then detaches it, waiting for a delivery in progress. A call that runs after
// that finds no transport writer and does nothing.
Y_STATICS(VKPTransportDestFailureRelay);

class VKPTransportDestFailureRelay final : public YInherits<YObject, VKPTransportDestFailureRelay_statics::typeNameVal> {
public:
    explicit VKPTransportDestFailureRelay(VKPTransportDest* dest) : m_dest(dest) {}

    // Main run loop.
    void deliver(YResultValue code) {
        // Held across the whole call, so detach on another thread returns only after the delivery
        // has ended. Checking m_dest under the same lock closes the gap between the test and the
        // use.
        YLocker hold(&m_lock);
        if (m_dest)
            m_dest->multichannelWriterFailed(code);
    }
    // Any thread; after it no delivery reaches the transport writer.
    void detach() {
        YLocker hold(&m_lock);
        m_dest = nullptr;
    }

private:
    // Recursive, so a detach made from inside a delivery on the same thread goes through instead
    // of waiting for itself.
    YRecursiveMutex m_lock;
    VKPTransportDest* m_dest;  // not retained; cleared by detach
};

// The default clock can be replaced with setClock. startMultichannel hands the clock to the writer
// it makes, and a later setClock does not pass the new one on to that writer.
VKPTransportDest::VKPTransportDest() : m_clock(vkpMonotonicClock()) {}

VKPTransportDest::~VKPTransportDest() {
    // The raw stream is not cancelled here (stop does that), so the writer's thread may still be
    // in a write: it is not waited for, but no report of it reaches this object after detach. A
    // delivery already running on the main run loop uses this object until detach returns, so
    // nothing else goes before.
    if (m_writer)
        stopWriter(m_writer, m_failureRelay, false);
    // Called without m_lock held. A delivery takes the relay's lock first and then m_lock, so
    // waiting here with m_lock held could deadlock against it.
    if (m_failureRelay)
        m_failureRelay->detach();
    // A buffer is found here just while the command stream is still the plain one. Its queued
    // bytes are not flushed first; a caller that needs them on the wire calls flush before letting
    // go of the object.
    if (YDestStreamingBuffer* buffer = yQuery<YDestStreamingBuffer>(m_commandStream.get()))
        buffer->cancel();
    m_onFailure.removeAll();
    m_rateSource = nullptr;
    m_writer = nullptr;
    m_multichannelDest = nullptr;
    m_commandStream = nullptr;
    m_rawStream = nullptr;
}

void VKPTransportDest::setClock(VKPClock clock) {
    YLocker hold(&m_lock);
    m_clock = std::move(clock);
}

// The caller holds m_lock and installs the next command stream itself, since m_commandStream is
// null on return. When the command stream is not a streaming buffer, clearing it is all that
// happens.
void VKPTransportDest::leaveStreamingBuffer() {
    YSmartPtr<YDestStreamingBuffer> buffer = yQueryPtr<YDestStreamingBuffer>(m_commandStream.get());
    m_commandStream = nullptr;
    if (!buffer)
        return;
    // Its cancel would cancel the destination too, which lives on under the new streams.
    (void)buffer->flush();
    // This has to follow the flush, which still needs the destination to write to.
    buffer->setDestination(nullptr);
    buffer->cancel();
}

void VKPTransportDest::replaceOutputStream(YOutputStream* stream, bool useProxyRate) {
    YLocker hold(&m_lock);
    logMessage(kVKPTransportDestTag, this, kVKPTransportDestLogDebug, "replacing output stream");
    // Setting this before the buffer is left does not redirect queued bytes: the buffer flushes to
    // its own destination, the old stream.
    m_rawStream = stream;
    // What was learned from the old socket is cleared first, so a new stream without these
    // interfaces does not keep using the old socket's channels or figures.
    m_rateSource = nullptr;
    m_multichannelDest = nullptr;
    m_nativeMultichannel = false;
    leaveStreamingBuffer();
    m_commandStream = nullptr;

    YSmartPtr<MStreamSocketInfo> info = yStreamSocketInfo(stream);
    YSmartPtr<YSocket> socket = info ? info->socket() : nullptr;
    if (MMultichannelDest* dest = yQuery<MMultichannelDest>(socket.get())) {
        m_multichannelDest = dest;
        m_nativeMultichannel = true;
    }
    if (MNetworkRateInfo* rate = yQuery<MNetworkRateInfo>(socket.get()))
        m_rateSource = rate;
    // Last on purpose: the proxy record replaces a rate source found on the socket just above.
    if (useProxyRate)
        m_rateSource = YSmartPtr<MNetworkRateInfo>(new VKPProxyRateInfo);

    // A multiplexing socket supplies channel 0 directly. With a null stream and no such socket the
    // command stream stays null, and sendRawCommand then answers kYResultFail.
    if (m_multichannelDest)
        m_commandStream = m_multichannelDest->streamForChannel(0);
    else if (stream)
        m_commandStream = YDestStreamingBuffer::onDemandBufferWithDestination(stream, kStreamingBufferSize);
}

void VKPTransportDest::switchToVarintFraming() {
    YLocker hold(&m_lock);
    // sendRawCommand reads the flag under the same lock while it builds a header, so a record is
    // entirely in one framing. The last fixed-framing command has to be sent before this call.
    m_varintFraming = true;
}

void VKPTransportDest::startMultichannel() {
    YLocker hold(&m_lock);
    if (m_multichannel)
        return;
    // Set before the checks below, so the call counts as done even when there is no raw stream to
    // build a writer on. isMultichannel can then be true while multichannelWriter is null.
    m_multichannel = true;
    // replaceOutputStream has already made the socket's channel 0 the command stream, so there is
    // nothing to build.
    if (m_nativeMultichannel)
        return;
    logMessage(kVKPTransportDestTag, this, kVKPTransportDestLogDebug,
               "socket does not support direct multichannel, let's create ours");
    // Commands queued so far are unpacketised bytes. They have to be on the stream before the
    // writer sends its first packet, or the two would mix.
    leaveStreamingBuffer();
    if (!m_rawStream)
        return;
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(m_rawStream));
    writer->setClock(m_clock);
    m_failureRelay = YSmartPtr<VKPTransportDestFailureRelay>(new VKPTransportDestFailureRelay(this));
    // The failure route, the clock and the members are all set before start, so a failure right at
    // the beginning of the thread already has somewhere to go.
    writer->addFailureDelegate(
        yThreadSelector(m_failureRelay.get(), &VKPTransportDestFailureRelay::deliver, nullptr));
    m_commandStream = writer->streamForChannel(0);
    m_multichannelDest = writer;
    m_writer = writer;
    writer->start();
}

// Works by waiting until the buffer's whole capacity is free, which means nothing is queued. The
// lock is held just long enough to take a reference, so other threads can go on sending, and what
// they add prolongs the wait.
YResult VKPTransportDest::flush(double timeoutSeconds) {
    YSmartPtr<YDestStreamingBuffer> buffer;
    {
        YLocker hold(&m_lock);
        buffer = yQueryPtr<YDestStreamingBuffer>(m_commandStream.get());
    }
    if (!buffer)
        return kYResultOK;
    // The deadline is fixed once, so repeated waits do not extend it: 0.5 seconds gives 500,000
    // microseconds from now, and after a wait that returned early at 0.2 the next one gets 0.3.
    const int64_t deadline = monotonicMicroseconds() + static_cast<int64_t>(timeoutSeconds * 1e6);
    for (;;) {
        const double left = static_cast<double>(deadline - monotonicMicroseconds()) / 1e6;
        const YResult result = buffer->waitForSpace(buffer->capacity(), left > 0 ? left : 0);
        // A wait that ended early goes round again. Once the time is up, one last look with a zero
        // wait decides. Any other result, a stream failure included, ends the wait with 0.
        if (result != kYResultWouldBlockWrite || left <= 0)
            return result == kYResultWouldBlockWrite ? result : kYResultOK;
    }
}

void VKPTransportDest::stop() {
    YSmartPtr<YOutputStream> raw;
    YSmartPtr<YOutputStream> command;
    YSmartPtr<VKPMultichannelWriter> writer;
    YSmartPtr<VKPTransportDestFailureRelay> relay;
    {
        YLocker hold(&m_lock);
        raw = m_rawStream;
        command = m_commandStream;
        // Moved out, so a second stop finds no writer to join, and control packets fail from here
        // on. The relay is copied and not moved, because the destructor still has to detach it.
        writer = std::move(m_writer);
        relay = m_failureRelay;
    }
    if (raw)
        raw->cancel();
    if (command)
        command->cancel();
    if (writer)
        stopWriter(writer, relay, true);
}

void VKPTransportDest::stopWriter(VKPMultichannelWriter* writer, VKPTransportDestFailureRelay* relay, bool wait) {
    // Off the list before the cancel, so a failure that the cancel itself brings about is not
    // reported to the relay.
    if (relay)
        writer->removeFailureDelegatesWithTarget(relay);
    writer->cancel();
    if (wait)
        writer->join();
}

YSmartPtr<MMultichannelDest> VKPTransportDest::multichannelDest() {
    YLocker hold(&m_lock);
    return m_multichannelDest;
}

YSmartPtr<MNetworkRateInfo> VKPTransportDest::networkRateInfo() {
    YLocker hold(&m_lock);
    if (m_rateSource)
        return m_rateSource;
    // A rate source from the socket or the proxy takes precedence; the writer's own figures are
    // the fallback, and they are gone once stop has taken the writer.
    return m_writer ? YSmartPtr<MNetworkRateInfo>(m_writer.get()) : nullptr;
}

YSmartPtr<VKPMultichannelWriter> VKPTransportDest::multichannelWriter() {
    YLocker hold(&m_lock);
    return m_writer;
}

bool VKPTransportDest::isMultichannel() {
    YLocker hold(&m_lock);
    return m_multichannel;
}

bool VKPTransportDest::isVarintFraming() {
    YLocker hold(&m_lock);
    return m_varintFraming;
}

YResult VKPTransportDest::sendCommand(int32_t command, VKPCmd* record) {
    if (!record)
        return sendRawCommand(command, nullptr, 0);
    YSmartPtr<YWriteByteBuffer> payload = YWriteByteBuffer::writeByteBuffer();
    // Encoding comes before any write and outside the lock, so a record that fails to encode
    // leaves nothing on the wire.
    Y_RETURN_IF_FAILED(record->encode(payload));
    return sendRawCommand(command, payload->bytes(), payload->length());
}

YResult VKPTransportDest::sendRawCommand(int32_t command, const void* bytes, uint64_t length) {
    // The header is built here and the payload goes out from where it is, in one gather write.
    uint8_t header[2 * kVKPMaxVarintLength];
    uint64_t headerLength = 0;
    YSmartPtr<YOutputStream> stream;
    {
        YLocker hold(&m_lock);
        if (!m_commandStream)
            return Y_FAIL(kYResultFail);
        if (m_varintFraming) {
            // The command is encoded aside because its size is part of the length that precedes
            // it. A one-byte command with 10 payload bytes gives the length 11 and a 2-byte
            // header.
            uint8_t commandBytes[kVKPMaxVarintLength];
            const uint64_t commandLength = vkpPutVarint(commandBytes, command);
            headerLength = vkpPutVarint(header, static_cast<int64_t>(commandLength + length));
            std::memcpy(header + headerLength, commandBytes, commandLength);
            headerLength += commandLength;
        } else {
            // A wrapped length would make the peer read a different record.
            if (length > kMaxFixedPayload)
                return Y_FAIL(kYResultOverflow);
            // The cast below would keep just the low 16 bits: 70000 would go out as 4464, a
            // different command.
            if (command < 0 || command > 0xFFFF)
                return Y_FAIL(kYResultInvalidArguments);
            vkpPutLE16(header, static_cast<uint16_t>(command));
            vkpPutLE16(header + 2, static_cast<uint16_t>(length));
            headerLength = 4;
        }
        // This reference keeps the stream alive if replaceOutputStream swaps it during the write.
        // With the lock released, records of two threads may go out in either order, but each one
        // whole.
        stream = m_commandStream;
    }
    const YWritePiece pieces[] = {{header, headerLength}, {bytes, length}};
    (void)stream->writeGather(pieces, length > 0 ? 2 : 1);
    return kYResultOK;
}

YResult VKPTransportDest::sendControlPacket(uint8_t type, const void* payload, uint64_t length) {
    std::vector<uint8_t> packet{type};
    vkpAppendVarint(&packet, 0);
    vkpAppendVarint(&packet, static_cast<int64_t>(length));
    if (length > 0) {
        const uint8_t* p = static_cast<const uint8_t*>(payload);
        packet.insert(packet.end(), p, p + length);
    }
    YLocker hold(&m_lock);
    if (!m_writer)
        return kYResultFail;
    return m_writer->appendControlPacket(packet.data(), packet.size());
}

YResult VKPTransportDest::sendAckRequest(int64_t intervalMicroseconds) {
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, intervalMicroseconds);
    YLocker hold(&m_lock);
    // The history goes on before the request leaves, so it covers what the peer's first answer
    // refers to. Holding the recursive lock over both steps keeps them on the same writer.
    if (m_writer)
        m_writer->setSendHistoryEnabled(true);
    return sendControlPacket(VKPC_AckRequest, payload.data(), payload.size());
}

YResult VKPTransportDest::sendAck(int64_t bytesReceived, int64_t lastReceiveTime, int64_t now) {
    std::vector<uint8_t> payload;
    // Three little-endian words, 12 bytes in all. The two microsecond times wrap about every 71.6
    // minutes and the byte count every 4 GiB, so they carry meaning as differences and not as
    // absolute values.
    vkpAppendLE32(&payload, static_cast<uint32_t>(bytesReceived));
    vkpAppendLE32(&payload, static_cast<uint32_t>(lastReceiveTime));
    vkpAppendLE32(&payload, static_cast<uint32_t>(now));
    return sendControlPacket(VKPC_Ack, payload.data(), payload.size());
}

YResult VKPTransportDest::sendNetInfoRequest(int64_t intervalMicroseconds) {
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, intervalMicroseconds);
    return sendControlPacket(VKPC_NetInfoRequest, payload.data(), payload.size());
}

YResult VKPTransportDest::sendAuthResult(int64_t result) {
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, result);
    return sendControlPacket(VKPC_AuthResult, payload.data(), payload.size());
}

YResult VKPTransportDest::sendChannelPriority(int64_t channel, uint8_t priority) {
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, channel);
    payload.push_back(priority);
    return sendControlPacket(VKPC_ChannelPriority, payload.data(), payload.size());
}

YResult VKPTransportDest::sendLocalSAS() {
    return sendControlPacket(VKPC_LocalSAS, nullptr, 0);
}

YResult VKPTransportDest::sendLockScreenRequest(bool flag, YString* text) {
    std::vector<uint8_t> payload{static_cast<uint8_t>(flag ? 1 : 0)};
    if (text) {
        YSmartPtr<YData> utf8 = text->dataUsingEncoding(YStringEncodingUTF8);
        // Text that cannot be converted is sent as an empty one: the flag and a zero count. The
        // text "Hi" makes a payload of 4 bytes: flag, count, two letters.
        const uint64_t length = utf8 ? utf8->length() : 0;
        vkpAppendVarint(&payload, static_cast<int64_t>(length));
        if (length > 0) {
            const uint8_t* p = static_cast<const uint8_t*>(utf8->bytes());
            payload.insert(payload.end(), p, p + length);
        }
    }
    return sendControlPacket(VKPC_LockScreenRequest, payload.data(), payload.size());
}

YResult VKPTransportDest::sendCurtainModeQuery() {
    return sendControlPacket(VKPC_CurtainModeQuery, nullptr, 0);
}

void VKPTransportDest::handleAck(const uint8_t* ack) {
    YSmartPtr<VKPMultichannelWriter> writer = multichannelWriter();
    if (writer)
        writer->handleAck(ack);
}

void VKPTransportDest::setProxyRateInfo(int64_t roundTripTime, int64_t rate, int64_t bufferedBytes) {
    YLocker hold(&m_lock);
    // The figures are stamped with the local clock at the time they are stored. A rate source of
    // another kind is left untouched.
    if (VKPProxyRateInfo* proxy = yQuery<VKPProxyRateInfo>(m_rateSource.get()))
        proxy->setRateInfo(roundTripTime, rate, bufferedBytes, m_clock());
}

void VKPTransportDest::addFailureDelegate(FailureSelector* selector) {
    YLocker hold(&m_lock);
    m_onFailure.add(selector);
}

void VKPTransportDest::removeFailureDelegatesWithTarget(const YObject* target) {
    YLocker hold(&m_lock);
    m_onFailure.removeByTarget(target);
}

// Runs with the relay's lock held and then takes m_lock, so no thread may call the relay's detach
// while it holds m_lock. The selectors run under both locks; calls back into this object on the
// same thread go through because the lock is recursive.
void VKPTransportDest::multichannelWriterFailed(YResultValue code) {
    YLocker hold(&m_lock);
    logMessage(kVKPTransportDestTag, this, kVKPTransportDestLogDebug, "mcwriter fail %d", code.result());
    m_onFailure.performAll(code);
}
