#include "net/YSocketDispatcherVirtual.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YCondition.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDestStreamingBuffer.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YOutputStream.h"
#include "foundation/YThread.h"
#include "net/YNetPrivate.h"
#include "net/YSocketHandleVirtual.h"
#include "net/YSocketVirtual.h"

namespace {

constexpr const char* kSocketDispatcherVirtualTag = "YSocketDispatcherVirtual";

uint16_t readLE16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void writeLE16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// A buffer of `length` bytes that are written before they are read: not cleared first.
YSmartPtr<YMutableData> scratchData(uint64_t length) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    data->appendBytes(nullptr, length);
    return data;
}

// Grows `data` to at least `length` bytes, by powers of two; what it holds stays.
void growScratchData(YMutableData* data, uint64_t length) {
    if (data->length() < length)
        data->setLength(std::bit_ceil(length));
}

// Types whose payload is read and handed to dispatchFrame; other types are skipped whole.
bool isKnownType(uint8_t type) {
    return type <= kYVirtualFrameError;
}

}  // namespace

YSmartPtr<YSocketDispatcherVirtual> YSocketDispatcherVirtual::dispatcherWithStreams(YInputStream* input,
                                                                                    YOutputStream* output) {
    return create(input, output, false);
}

YSmartPtr<YSocketDispatcherVirtual> YSocketDispatcherVirtual::dispatcherWithStreamsWritingInline(
    YInputStream* input,
    YOutputStream* output) {
    return create(input, output, true);
}

YSmartPtr<YSocketDispatcherVirtual> YSocketDispatcherVirtual::create(YInputStream* input,
                                                                     YOutputStream* output,
                                                                     bool inlineOutput) {
    if (!input || !output)
        return nullptr;
    YSmartPtr<YSocketDispatcherVirtual> dispatcher(new YSocketDispatcherVirtual(input, output, inlineOutput));
    if (!dispatcher->m_output)
        return nullptr;
    return dispatcher;
}

YSocketDispatcherVirtual::YSocketDispatcherVirtual(YInputStream* input, YOutputStream* output, bool inlineOutput)
    : m_input(input),
      m_output(inlineOutput ? YDestStreamingBuffer::inlineBufferWithDestination(output, kOutputBufferSize)
                            : YDestStreamingBuffer::bufferWithDestination(output, kOutputBufferSize)),
      m_handles(YMutableArray::array()),
      m_receiveBuffer(scratchData(kReceiveBufferInitialSize)) {
    if (m_output)
        m_output->addErrorDelegate(ySelector(this, &YSocketDispatcherVirtual::outputFailed));
}

YSocketDispatcherVirtual::~YSocketDispatcherVirtual() {
    cancel();
    yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "dtor");
    if (m_output)
        m_output->removeErrorDelegatesWithTarget(this);
    m_output = nullptr;
    m_input = nullptr;
    m_readerThread = nullptr;
    m_handles = nullptr;
}

void YSocketDispatcherVirtual::start() {
    YLocker hold(&m_lock);
    if (m_started || m_cancelled)
        return;
    m_started = true;
    m_readerThread = YThread::threadWithSelector(ySelector(this, &YSocketDispatcherVirtual::readerBody),
                                                 "YSocketDispatcherVirtualReader", true);
    if (m_readerThread)
        m_readerThread->start();
}

YSmartPtr<YSocketVirtual> YSocketDispatcherVirtual::openSocket(uint16_t channel) {
    YLocker hold(&m_lock);
    if (m_cancelled)
        return nullptr;
    YSmartPtr<YSocketHandleVirtual> handle = YSocketHandleVirtual::handleWithChannel(channel, 0, 0);
    return addSocketForHandle(handle);
}

YSmartPtr<YSocketVirtual> YSocketDispatcherVirtual::openUnboundSocket() {
    return openSocket(0);
}

YSmartPtr<YSocketVirtual> YSocketDispatcherVirtual::addSocketForHandle(YSocketHandleVirtual* handle) {
    {
        YLocker table(&m_tableLock);
        m_handles->addObject(handle);
    }
    return YSocketVirtual::socketWithHandle(this, handle);
}

