#include "Engine/VKP/VKPMultichannelWriter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <limits>

#include "Engine/VKP/VKPMultichannelDest.h"
#include "Engine/VKP/VKPMultichannelWriterPrivate.h"
#include "Engine/VKP/VKPWirePrivate.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/MStreamSocketInfo.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YAssert.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YThread.h"
#include "net/YSocket.h"

namespace {

constexpr const char* kVKPMultichannelWriterTag = "VKPMultichnlWrt";
// A direct pass stops and leaves the rest to the thread.
constexpr YResult kHandToThread = kYResultWouldBlockWrite;
static_assert(VKPMultichannelWriter::kMaxPacketHeaderBytes == kVKPMaxPacketHeaderLength);
constexpr int32_t kVKPMultichannelWriterLogDebug = 3;

// A double as int64, within [0, INT64_MAX]; NaN gives 0.
int64_t clampToInt64(double value) {
    if (!(value > 0))
        return 0;
    if (value >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

// Caps the unsent bytes of the TCP socket behind the stream, if any. Other sockets (Unix, virtual,
// UDP) and streams without one are left as they are.
void limitUnsentBytes(YOutputStream* stream, int lowWater) {
    YSmartPtr<MStreamSocketInfo> info = yStreamSocketInfo(stream);
    YSmartPtr<YSocket> socket = info ? info->socket() : nullptr;
    const int fd = socket ? socket->nativeHandle() : -1;
    if (fd < 0)
        return;
    int protocol = 0;
    socklen_t length = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
        return;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater) != 0)
        logMessage(kVKPMultichannelWriterTag, nullptr, kVKPMultichannelWriterLogDebug,
                   "unsent low water not set: errno %d", errno);
}

}  // namespace

VKPMultichannelWriter::VKPMultichannelWriter(YOutputStream* stream)
    : m_wake(new VKPMultichannelWake),
      m_lock(m_wake->mutex()),
      m_output(stream),
      m_clock(vkpMonotonicClock()),
      m_coalesce(stream && yQuery<MStreamSocketInfo>(stream) != nullptr) {
    if (stream)
        limitUnsentBytes(stream, kUnsentLowWater);
}

VKPMultichannelWriter::~VKPMultichannelWriter() {
    cancel();
    logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "dtor");
}

void VKPMultichannelWriter::setClock(VKPClock clock) {
    YLocker hold(m_lock);
    m_clock = std::move(clock);
}

void VKPMultichannelWriter::start() {
    YLocker hold(m_lock);
    if (m_thread || m_cancelled)
        return;
    m_thread = YThread::threadWithSelector(ySelector(this, &VKPMultichannelWriter::threadBody),
                                           "VKPMultichannelWriter", true);
    if (m_thread)
        m_thread->start();
}

void VKPMultichannelWriter::cancel() {
    std::vector<YSmartPtr<VKPMultichannelDest>> streams;
    YSmartPtr<YThread> thread;
    {
        YLocker hold(m_lock);
        if (m_cancelled)
            return;
        logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "cancelling");
        m_cancelled = true;
        streams = m_streams;
        thread = m_thread;
    }
    for (const YSmartPtr<VKPMultichannelDest>& stream : streams)
        stream->cancel();
    if (thread)
        thread->cancel();
    m_wake->wake();
}

void VKPMultichannelWriter::join() {
    YSmartPtr<YThread> thread;
    {
        YLocker hold(m_lock);
        thread = m_thread;
    }
    YSmartPtr<YThread> current = YThread::currentThread();
    if (thread && current.get() != thread.get())
        thread->join();
}

YSmartPtr<YOutputStream> VKPMultichannelWriter::streamForChannel(int64_t channel) {
    return channelStream(channel);
}

YSmartPtr<VKPMultichannelDest> VKPMultichannelWriter::channelStream(int64_t channel) {
    YLocker hold(m_lock);
    // A channel whose module stopped (which cancels its stream) may open again under the same
    // number: it gets a new stream. The old one stays in the list, ahead of the new one, so the
    // bytes it still holds go out first.
    for (auto it = m_streams.rbegin(); it != m_streams.rend(); ++it) {
        if ((*it)->channel() == channel) {
            if (m_cancelled || !(*it)->isCancelled())
                return *it;
            break;
        }
    }
    YSmartPtr<VKPMultichannelDest> stream(new VKPMultichannelDest(m_wake, channel));
    if (m_cancelled)
        stream->cancel();
    m_streams.push_back(stream);
    return stream;
}

