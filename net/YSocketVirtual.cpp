/*
 * Adapts a dispatcher and one of its handles to blocking, polled and run-loop use of a socket.
 * Bind, connect, accept and outgoing data go through the dispatcher, while reads, connect progress
 * and cancellation are asked of the handle. A connect only sends the request; its end is then
 * found by waitWritable, by the loop in connectWithTimeout or by pollEvents. Waiting for room to
 * write is a separate matter, settled by the dispatcher in waitForSpace. The socket lock covers
 * the connect sequence, the byte counters and the cancel flag, and is not held in the waits here.
 */
#include "net/YSocketVirtual.h"

#include <chrono>
#include <vector>

#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YNetPrivate.h"
#include "net/YSocketDispatcherVirtual.h"
#include "net/YSocketHandleVirtual.h"

namespace {

constexpr const char* kSocketVirtualTag = "YSocketVirtual";
// Slice of the waits that have no limit, so that cancel is noticed.
constexpr double kUnlimitedSlice = 1.0;

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

YSmartPtr<YSocketVirtual> YSocketVirtual::socketWithHandle(YSocketDispatcherVirtual* dispatcher,
                                                           YSocketHandleVirtual* handle) {
    // The other methods use both parts without a null check, and the constructor is private, so
    // this is where their presence is ensured.
    if (!dispatcher || !handle)
        return nullptr;
    return YSmartPtr<YSocketVirtual>(new YSocketVirtual(dispatcher, handle));
}

YSocketVirtual::YSocketVirtual(YSocketDispatcherVirtual* dispatcher, YSocketHandleVirtual* handle)
    : m_dispatcher(dispatcher), m_handle(handle) {}

// A run loop holds a registered source, so no registration is left when the last reference goes.
YSocketVirtual::~YSocketVirtual() {
    yNetLog(kSocketVirtualTag, kYNetLogDebug, "dtor");
    // The close needs both references, so it must come before they are dropped.
    m_dispatcher->closeHandle(m_handle);
    m_handle = nullptr;
    m_dispatcher = nullptr;
}

YSmartPtr<YString> YSocketVirtual::description() {
    return YString::stringWithUTF8String("<YSocketVirtual>");
}

YResult YSocketVirtual::bind(YSocketEndpoint* endpoint) {
    if (!endpoint)
        return kYResultFail;
    return m_dispatcher->bindHandle(m_handle, endpoint->port());
}

YResult YSocketVirtual::connect(YSocketEndpoint* endpoint) {
    if (!endpoint)
        return kYResultFail;
    const int32_t port = endpoint->port();
    // The check precedes the narrowing to 16 bits: port 65537 would otherwise turn into channel 1.
    if (port < 0 || port > UINT16_MAX)
        return kYResultInvalidArguments;
    YLocker hold(socketLock());
    // A handle that refuses the connecting state ends the call here, before a peer channel is
    // stored or a request is sent.
    if (m_handle->setState(kYVirtualHandleConnecting) != kYResultOK) {
        yNetLog(kSocketVirtualTag, kYNetLogDebug, "connect failed");
        return kYResultFail;
    }
    // Stored before the request goes out, so that the handle already names its peer when an answer
    // arrives.
    m_handle->setPeerChannel(static_cast<uint16_t>(port));
    YResult sent = m_dispatcher->sendConnect(m_handle, static_cast<uint16_t>(port));
    if (sent < 0) {
        // The handle was already put into the connecting state, so a failed send has to be
        // recorded in it as well as returned.
        m_handle->fail(sent);
        return sent;
    }
    return kYResultWouldBlockWrite;
}

YResult YSocketVirtual::connectWithTimeout(YSocketEndpoint* endpoint, double seconds) {
    YResult result = connect(endpoint);
    // The limit counts from the end of connect, and each pass waits only for what remains. With a
    // limit of 2 seconds and a first wait that ends still pending after 0.5, the next one gets
    // about 1.5. A zero or negative limit times out without a wait if the connect is pending.
    const double deadline = monotonicSeconds() + seconds;
    while (result == kYResultWouldBlockWrite) {
        const double remaining = deadline - monotonicSeconds();
        if (remaining <= 0.0)
            return kYResultTimeout;
        result = waitWritable(remaining);
    }
    return result;
}

YResult YSocketVirtual::connectAsync(YRunLoop* runLoop,
                                     YSocketEndpoint* endpoint,
                                     YSocketConnectCompletion* completion,
                                     const char* name) {
    if (!runLoop)
        return kYResultInvalidArguments;
    YResult result = connect(endpoint);
    // A connect that is not pending is answered directly and its completion is not registered, so
    // the caller must act on the returned result.
    if (result != kYResultWouldBlockWrite)
        return result;
    return startConnectAsync(runLoop, pollSource(), completion, name);
}

void YSocketVirtual::cancelConnectAsync() {
    withdrawConnectAsync();
}

YResult YSocketVirtual::receiveFrom(void* buffer,
                                    uint64_t capacity,
                                    uint64_t* outCount,
                                    YSmartPtr<YSocketEndpoint>*) {
    // Starts at 0 because it is handed out even when the read fails.
    uint64_t count = 0;
    YResult result = m_handle->read(buffer, capacity, &count);
    if (result == kYResultOK) {
        YLocker hold(socketLock());
        addBytesRead(count);
    }
    if (outCount)
        *outCount = count;
    return result;
}

YResult YSocketVirtual::sendTo(const void* bytes, uint64_t length, uint64_t* outCount, YSocketEndpoint*) {
    uint64_t count = 0;
    YResult result = m_dispatcher->sendData(m_handle, bytes, length, &count);
    if (result == kYResultOK) {
        // Taken after the send and just for the counter, so the lock is free while the dispatcher
        // works.
        YLocker hold(socketLock());
        addBytesWritten(count);
    }
    if (outCount)
        *outCount = count;
    return result;
}

YResult YSocketVirtual::sendGather(const YWritePiece* pieces, uint64_t count, uint64_t* outCount) {
    std::vector<uint8_t> gathered;
    // Copying stops at one frame's payload, so fewer bytes than the pieces hold may be sent and
    // the caller must go on from outCount. With room for 100 bytes and a next piece of 250, its
    // first 100 are taken and the loop ends.
    for (uint64_t i = 0; i < count && gathered.size() < YSocketDispatcherVirtual::kMaxDataPayload; ++i) {
        const uint64_t room = YSocketDispatcherVirtual::kMaxDataPayload - gathered.size();
        const uint64_t take = pieces[i].length < room ? pieces[i].length : room;
        const uint8_t* bytes = static_cast<const uint8_t*>(pieces[i].bytes);
        gathered.insert(gathered.end(), bytes, bytes + take);
    }
    // No pieces, or only empty ones, succeed with a count of 0 and nothing reaches the dispatcher.
    if (gathered.empty()) {
        if (outCount)
            *outCount = 0;
        return kYResultOK;
    }
    return sendTo(gathered.data(), gathered.size(), outCount, nullptr);
}

YResult YSocketVirtual::waitWritable(double seconds) {
    return m_handle->pollConnect(seconds);
}

YResult YSocketVirtual::pollReadWithTimeout(double seconds) {
    if (seconds >= 0.0)
        return m_handle->pollRead(seconds);
    // A negative limit waits slice after slice; a result other than "no data yet", be it data, end
    // of stream or an error, leaves the loop.
    for (;;) {
        YResult result = m_handle->pollRead(kUnlimitedSlice);
        if (result != kYResultWouldBlockRead)
            return result;
    }
}

YResult YSocketVirtual::pollWriteWithTimeout(double seconds) {
    return waitForSpace(seconds);
}

YResult YSocketVirtual::waitReadWrite(bool*, bool*, double) {
    return kYResultNotImplemented;
}

YSmartPtr<YSocketEndpoint> YSocketVirtual::localEndpoint() {
    const uint16_t channel = m_handle->channel();
    // Channel 0 is read as "none", so there is no endpoint to give.
    if (channel == 0)
        return nullptr;
    return YSocketEndpoint::endpointWithIPv4(0, channel);
}

YSmartPtr<YSocketEndpoint> YSocketVirtual::peerEndpoint() {
    const uint16_t channel = m_handle->peerChannel();
    if (channel == 0)
        return nullptr;
    return YSocketEndpoint::endpointWithIPv4(0, channel);
}

void YSocketVirtual::cancel() {
    {
        // The inner scope releases the socket lock before the handle is called, so code woken by
        // the cancel can take it.
        YLocker hold(socketLock());
        m_cancelled = true;
    }
    m_handle->cancel();
}

int32_t YSocketVirtual::nativeHandle() {
    return 0;
}

YResult YSocketVirtual::listen(int32_t backlog) {
    return m_handle->listen(backlog);
}

YResult YSocketVirtual::accept(YSmartPtr<YSocket>* outSocket) {
    return m_dispatcher->accept(m_handle, outSocket);
}

YResult YSocketVirtual::acceptWithTimeout(YSmartPtr<YSocket>* outSocket, double seconds) {
    YResult waited = pollReadWithTimeout(seconds);
    // The poll reports an expired wait as "would block"; callers of this method get a timeout
    // instead, while other errors pass through unchanged.
    if (waited == kYResultWouldBlockRead)
        return kYResultTimeout;
    if (waited < 0)
        return waited;
    return accept(outSocket);
}

YResult YSocketVirtual::acceptAsync(YRunLoop* runLoop,
                                    YSocketAcceptCompletion* completion,
                                    const char* name) {
    if (!runLoop)
        return kYResultInvalidArguments;
    return startAcceptAsync(runLoop, pollSource(), completion, name);
}

void YSocketVirtual::cancelAcceptAsync() {
    withdrawAcceptAsync();
}

uint32_t YSocketVirtual::pollEvents(int32_t mask) {
    uint32_t events = 0;
    if (mask & kYRunLoopEventReadable) {
        // A wait of 0 seconds makes this a pure check, as the run loop must not be held up here.
        YResult readable = m_handle->pollRead(0.0);
        if (readable == kYResultOK)
            events |= kYRunLoopEventReadable;
        else if (readable == kYResultEndOfStream)
            events |= kYRunLoopEventEndOfStream;
        else if (readable != kYResultWouldBlockRead)
            events |= kYRunLoopEventError;
    }
    if (mask & kYRunLoopEventWritable) {
        // Room counts only once the connect has succeeded; a pending connect adds no event and a
        // failed one adds the error bit. For a mask of 3 on a connected socket with data queued
        // and a full output buffer, the result is 1.
        YResult connected = m_handle->pollConnect(0.0);
        if (connected == kYResultOK) {
            YResult room = m_dispatcher->waitForSpace(0.0);
            if (room == kYResultOK)
                events |= kYRunLoopEventWritable;
            else if (room == kYResultEndOfStream)
                events |= kYRunLoopEventEndOfStream;
            else if (room != kYResultWouldBlockWrite)
                events |= kYRunLoopEventError;
        } else if (connected != kYResultWouldBlockWrite) {
            events |= kYRunLoopEventError;
        }
    }
    return events;
}

YResult YSocketVirtual::waitForSpace(double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    for (;;) {
        double slice = kUnlimitedSlice;
        // With a limit the slice is the whole remaining time, cut off at 0 once the deadline has
        // passed, so a limit of 0 still asks the dispatcher once.
        if (seconds >= 0.0) {
            slice = deadline - monotonicSeconds();
            if (slice < 0.0)
                slice = 0.0;
        }
        YResult result = m_dispatcher->waitForSpace(slice);
        if (result != kYResultWouldBlockWrite)
            return result;
        // The dispatcher's wait is not given the handle, so a cancel has to be looked up
        // separately. It is checked after the result, which means that room found in the same pass
        // wins over a cancel.
        if (m_handle->isCancelled())
            return kYResultCancelled;
        if (seconds >= 0.0 && monotonicSeconds() >= deadline)
            return kYResultWouldBlockWrite;
    }
}

YSmartPtr<YSocketHandleVirtual> YSocketVirtual::handle() {
    return m_handle;
}

bool YSocketVirtual::canWrite() {
    // Asks about the dispatcher's buffer alone, not whether this handle is connected. The answer
    // is a snapshot, so a write that follows can still find no room.
    return m_dispatcher->waitForSpace(0.0) == kYResultOK;
}