void YSocketDispatcherVirtual::removeHandle(YSocketHandleVirtual* handle) {
    YLocker table(&m_tableLock);
    uint64_t index = m_handles->indexOfObject(handle);
    if (index < m_handles->count())
        m_handles->removeObjectAtIndex(index);
}

void YSocketDispatcherVirtual::cancel() {
    YSmartPtr<YInputStream> input;
    YSmartPtr<YDestStreamingBuffer> output;
    YSmartPtr<YThread> reader;
    {
        YLocker hold(&m_lock);
        if (m_cancelled)
            return;
        yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "cancelling");
        m_cancelled = true;
        input = m_input;
        output = m_output;
        reader = m_readerThread;
    }
    if (input)
        input->cancel();
    if (output)
        output->cancel();
    if (reader)
        reader->cancel();
    failAll(kYResultCancelled);
    if (reader) {
        YSmartPtr<YThread> current = YThread::currentThread();
        if (current.get() != reader.get())
            reader->join();
    }
}

bool YSocketDispatcherVirtual::isCancelled() {
    YLocker hold(&m_lock);
    return m_cancelled;
}

YResult YSocketDispatcherVirtual::readerResult() {
    YLocker hold(&m_lock);
    return m_readerResult;
}

void YSocketDispatcherVirtual::readerBody() {
    (void)readerLoop();
}

YResult YSocketDispatcherVirtual::waitForInput(double* start) {
    YSmartPtr<YInputStream> input = m_input;
    const double limit = input->timeout();
    if (*start < 0.0)
        *start = referenceTimeNow();
    // What came of a frame so far is the application's to read while the rest is awaited.
    if (m_deliveringTo)
        m_deliveringTo->announceData();
    m_lock.unlock();
    const YResult ready = input->waitForData(limit);
    m_lock.lock();
    if (input->isCancelled())
        return kYResultCancelled;
    if (ready == kYResultWouldBlockRead)
        return referenceTimeNow() - *start > limit ? kYResultTimeout : kYResultOK;
    return ready < 0 ? ready : kYResultOK;
}

void YSocketDispatcherVirtual::growReceiveBuffer(uint64_t needed) {
    uint64_t wanted = m_receiveBuffer->length();
    if (m_receiveFilled && wanted < kReceiveBufferSize)
        wanted *= 2;
    m_receiveFilled = false;
    growScratchData(m_receiveBuffer.get(), std::max(wanted, needed));
}

YResult YSocketDispatcherVirtual::fillReceiveBuffer(uint64_t needed, uint64_t upTo) {
    if (m_receiveEnd - m_receiveStart >= needed)
        return kYResultOK;
    // What is left is shorter than what is needed (a piece of a header at most): moved to the
    // front, the next read gets the rest of the buffer.
    if (m_receiveStart > 0) {
        uint8_t* bytes = m_receiveBuffer->mutableBytes();
        const uint64_t held = m_receiveEnd - m_receiveStart;
        memmove(bytes, bytes + m_receiveStart, held);
        m_receiveStart = 0;
        m_receiveEnd = held;
    }
    growReceiveBuffer(needed);
    uint8_t* bytes = m_receiveBuffer->mutableBytes();
    const uint64_t capacity = m_receiveBuffer->length();
    YSmartPtr<YInputStream> input = m_input;
    double start = -1.0;
    while (m_receiveEnd < needed) {
        // While large frames come, a read ends a few bytes after the next header, so that a large
        // payload after it can go straight into its channel's ring (see handleData), while a
        // small frame after it (the tail of a write that a full frame did not take) comes with
        // the same read.
        uint64_t want = capacity - m_receiveEnd;
        const uint64_t limit = upTo + kExactReadAhead;
        if (m_exactReads && limit > m_receiveEnd && limit - m_receiveEnd < want)
            want = limit - m_receiveEnd;
        uint64_t count = 0;
        m_lock.unlock();
        YResult result = input->read(bytes + m_receiveEnd, want, &count);
        m_lock.lock();
        if (result == kYResultOK || result == kYResultEndOfStream) {
            // The last bytes may come with the end.
            m_receiveEnd += count < want ? count : want;
            if (m_receiveEnd == capacity)
                m_receiveFilled = true;
            if (result == kYResultOK)
                continue;
            return m_receiveEnd >= needed ? kYResultOK : kYResultEndOfStream;
        }
        if (result != kYResultWouldBlockRead)
            return result;
        result = waitForInput(&start);
        if (result < 0)
            return result;
    }
    return kYResultOK;
}