YResult VKPMultichannelWriter::sendTimedMessage(int64_t, const void*, uint64_t, double) {
    return kYResultFail;
}

YResult VKPMultichannelWriter::appendControlPacket(const void* bytes, uint64_t length) {
    if (length > kMaxControlWrite)
        return Y_FAIL(kYResultOverflow);
    // Exactly one whole packet: type, channel, length and that many payload bytes.
    YReadByteBuffer reader(bytes, length);
    int64_t channel = 0;
    int64_t payload = 0;
    if (reader.setPosition(1) < 0 || reader.readVarint(&channel) < 0 || reader.readVarint(&payload) < 0 ||
        payload < 0 || static_cast<uint64_t>(payload) != reader.remaining())
        return Y_FAIL(kYResultInvalidArguments);
    {
        YLocker hold(m_lock);
        if (m_cancelled)
            return kYResultCancelled;
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_controlQueue.emplace_back(p, p + length);
    }
    m_wake->wake();
    return kYResultOK;
}

void VKPMultichannelWriter::setSendHistoryEnabled(bool enabled) {
    YLocker hold(m_lock);
    m_historyEnabled = enabled;
}

void VKPMultichannelWriter::handleAck(const uint8_t* ack) {
    const uint32_t bytes = vkpReadLE32(ack);
    const uint32_t receiveTime = vkpReadLE32(ack + 4);
    const uint32_t sendTime = vkpReadLE32(ack + 8);
    YLocker hold(m_lock);
    const int64_t now = m_clock();

    // The peer counts in 32 bits: a smaller count than last time has wrapped.
    const uint64_t previousTotal = m_ackBase + m_ackBytes;
    if (bytes < m_ackBytes)
        m_ackBase += uint64_t{1} << 32;
    const uint64_t acknowledged = m_ackBase + bytes;
    const uint64_t newlyAcknowledged = acknowledged - previousTotal;

    if (newlyAcknowledged != 0) {
        // The peer's clock runs in 32 bits as well; an elapsed time of 0 says nothing about a rate.
        const uint32_t elapsed = receiveTime - m_ackReceiveTime;
        if (m_ackSendTime != 0 && elapsed != 0) {
            const double rate = static_cast<double>(newlyAcknowledged) / (elapsed / 1e6);
            const double smoothed =
                m_hasRate ? (rate + 9.0 * static_cast<double>(m_receiveRate)) / 10.0 : rate;
            m_receiveRate = clampToInt64(smoothed);
            m_hasRate = true;
        }

        auto match = m_history.begin();
        while (match != m_history.end() && static_cast<uint64_t>(match->total) < acknowledged)
            ++match;
        if (match == m_history.end()) {
            logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "misflight");
            m_history.clear();
        } else if (static_cast<uint64_t>(match->total) > acknowledged) {
            logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "misflight");
            m_history.erase(m_history.begin(), match);
        } else {
            // The time since the packet was written, less the time the peer held it.
            const int64_t held = static_cast<int64_t>(static_cast<uint32_t>(sendTime - receiveTime));
            const int64_t roundTrip = (now - match->time) - held;
            m_roundTripTime = roundTrip < 0 ? 0 : roundTrip;
            m_hasRoundTrip = true;
            m_history.erase(m_history.begin(), match + 1);
        }
    }

    m_ackBytes = bytes;
    m_ackReceiveTime = receiveTime;
    m_ackSendTime = sendTime;
    m_ackArrival = now;
}

YNetworkRate VKPMultichannelWriter::networkRateInfo() {
    YLocker hold(m_lock);
    YNetworkRate rate;
    rate.roundTripTime = m_roundTripTime;
    rate.rate = m_receiveRate;
    rate.bufferedBytes = static_cast<int64_t>(bufferedBytesLocked());
    rate.time = m_clock();
    return rate;
}

uint32_t VKPMultichannelWriter::bytesInFlight() {
    YLocker hold(m_lock);
    return static_cast<uint32_t>(static_cast<uint64_t>(m_totalWritten) - (m_ackBase + m_ackBytes));
}

uint64_t VKPMultichannelWriter::bufferedBytes() {
    YLocker hold(m_lock);
    return bufferedBytesLocked();
}

uint64_t VKPMultichannelWriter::bufferedBytesLocked() {
    uint64_t total = 0;
    for (const YSmartPtr<VKPMultichannelDest>& stream : m_streams)
        total += stream->bufferedBytes();
    return total;
}

int64_t VKPMultichannelWriter::totalWritten() {
    YLocker hold(m_lock);
    return m_totalWritten;
}

bool VKPMultichannelWriter::hasRoundTripTime() {
    YLocker hold(m_lock);
    return m_hasRoundTrip;
}

bool VKPMultichannelWriter::isThreadIdle() {
    YLocker hold(m_lock);
    return m_wake->sleeping() && !m_directActive && !m_hasHandOver && !m_wake->woken() && pausedSinceLastPass();
}

bool VKPMultichannelWriter::pausedSinceLastPass() const {
    return std::chrono::steady_clock::now() - m_lastPassEnd >= kDirectPassPause;
}

uint64_t VKPMultichannelWriter::directPassCount() {
    YLocker hold(m_lock);
    return m_directPasses;
}

uint64_t VKPMultichannelWriter::historyCount() {
    YLocker hold(m_lock);
    return m_history.size();
}

void VKPMultichannelWriter::logStats() {
    YLocker hold(m_lock);
    const int64_t now = m_clock();
    int64_t writeRate = 0;
    if (now - m_statsTime > 1000000) {
        const double seconds = (now - m_statsTime) / 1e6;
        writeRate = clampToInt64((m_totalWritten - m_statsWritten) / seconds / 1024.0);
        m_statsWritten = m_totalWritten;
        m_statsTime = now;
    }
    logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug,
               "rate %d KB/s, write %d KB/s, rtt %d bp %d bf %d", static_cast<int32_t>(m_receiveRate / 1024),
               static_cast<int32_t>(writeRate), static_cast<int32_t>(m_roundTripTime / 1000),
               static_cast<int32_t>(bufferedBytesLocked()), static_cast<int32_t>(bytesInFlight()));
}

void VKPMultichannelWriter::addFailureDelegate(FailureSelector* selector) {
    YLocker hold(m_lock);
    m_failureDelegates.add(selector);
}

void VKPMultichannelWriter::removeFailureDelegatesWithTarget(const YObject* target) {
    YLocker hold(m_lock);
    m_failureDelegates.removeByTarget(target);
}

// --- the thread ---------------------------------------------------------------------------------

void VKPMultichannelWriter::threadBody() {
    YLocker hold(m_lock);
    m_wake->setDirectWriter(this);
    runThread();
    // Past here the writer may go with the thread: no direct pass may start, and one that runs
    // ends first (it wakes the thread when it does).
    m_wake->setDirectWriter(nullptr);
    while (m_directActive) {
        m_wake->clearWoken();
        if (m_directActive)
            m_wake->sleep();
    }
}

void VKPMultichannelWriter::runThread() {
    while (!m_cancelled) {
        m_wake->clearWoken();
        if (m_directActive) {
            // A producer's pass: it wakes the thread when it leaves something.
            m_wake->sleep();
            continue;
        }
        if (m_hasHandOver) {
            const YResult result = finishHandOver();
            if (result < 0) {
                logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "fail write2 %d",
                           result);
                notifyFailure(result);
                return;
            }
        }
        bool first = true;
        while (!m_cancelled && (first || anyStreamHasBytes())) {
            first = false;
            YResult result = flushControlPackets();
            if (result < 0) {
                logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "fail write1 %d",
                           result);
                notifyFailure(result);
                return;
            }
            result = runPass();
            if (result < 0) {
                logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "fail write2 %d",
                           result);
                notifyFailure(result);
                return;
            }
        }
        if (m_cancelled || m_wake->woken())
            continue;
        m_lastPassEnd = std::chrono::steady_clock::now();
        m_wake->sleep();
    }
}