YResult YSocketDispatcherVirtual::skipPayload(uint64_t length) {
    while (length > 0) {
        if (m_receiveStart == m_receiveEnd) {
            YResult result = fillReceiveBuffer(1, length + kHeaderLength);
            if (result < 0)
                return result;
        }
        const uint64_t held = m_receiveEnd - m_receiveStart;
        const uint64_t piece = held < length ? held : length;
        m_receiveStart += piece;
        length -= piece;
    }
    return kYResultOK;
}

YResult YSocketDispatcherVirtual::readerLoop() {
    YLocker hold(&m_lock);
    YResult result = kYResultOK;
    for (;;) {
        if (m_cancelled || YThread::isCurrentThreadCancelled()) {
            yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "thread terminated");
            result = kYResultOK;
            break;
        }
        result = fillReceiveBuffer(kHeaderLength, kHeaderLength);
        if (m_cancelled) {
            result = kYResultOK;
            break;
        }
        if (result == kYResultTimeout) {
            // What came of the header so far stays in the buffer.
            yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "input timeout");
            continue;
        }
        if (result < 0)
            break;
        const uint8_t* header = m_receiveBuffer->mutableBytes() + m_receiveStart;
        const uint8_t type = header[0];
        const uint16_t id = readLE16(header + 1);
        const uint16_t length = readLE16(header + 3);
        m_receiveStart += kHeaderLength;
        if (!isKnownType(type)) {
            // A later peer's frame this side does not speak: its payload is passed over, so that
            // the next header is read where it starts.
            yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "unknown packet type %d, ignoring", type);
            result = skipPayload(length);
            if (result < 0) {
                if (m_cancelled)
                    result = kYResultOK;
                break;
            }
            continue;
        }
        // Reads end at frame boundaries while large data frames keep coming; a run of other
        // frames goes back to reading as much as the buffer takes.
        if (type == kYVirtualFrameData && length >= kDirectReadMinimum) {
            m_exactReads = true;
            m_framesSinceLarge = 0;
        } else if (m_exactReads && ++m_framesSinceLarge >= kExactReadsFrames) {
            m_exactReads = false;
        }
        if (type == kYVirtualFrameData) {
            // Delivered as it arrives, straight from the receive buffer.
            result = handleData(id, length);
        } else {
            if (length > 0)
                result = fillReceiveBuffer(length, length + kHeaderLength);
            if (result >= 0) {
                const uint8_t* payload = m_receiveBuffer->mutableBytes() + m_receiveStart;
                m_receiveStart += length;
                result = dispatchFrame(type, id, payload, length);
            }
        }
        if (result < 0) {
            // A read that failed because of the cancel is no failure of the peer's.
            if (m_cancelled)
                result = kYResultOK;
            break;
        }
    }
    m_readerResult = result;
    if (result < 0) {
        yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "failing %d", result);
        failAll(result);
        yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "thread terminated");
    }
    return result;
}

YResult YSocketDispatcherVirtual::dispatchFrame(uint8_t type,
                                                uint16_t id,
                                                const uint8_t* payload,
                                                uint16_t length) {
    switch (type) {
        case kYVirtualFrameConnectionRequest:
            return handleConnRequest(id, payload, length);
        case kYVirtualFrameConnectionAccepted:
            return handleConnAccept(id);
        case kYVirtualFrameConnectionRejected:
            return handleConnReject(id);
        case kYVirtualFrameDisconnect:
            return handleDisconnect(id);
        case kYVirtualFrameError:
            yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "error message from the other side, failing");
            return kYResultFail;
        default:
            // Unknown types are skipped by the reader; data frames are streamed by handleData.
            Y_ASSERT(false);
            return kYResultFail;
    }
}

YSmartPtr<YSocketHandleVirtual> YSocketDispatcherVirtual::findHandle(uint16_t id, int32_t state) {
    YLocker table(&m_tableLock);
    for (uint64_t i = 0; i < m_handles->count(); ++i) {
        YSocketHandleVirtual* handle =
            static_cast<YSocketHandleVirtual*>(m_handles->objectAtIndexNoRetain(i));
        if (handle->connectionId() == id && (state < 0 || handle->state() == state))
            return handle;
    }
    return nullptr;
}