bool VKPMultichannelWriter::directPassMayRun(uint64_t adding) {
    // The thread is asleep with nothing of its own to finish, and no other producer's pass runs.
    if (!m_coalesce || m_cancelled || m_directActive || m_hasHandOver || !m_wake->sleeping())
        return false;
    // Writes that follow each other closely are a stream: the thread sends it while the producer
    // goes on producing. Only a write after a pause (an answer to a request, a lone message) is
    // worth sending on its own thread, to save the thread's wake-up.
    return pausedSinceLastPass() && bufferedBytesLocked() + adding <= kDirectPassMaxBytes;
}

bool VKPMultichannelWriter::runDirectPassInPlace(VKPMultichannelDest* stream,
                                                 const YWritePiece* pieces,
                                                 uint64_t count,
                                                 uint64_t length,
                                                 bool* needThread) {
    // Only the pass the stream's bytes would have alone: nothing else held, nothing of the
    // thread's queued.
    if (!m_controlQueue.empty() || !directPassMayRun(length) || anyStreamHasBytes() || !stream->lend(pieces, count, length))
        return false;
    *needThread = runDirectPass();
    stream->endLending();
    if (m_hasHandOver && m_handOver.stream.get() == stream) {
        // The rest of the packet lay in the producer's pieces; the stream now holds that packet's
        // payload from its first byte on. Header bytes are in m_handOver.header already.
        YWritePiece rest[3];
        uint64_t restCount = 0;
        uint64_t payloadLeft = 0;
        for (uint64_t i = 0; i < m_handOver.restCount; ++i) {
            const YWritePiece& piece = m_handOver.rest[i];
            const auto* bytes = static_cast<const uint8_t*>(piece.bytes);
            if (bytes >= m_handOver.header && bytes < m_handOver.header + sizeof m_handOver.header)
                rest[restCount++] = piece;
            else
                payloadLeft += piece.length;
        }
        restCount += stream->heldPieces(m_handOver.length - payloadLeft, payloadLeft, rest + restCount, 3 - restCount);
        std::copy(rest, rest + restCount, m_handOver.rest);
        m_handOver.restCount = restCount;
    }
    return true;
}

bool VKPMultichannelWriter::runDirectPass() {
    if (!directPassMayRun(0))
        return true;
    m_directActive = true;
    m_wake->clearWoken();
    const int64_t writtenBefore = m_totalWritten;
    // The thread's loop, each write offered without waiting.
    bool needThread = false;
    bool first = true;
    while (!needThread && !m_cancelled && (first || anyStreamHasBytes())) {
        first = false;
        needThread = flushControlPackets() < 0 || runPass() < 0;
    }
    m_directActive = false;
    m_lastPassEnd = std::chrono::steady_clock::now();
    if (m_totalWritten != writtenBefore || m_hasHandOver)
        ++m_directPasses;
    return needThread || m_cancelled;
}

bool VKPMultichannelWake::directPassNeedsThread() {
    return m_writer->runDirectPass();
}

bool VKPMultichannelWake::directPassInPlace(VKPMultichannelDest* stream,
                                            const YWritePiece* pieces,
                                            uint64_t count,
                                            uint64_t length,
                                            bool* needThread) {
    return m_writer->runDirectPassInPlace(stream, pieces, count, length, needThread);
}

YResult VKPMultichannelWriter::finishHandOver() {
    Y_ASSERT(m_hasHandOver);
    YSmartPtr<VKPMultichannelDest> stream = std::move(m_handOver.stream);
    const uint64_t length = m_handOver.length;
    YWritePiece rest[3];
    const uint64_t restCount = m_handOver.restCount;
    std::copy(m_handOver.rest, m_handOver.rest + restCount, rest);
    // The header's bytes stay in m_handOver while the write runs: nothing else touches it until
    // m_hasHandOver is cleared, and no direct pass starts while the thread is awake.
    const YResult result = writeGatherUnlocked(rest, restCount);
    m_hasHandOver = false;
    stream->consumeData(length);
    if (result < 0)
        return result;
    countPacket(stream.get(), length);
    return flushControlPackets();
}