YResult YSocketDispatcherVirtual::handleConnRequest(uint16_t id, const uint8_t* payload, uint16_t length) {
    if (length < kRequestPayloadLength)
        return kYResultFail;
    const uint16_t target = readLE16(payload);
    // An id that names an open connection of this side would make the two connections' frames
    // indistinguishable: such a request is refused.
    bool idInUse = findHandle(id, kYVirtualHandleConnected) || findHandle(id, kYVirtualHandleConnecting);
    YSmartPtr<YMutableArray> listeners = YMutableArray::array();
    {
        YLocker table(&m_tableLock);
        for (uint64_t i = 0; i < m_handles->count(); ++i) {
            YSocketHandleVirtual* handle =
                static_cast<YSocketHandleVirtual*>(m_handles->objectAtIndexNoRetain(i));
            if (handle->state() == kYVirtualHandleListening && handle->channel() == target)
                listeners->addObject(handle);
        }
    }
    if (listeners->count() == 0 || idInUse) {
        yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "conn reject %d", id);
        return sendFrame(kYVirtualFrameConnectionRejected, id, nullptr, 0);
    }
    // Only the target channel is kept of the payload: bytes beyond it carry nothing this side
    // reads, and a queue of long requests would hold them all.
    uint8_t header[kHeaderLength] = {kYVirtualFrameConnectionRequest};
    writeLE16(header + 1, id);
    writeLE16(header + 3, kRequestPayloadLength);
    YSmartPtr<YData> request = YData::dataWithBytes(payload, kRequestPayloadLength);
    for (uint64_t i = 0; i < listeners->count(); ++i) {
        YSocketHandleVirtual* handle =
            static_cast<YSocketHandleVirtual*>(listeners->objectAtIndexNoRetain(i));
        if (handle->queueRequest(header, request) == kYResultOK)
            return kYResultOK;
    }
    // Every listener of the channel is at its backlog: this request alone is refused.
    yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "conn backlog full, reject %d", id);
    return sendFrame(kYVirtualFrameConnectionRejected, id, nullptr, 0);
}

YResult YSocketDispatcherVirtual::handleConnAccept(uint16_t id) {
    if (YSmartPtr<YSocketHandleVirtual> handle = findHandle(id, kYVirtualHandleConnecting))
        return handle->setState(kYVirtualHandleConnected);
    bool closedHere;
    {
        YLocker table(&m_tableLock);
        closedHere = isClosedId(id);
    }
    if (closedHere) {
        // Accepted after the local end went away: end the peer's side of it.
        return sendFrame(kYVirtualFrameDisconnect, id, nullptr, 0);
    }
    return sendFrame(kYVirtualFrameError, id, nullptr, 0);
}

YResult YSocketDispatcherVirtual::handleConnReject(uint16_t id) {
    if (YSmartPtr<YSocketHandleVirtual> handle = findHandle(id, kYVirtualHandleConnecting)) {
        handle->fail(kYResultConnectionRefused);
        return kYResultOK;
    }
    {
        YLocker table(&m_tableLock);
        if (isClosedId(id)) {
            forgetClosedId(id);
            return kYResultOK;
        }
    }
    yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "error handleConnReject!!!");
    return sendFrame(kYVirtualFrameError, id, nullptr, 0);
}

YResult YSocketDispatcherVirtual::handleData(uint16_t id, uint16_t length) {
    YSmartPtr<YSocketHandleVirtual> handle = findHandle(id, kYVirtualHandleConnected);
    if (!handle) {
        // The whole frame is read before it is answered, as for every other frame.
        YResult skipped = skipPayload(length);
        if (skipped < 0)
            return skipped;
        bool known;
        {
            YLocker table(&m_tableLock);
            known = isClosedId(id);
        }
        // A channel of this id that was closed here or has failed: its late data is dropped.
        if (known || findHandle(id, -1)) {
            yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "data for closed id %d dropped", id);
            return kYResultOK;
        }
        yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "bad target, sending error");
        return sendFrame(kYVirtualFrameError, id, nullptr, 0);
    }
    // The application hears of the frame once it is in (or, while it comes, whenever the reader
    // waits for more input, see waitForInput): one wake-up a frame, not one a piece.
    m_deliveringTo = handle.get();
    const YResult result = deliverData(handle.get(), id, length);
    m_deliveringTo = nullptr;
    handle->announceData();
    return result;
}