void VKPMultichannelWriter::countPacket(VKPMultichannelDest* stream, uint64_t length) {
    m_totalWritten += static_cast<int64_t>(length);
    if (m_historyEnabled) {
        m_history.push_back({m_totalWritten, static_cast<int32_t>(stream->channel()), m_clock()});
        if (m_history.size() > kMaxHistoryEntries)
            m_history.pop_front();
    }
}

void VKPMultichannelWriter::notifyFailure(YResult code) {
    if (m_cancelled)
        return;
    m_failureDelegates.performAll(YResultValue(code));
}

bool VKPMultichannelWriter::anyStreamHasBytes() {
    for (const YSmartPtr<VKPMultichannelDest>& stream : m_streams) {
        if (stream->bufferedBytes() > 0)
            return true;
    }
    return false;
}

YResult VKPMultichannelWriter::writeUnlocked(const uint8_t* bytes, uint64_t length) {
    const YWritePiece piece{bytes, length};
    return writeGatherUnlocked(&piece, 1);
}

YResult VKPMultichannelWriter::writeGatherUnlocked(const YWritePiece* pieces,
                                                   uint64_t count) Y_NO_THREAD_SAFETY_ANALYSIS {
    YSmartPtr<YOutputStream> output = m_output;
    m_lock->unlock();
    const YResult result = output->writeGather(pieces, count);
    m_lock->lock();
    if (m_cancelled)
        return kYResultCancelled;
    return result;
}

YResult VKPMultichannelWriter::runPass() {
    // Raw bytes first, unframed, stream by stream. The list only grows, and only under the mutex,
    // so indexes stay valid across the unlocked writes.
    for (size_t i = 0; i < m_streams.size(); ++i) {
        YSmartPtr<VKPMultichannelDest> stream = m_streams[i];
        while (stream->rawLength() > 0) {
            if (m_directActive)
                return kHandToThread;
            m_rawChunk.resize(kMaxDataPayload);
            const uint64_t count = stream->readRaw(m_rawChunk.data(), kMaxDataPayload);
            logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "writing pre raw");
            const YResult result = writeUnlocked(m_rawChunk.data(), count);
            if (result < 0)
                return result;
        }
    }
    for (;;) {
        bool sentHigh = false;
        for (size_t i = 0; i < m_streams.size(); ++i) {
            YSmartPtr<VKPMultichannelDest> stream = m_streams[i];
            if (stream->priority() <= MStreamPriority::kHighPriorityAbove)
                continue;
            bool sent = false;
            const YResult result = sendDataPackets(stream, 1, &sent);
            if (result < 0)
                return result;
            sentHigh = sentHigh || sent;
        }
        if (sentHigh)
            continue;
        // No high-priority stream had data and the control queue was just flushed: packets that
        // follow one another anyway may go out together.
        const uint64_t batch = m_coalesce && m_controlQueue.empty() ? kMaxCoalescedPackets : 1;
        bool sent = false;
        for (size_t i = 0; i < m_streams.size() && !sent; ++i) {
            YSmartPtr<VKPMultichannelDest> stream = m_streams[i];
            const YResult result = sendDataPackets(stream, batch, &sent);
            if (result < 0)
                return result;
        }
        if (!sent)
            return kYResultOK;
    }
}