YResult YSocketDispatcherVirtual::deliverData(YSocketHandleVirtual* handle, uint16_t id, uint16_t length) {
    // Each piece that has arrived goes on at once, so that the application can read while the
    // rest of the frame is still on the way. Once the receive buffer holds nothing more, a large
    // rest is read from the input straight into the channel's ring, without a copy through the
    // buffer. A delivery that fails (the channel was closed, cancelled or failed meanwhile) drops
    // the rest of the frame for that channel alone.
    uint64_t remaining = length;
    bool delivering = true;
    double start = -1.0;
    while (remaining > 0) {
        if (m_receiveStart == m_receiveEnd && delivering && remaining >= kDirectReadMinimum) {
            uint64_t count = 0;
            YResult input = kYResultOK;
            YSmartPtr<YInputStream> stream = m_input;
            m_lock.unlock();
            YResult delivered = handle->appendFromStream(stream, remaining, &count, &input);
            m_lock.lock();
            if (delivered < 0) {
                yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "data for id %d dropped (%d)", id,
                        delivered);
                delivering = false;
                continue;
            }
            remaining -= count;
            if (input == kYResultOK)
                continue;
            if (input == kYResultEndOfStream)
                return remaining > 0 ? kYResultEndOfStream : kYResultOK;
            if (input != kYResultWouldBlockRead)
                return input;
            YResult waited = waitForInput(&start);
            if (waited < 0)
                return waited;
            continue;
        }
        if (m_receiveStart == m_receiveEnd) {
            YResult result = fillReceiveBuffer(1, remaining + kHeaderLength);
            if (result < 0)
                return result;
        }
        const uint64_t held = m_receiveEnd - m_receiveStart;
        const uint64_t piece = held < remaining ? held : remaining;
        if (delivering) {
            const uint8_t* bytes = m_receiveBuffer->mutableBytes() + m_receiveStart;
            m_lock.unlock();
            YResult delivered = handle->appendData(bytes, piece);
            m_lock.lock();
            if (delivered < 0) {
                yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "data for id %d dropped (%d)", id,
                        delivered);
                delivering = false;
            }
        }
        m_receiveStart += piece;
        remaining -= piece;
    }
    return kYResultOK;
}

YResult YSocketDispatcherVirtual::handleDisconnect(uint16_t id) {
    if (YSmartPtr<YSocketHandleVirtual> handle = findHandle(id, kYVirtualHandleConnected)) {
        yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "virtual socket client id %d disconnect", id);
        (void)handle->setState(kYVirtualHandleClosed);
        removeHandle(handle);
        return kYResultOK;
    }
    {
        YLocker table(&m_tableLock);
        forgetClosedId(id);
    }
    yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "ignored disconnect from %d", id);
    return kYResultOK;
}

YResult YSocketDispatcherVirtual::sendFrame(uint8_t type, uint16_t id, const void* payload, uint16_t length) {
    YLocker hold(&m_lock);
    if (m_cancelled)
        return kYResultEndOfStream;
    // Header and payload go into the output buffer as one write, gathered from where they are: its
    // writer thread then wakes once per frame, for the whole frame, and the payload is copied once,
    // from the caller's bytes straight into the buffer.
    uint8_t header[kHeaderLength];
    header[0] = type;
    writeLE16(header + 1, id);
    writeLE16(header + 3, length);
    const YWritePiece pieces[2] = {{header, kHeaderLength}, {payload, length}};
    return m_output->writeGather(pieces, length > 0 ? 2 : 1);
}