YResult VKPMultichannelWriter::sendDataPackets(VKPMultichannelDest* stream, uint64_t maxPackets, bool* sent) {
    // The payload goes out from the channel's blocks in place, each packet's header in front of its
    // part of the payload, all in the same write.
    // A shared write also takes the rest of the queue when that is only a short tail beyond its
    // packets (the end of a message a little longer than they are): the tail would otherwise
    // follow in a write and a segment of its own, and a peer that answers the message waits for it.
    constexpr uint64_t kMaxBatchPackets = kMaxCoalescedPackets + 1;
    constexpr uint64_t kMaxPayloadPieces =
        VKPMultichannelDest::maxPeekPieces(kMaxCoalescedPackets * kMaxDataPayload + kMaxTailPayload + 1);
    YWritePiece payload[kMaxPayloadPieces];
    uint64_t payloadPieces = 0;
    const uint64_t whole = maxPackets * kMaxDataPayload;
    const uint64_t tail = maxPackets > 1 ? kMaxTailPayload : 0;
    uint64_t count =
        stream->peekData(whole + (tail ? tail + 1 : 0), payload, kMaxPayloadPieces, &payloadPieces);
    if (count > whole + tail)
        count = whole;  // more than a tail follows: it goes with the next packets
    *sent = count > 0;
    if (count == 0)
        return kYResultOK;
    uint8_t headers[kMaxBatchPackets][kVKPMaxPacketHeaderLength];
    // Every packet's header, and the payload pieces, each cut at most once more where a packet
    // ends inside it.
    YWritePiece pieces[kMaxBatchPackets + kMaxPayloadPieces + kMaxBatchPackets];
    uint64_t lengths[kMaxBatchPackets];
    uint64_t packetEnds[kMaxBatchPackets];  // the piece after each packet's last
    uint64_t pieceCount = 0;
    uint64_t packets = 0;
    uint64_t source = 0;  // payload piece
    uint64_t offset = 0;  // into payload[source]
    for (uint64_t left = count; left > 0; ++packets) {
        const uint64_t length = left < kMaxDataPayload ? left : kMaxDataPayload;
        uint8_t* header = headers[packets];
        pieces[pieceCount++] = {header, vkpPutPacketHeader(header, 0, stream->channel(), length)};
        for (uint64_t rest = length; rest > 0;) {
            const uint64_t available = payload[source].length - offset;
            const uint64_t take = rest < available ? rest : available;
            pieces[pieceCount++] = {static_cast<const uint8_t*>(payload[source].bytes) + offset, take};
            offset += take;
            rest -= take;
            if (offset == payload[source].length) {
                ++source;
                offset = 0;
            }
        }
        lengths[packets] = length;
        packetEnds[packets] = pieceCount;
        left -= length;
    }
    uint64_t written = packets;
    YResult result = kYResultOK;
    if (m_directActive)
        result = writePacketsDirect(stream, pieces, packetEnds, lengths, packets, &written);
    else if (packets > 1)
        result = writePacketsUnlocked(pieces, packetEnds, packets, &written);
    else
        result = writeGatherUnlocked(pieces, pieceCount);
    uint64_t payloadWritten = 0;
    for (uint64_t i = 0; i < written; ++i)
        payloadWritten += lengths[i];
    // After a failure the thread ends: what was taken for the write goes with it. A direct pass
    // that stops leaves what did not go (a handed-over packet stays until the thread wrote it).
    stream->consumeData(result < 0 && result != kHandToThread ? count : payloadWritten);
    if (result < 0 && result != kHandToThread)
        return result;
    for (uint64_t i = 0; i < written; ++i)
        countPacket(stream, lengths[i]);
    if (result < 0)
        return result;
    return flushControlPackets();
}

YResult VKPMultichannelWriter::writePacketsUnlocked(const YWritePiece* pieces,
                                                    const uint64_t* packetEnds,
                                                    uint64_t packets,
                                                    uint64_t* written) Y_NO_THREAD_SAFETY_ANALYSIS {
    *written = packets;
    const uint64_t count = packetEnds[packets - 1];
    YSmartPtr<YOutputStream> output = m_output;
    m_lock->unlock();
    uint64_t accepted = 0;
    YResult result = output->writeWithoutWaiting(pieces, count, &accepted);
    if (result == kYResultNotImplemented) {
        result = output->writeGather(pieces, count);
    } else if (result == kYResultOK || result == kYResultWouldBlockWrite) {
        if (result == kYResultWouldBlockWrite)
            accepted = 0;
        result = kYResultOK;
        // Where the socket took only part, the rest stays queued once the packet it stopped in has
        // gone out whole: while the socket drains, a high-priority write or a control packet may
        // have come, and the pass chooses again. Stopped between packets, nothing more is written
        // here, unless not even the first packet went (then it goes, waiting for room as usual).
        uint64_t piece = 0;
        while (piece < count && accepted >= pieces[piece].length) {
            accepted -= pieces[piece].length;
            ++piece;
        }
        if (piece < count) {
            uint64_t packet = 0;
            while (packetEnds[packet] <= piece)
                ++packet;
            const uint64_t first = packet == 0 ? 0 : packetEnds[packet - 1];
            *written = packet;
            if (packet == 0 || piece != first || accepted != 0) {
                // A header and a payload in at most two blocks.
                YWritePiece rest[3];
                uint64_t restCount = 0;
                Y_ASSERT(packetEnds[packet] - piece <= 3);
                for (uint64_t i = piece; i < packetEnds[packet]; ++i)
                    rest[restCount++] = pieces[i];
                rest[0].bytes = static_cast<const uint8_t*>(rest[0].bytes) + accepted;
                rest[0].length -= accepted;
                result = output->writeGather(rest, restCount);
                *written = packet + 1;
            }
        }
    }
    m_lock->lock();
    if (m_cancelled)
        return kYResultCancelled;
    return result;
}