YResult YSocketDispatcherVirtual::bindHandle(YSocketHandleVirtual* handle, int32_t port) {
    YLocker hold(&m_lock);
    if (m_cancelled)
        return kYResultEndOfStream;
    if (port < 0 || port > UINT16_MAX)
        return kYResultInvalidArguments;
    {
        YLocker table(&m_tableLock);
        for (uint64_t i = 0; i < m_handles->count(); ++i) {
            YSocketHandleVirtual* other =
                static_cast<YSocketHandleVirtual*>(m_handles->objectAtIndexNoRetain(i));
            if (other->channel() == port)
                return kYResultAddressInUse;
        }
    }
    handle->setChannel(static_cast<uint16_t>(port));
    handle->setConnectionId(static_cast<uint16_t>(port));
    yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "bound handle %d", port);
    return kYResultOK;
}

YResult YSocketDispatcherVirtual::sendConnect(YSocketHandleVirtual* handle, uint16_t targetChannel) {
    YLocker hold(&m_lock);
    if (m_cancelled)
        return kYResultEndOfStream;
    // The next value of the counter that no open connection of this side uses (0 is never used).
    bool found = false;
    for (uint32_t attempt = 0; attempt < 65536 && !found; ++attempt) {
        ++m_connectionCounter;
        if (m_connectionCounter == 0)
            continue;
        found = !findHandle(m_connectionCounter, kYVirtualHandleConnected) &&
                !findHandle(m_connectionCounter, kYVirtualHandleConnecting);
    }
    if (!found)
        return kYResultAddressInUse;
    const uint16_t id = m_connectionCounter;
    handle->setChannel(id);
    handle->setConnectionId(id);
    {
        YLocker table(&m_tableLock);
        forgetClosedId(id);
    }
    yNetLog(kSocketDispatcherVirtualTag, kYNetLogDebug, "bound handle %d", id);
    uint8_t payload[2];
    writeLE16(payload, targetChannel);
    return sendFrame(kYVirtualFrameConnectionRequest, id, payload, sizeof(payload));
}

YResult YSocketDispatcherVirtual::sendData(YSocketHandleVirtual* handle,
                                           const void* bytes,
                                           uint64_t length,
                                           uint64_t* outCount) {
    YLocker hold(&m_lock);
    if (outCount)
        *outCount = 0;
    if (m_cancelled)
        return kYResultEndOfStream;
    switch (handle->state()) {
        case kYVirtualHandleConnected:
            break;
        case kYVirtualHandleFailed:
            return handle->failureCode();
        case kYVirtualHandleClosed:
            return kYResultEndOfStream;
        default:
            return kYResultFail;
    }
    if (length == 0)
        return kYResultEndOfStream;
    // Writers go through the dispatcher's mutex only, so the room cannot shrink before the write.
    const uint64_t free = m_output->freeSpace();
    if (free <= kWriteReserve) {
        // -101, or the buffer's error once it stopped.
        YResult room = m_output->waitForSpace(kWriteReserve + 1, 0.0);
        return room < 0 ? room : kYResultWouldBlockWrite;
    }
    uint64_t count = free - kWriteReserve;
    if (count > length)
        count = length;
    if (count > kMaxDataPayload)
        count = kMaxDataPayload;
    YResult result =
        sendFrame(kYVirtualFrameData, handle->connectionId(), bytes, static_cast<uint16_t>(count));
    if (result == kYResultOK && outCount)
        *outCount = count;
    return result;
}

YResult YSocketDispatcherVirtual::sendDisconnect(YSocketHandleVirtual* handle) {
    return sendFrame(kYVirtualFrameDisconnect, handle->connectionId(), nullptr, 0);
}

YResult YSocketDispatcherVirtual::accept(YSocketHandleVirtual* listening, YSmartPtr<YSocket>* outSocket) {
    YLocker hold(&m_lock);
    if (m_cancelled)
        return kYResultEndOfStream;
    if (listening->state() != kYVirtualHandleListening)
        return kYResultFail;
    uint8_t header[kHeaderLength];
    if (!listening->takeRequest(header, nullptr))
        return kYResultFail;
    const uint16_t id = readLE16(header + 1);
    YSmartPtr<YSocketHandleVirtual> handle =
        YSocketHandleVirtual::handleWithChannel(listening->channel(), id, id);
    (void)handle->setState(kYVirtualHandleConnected);
    {
        YLocker table(&m_tableLock);
        forgetClosedId(id);
    }
    YSmartPtr<YSocketVirtual> socket = addSocketForHandle(handle);
    YResult result = sendFrame(kYVirtualFrameConnectionAccepted, id, nullptr, 0);
    if (result < 0)
        return result;
    if (outSocket)
        *outSocket = socket;
    return kYResultOK;
}