YResult VKPMultichannelWriter::writePacketsDirect(VKPMultichannelDest* stream,
                                                  const YWritePiece* pieces,
                                                  const uint64_t* packetEnds,
                                                  const uint64_t* lengths,
                                                  uint64_t packets,
                                                  uint64_t* written) Y_NO_THREAD_SAFETY_ANALYSIS {
    *written = 0;
    const uint64_t count = packetEnds[packets - 1];
    YSmartPtr<YOutputStream> output = m_output;
    m_lock->unlock();
    uint64_t accepted = 0;
    const YResult result = output->writeWithoutWaiting(pieces, count, &accepted);
    m_lock->lock();
    if (m_cancelled)
        return kYResultCancelled;
    // Would wait, cannot tell, or failed: nothing went, and the thread writes it all as it would.
    if (result != kYResultOK)
        return kHandToThread;
    uint64_t piece = 0;
    while (piece < count && accepted >= pieces[piece].length) {
        accepted -= pieces[piece].length;
        ++piece;
    }
    if (piece == count) {
        *written = packets;
        return kYResultOK;
    }
    uint64_t packet = 0;
    while (packetEnds[packet] <= piece)
        ++packet;
    *written = packet;
    const uint64_t first = packet == 0 ? 0 : packetEnds[packet - 1];
    if (piece == first && accepted == 0)
        return kHandToThread;  // stopped between packets: the rest stays queued
    // Stopped inside the packet: the thread sends its rest before anything else.
    Y_ASSERT(packetEnds[packet] - piece <= 3);
    m_handOver.stream = stream;
    m_handOver.length = lengths[packet];
    m_handOver.restCount = 0;
    for (uint64_t i = piece; i < packetEnds[packet]; ++i)
        m_handOver.rest[m_handOver.restCount++] = pieces[i];
    m_handOver.rest[0].bytes = static_cast<const uint8_t*>(m_handOver.rest[0].bytes) + accepted;
    m_handOver.rest[0].length -= accepted;
    if (piece == first) {
        // Inside the header, which lies on the caller's stack: its rest is kept here.
        Y_ASSERT(m_handOver.rest[0].length <= kMaxPacketHeaderBytes);
        std::memcpy(m_handOver.header, m_handOver.rest[0].bytes, m_handOver.rest[0].length);
        m_handOver.rest[0].bytes = m_handOver.header;
    }
    m_hasHandOver = true;
    return kHandToThread;
}

YResult VKPMultichannelWriter::flushControlPackets() {
    if (m_directActive && !m_controlQueue.empty())
        return kHandToThread;
    std::vector<uint8_t> run;
    while (!m_cancelled && !m_controlQueue.empty()) {
        run.clear();
        while (!m_controlQueue.empty() && run.size() + m_controlQueue.front().size() <= kMaxControlWrite) {
            const std::vector<uint8_t>& packet = m_controlQueue.front();
            run.insert(run.end(), packet.begin(), packet.end());
            m_controlQueue.pop_front();
        }
        if (run.empty())
            break;
        const YResult result = writeUnlocked(run.data(), run.size());
        if (result < 0) {
            logMessage(kVKPMultichannelWriterTag, this, kVKPMultichannelWriterLogDebug, "write fail %d",
                       result);
            return result;
        }
    }
    return kYResultOK;
}