struct YSocketDispatcherVirtual::SpaceTurn {
    YSmartPtr<YCondition> woken = YSmartPtr<YCondition>(new YCondition());
    bool given = false;
};

YResult YSocketDispatcherVirtual::waitForSpace(double timeoutSeconds) {
    YSmartPtr<YDestStreamingBuffer> output;
    {
        YLocker hold(&m_lock);
        if (m_cancelled)
            return kYResultEndOfStream;
        output = m_output;
    }
    // Room now, the buffer's error, or no wait asked for: no turn to take.
    const YResult now = output->waitForSpace(kWriteRoom, 0.0);
    if (now != kYResultWouldBlockWrite || timeoutSeconds <= 0.0)
        return now;
    const double deadline = referenceTimeNow() + timeoutSeconds;
    if (!takeSpaceTurn(deadline))
        return output->waitForSpace(kWriteRoom, 0.0);
    const double left = deadline - referenceTimeNow();
    const YResult result = output->waitForSpace(kWriteRoom, left > 0.0 ? left : 0.0);
    // Whatever the answer, the next writer in line looks for itself: room left over, or the same
    // failure at once.
    passSpaceTurn();
    return result;
}

bool YSocketDispatcherVirtual::takeSpaceTurn(double deadline) {
    YLocker hold(&m_spaceLock);
    if (!m_spaceTurnTaken) {
        m_spaceTurnTaken = true;
        return true;
    }
    SpaceTurn turn;
    m_spaceQueue.push_back(&turn);
    while (!turn.given) {
        const double left = deadline - referenceTimeNow();
        if (left <= 0.0)
            break;
        (void)turn.woken->waitWithTimeout(&m_spaceLock, left);
    }
    if (turn.given)
        return true;
    m_spaceQueue.erase(std::find(m_spaceQueue.begin(), m_spaceQueue.end(), &turn));
    return false;
}

void YSocketDispatcherVirtual::passSpaceTurn() {
    YLocker hold(&m_spaceLock);
    if (m_spaceQueue.empty()) {
        m_spaceTurnTaken = false;
        return;
    }
    SpaceTurn* next = m_spaceQueue.front();
    m_spaceQueue.pop_front();
    next->given = true;
    next->woken->broadcast();
}

void YSocketDispatcherVirtual::closeHandle(YSocketHandleVirtual* handle) {
    YLocker hold(&m_lock);
    const YVirtualHandleState state = handle->state();
    if (state == kYVirtualHandleConnected || state == kYVirtualHandleConnecting) {
        {
            YLocker table(&m_tableLock);
            markClosedId(handle->connectionId());
        }
        if (state == kYVirtualHandleConnected) {
            (void)handle->setState(kYVirtualHandleClosed);
            if (!m_cancelled)
                (void)sendDisconnect(handle);
        }
    }
    removeHandle(handle);
}

bool YSocketDispatcherVirtual::isClosedId(uint16_t id) const {
    return m_closedIds && m_closedIds->test(id);
}

void YSocketDispatcherVirtual::markClosedId(uint16_t id) {
    if (!m_closedIds)
        m_closedIds = std::make_unique<std::bitset<65536>>();
    m_closedIds->set(id);
}

void YSocketDispatcherVirtual::forgetClosedId(uint16_t id) {
    if (m_closedIds)
        m_closedIds->reset(id);
}

void YSocketDispatcherVirtual::failAll(YResult code) {
    YSmartPtr<YMutableArray> handles;
    {
        YLocker table(&m_tableLock);
        if (!m_handles)
            return;
        handles = YMutableArray::arrayWithArray(m_handles);
    }
    for (uint64_t i = 0; i < handles->count(); ++i)
        static_cast<YSocketHandleVirtual*>(handles->objectAtIndexNoRetain(i))->fail(code);
}

void YSocketDispatcherVirtual::outputFailed(YSmartPtr<YDestStreamingBuffer>, YResultValue code) {
    failAll(code.result());
}

void YSocketDispatcherVirtual::setConnectionCounter(uint16_t value) {
    YLocker hold(&m_lock);
    m_connectionCounter = value;
}
