#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YWritePiece.h"
#include "net/YSocketAddress.h"

class YRunLoop;
class YServerSocket;
class YSocket;
class YString;

// Sockets: non-blocking sockets whose blocking operations are bounded waits that another thread
// can cancel, and whose asynchronous connect and accept complete on a run loop.
//
// - YSocket: the abstract socket (connect, transfer, waits, options, cancel).
// - YServerSocket: adds listen and accept.
// - YSocketPosix (net/YSocketPosix.h): the implementation over BSD sockets on Linux. Other
//   implementations (reliable UDP, virtual sockets) derive from YServerSocket and keep the slots.
//
// Results: 0 success; -101 connect in progress or a send that would block; -102 nothing to
// receive, or a read wait that timed out; -103 end of stream (also a send that sent 0 bytes);
// -120 the socket has no descriptor (socket() failed, or it was cancelled); -3 a wait that
// another thread cancelled; system errors as foundation/YResultPosix.h maps them (-104 refused,
// -106 reset, -100 address in use, -14 bad descriptor, -1 for anything unlisted). Operations
// without an implementation answer -7 (Not implemented) unless their comment says otherwise.
//
// Threads: every socket may be used from several threads at once (a reader, a writer, the run-loop
// thread and a canceller); each implementation guards its fields with a recursive mutex that is
// never held across a blocking system call or while a completion selector runs. Completions of
// connectAsync and acceptAsync run on the run loop's thread. The socket does not retain the targets
// of its completions: the owner keeps the target alive while a request is pending.
//
// Options: the socket sets none on its own beyond what creation does (non-blocking mode, address
// reuse for stream sockets made by the factories); callers set keep-alive, buffer sizes and
// no-delay themselves.
//
// Slots from 11 in the order of the declarations below (bind ... ttl), then YServerSocket's
// listen ... cancelAcceptAsync.

// The kind of socket a factory makes.
enum YSocketKind : int32_t {
    kYSocketKindTCP = 0,   // stream, protocol 6 (Unix domain: stream, protocol 0)
    kYSocketKindUDP = 1,   // datagram, protocol 17
    kYSocketKindICMP = 2,  // datagram, protocol 1: the unprivileged ICMP echo socket (IPv4 only)
};

// Completion of connectAsync: (the socket, 0 connected, -1 on an error event, -103 on hang-up).
using YSocketConnectCompletion = YSelectorOf<void(YSmartPtr<YSocket>, YResult)>;
// Completion of acceptAsync: (the server socket, the accept's result, the accepted socket or null).
using YSocketAcceptCompletion = YSelectorOf<void(YSmartPtr<YServerSocket>, YResult, YSmartPtr<YSocket>)>;

// One pending asynchronous connect or accept: the run loop and the completion (retained) and the
// run-loop source registered for the event, guarded by the socket's lock, which the caller passes
// in. The run loop is always called with that lock released. Used by YSocket and YServerSocket
// only (their .cpp holds the bodies).
template <class Completion>
class YSocketPendingRegistration {
public:
    // Stores the three under the lock and registers `source` with `selector` for `direction`
    // under `name`: 0, or the run loop's code with nothing left stored. With `onlyOne`, a
    // registration already pending is kept and nothing happens (0); otherwise the stored pair is
    // replaced.
    template <class Selector>
    [[nodiscard]] YResult start(YRecursiveMutex* lock,
                                YRunLoop* runLoop,
                                MRunLoopSource* source,
                                Completion* completion,
                                Selector* selector,
                                uint32_t direction,
                                const char* name,
                                bool onlyOne);
    // Takes the three out under the lock and ends the registration: false when nothing was
    // pending (withdrawn meanwhile); else true with the completion (which may be null).
    bool finish(YRecursiveMutex* lock, uint32_t direction, YSmartPtr<Completion>* completion);
    // Drops what is stored; for destructors, which run once no registration is left.
    void clear();

private:
    YSmartPtr<YRunLoop> m_runLoop;  // null when none is pending
    YSmartPtr<Completion> m_completion;
    MRunLoopSource* m_source = nullptr;
};

Y_STATICS(YSocket);

class YSocket : public YInheritsImplements1<YObject, MRunLoopSource, YSocket_statics::typeNameVal> {
public:
    ~YSocket() override;

    // "<YSocket [total read %llu write %llu]>" under the lock.
    YSmartPtr<YString> description() override;

    // --- connection --------------------------------------------------------------------------
    // Slot 11: binds to the endpoint's system address; -1 when the endpoint yields none.
    [[nodiscard]] virtual YResult bind(YSocketEndpoint* endpoint) = 0;
    // Slot 12: stores the endpoint as the peer and starts connecting: 0 connected at once, -101 in
    // progress, or the failure's code.
    [[nodiscard]] virtual YResult connect(YSocketEndpoint* endpoint) = 0;
    // Slot 13: connect, then (for -101) waitWritable for up to `seconds`: 0, -2 when the wait timed
    // out, the pending socket error's code (-104 for a refused port), -3 when cancelled.
    [[nodiscard]] virtual YResult connectWithTimeout(YSocketEndpoint* endpoint, double seconds) = 0;
    // Slot 14: connect; a result other than -101 is answered at once and the completion is never
    // performed. For -101 the socket stores the run loop and the completion (both retained,
    // replacing earlier ones), registers itself for writability under `name` ("socket connect"
    // when null) and answers -101; the completion follows on the loop's thread (see above). The
    // pending socket error is not read, so a refused connect completes with -1.
    [[nodiscard]] virtual YResult connectAsync(YRunLoop* runLoop,
                                               YSocketEndpoint* endpoint,
                                               YSocketConnectCompletion* completion,
                                               const char* name) = 0;
    // Slot 15: withdraws the writability registration of connectAsync; its completion is released
    // without being performed.
    virtual void cancelConnectAsync() = 0;

    // --- transfer ----------------------------------------------------------------------------
    // Slot 16: one non-blocking receive of up to `capacity` bytes: 0 with the count, -102 (count 0)
    // when nothing is there, -103 when the peer closed (count 0), -120 without a descriptor, or the
    // failure's code. With `from`, the sender's endpoint is written into the endpoint it holds (or a
    // new one is stored there). `outCount` may be null.
    [[nodiscard]] virtual YResult receiveFrom(void* buffer,
                                              uint64_t capacity,
                                              uint64_t* outCount,
                                              YSmartPtr<YSocketEndpoint>* from) = 0;
    // Slot 17: one non-blocking send to `to` (null: the connected peer): 0 with the count sent,
    // -103 when 0 bytes were sent, -101 (count 0) when the send would block, -120 without a
    // descriptor, or the failure's code. `outCount` may be null.
    [[nodiscard]] virtual YResult sendTo(const void* bytes,
                                         uint64_t length,
                                         uint64_t* outCount,
                                         YSocketEndpoint* to) = 0;
    // Slot 18: receiveFrom with the same arguments.
    [[nodiscard]] virtual YResult read(void* buffer,
                                       uint64_t capacity,
                                       uint64_t* outCount,
                                       YSmartPtr<YSocketEndpoint>* from);
    // Slot 19: sendTo with the same arguments.
    [[nodiscard]] virtual YResult write(const void* bytes,
                                        uint64_t length,
                                        uint64_t* outCount,
                                        YSocketEndpoint* to);

    // --- waits (seconds; a negative value waits without limit) ----------------------------------
    // Slot 20: until writable: 0, -101 time-out, -3 cancelled, -120 without a descriptor, or the
    // pending socket error's code (-1 when none is stored) on an error or hang-up.
    [[nodiscard]] virtual YResult waitWritable(double seconds) = 0;
    // Slot 21: until readable: 0 (also when the peer closed: the next receive answers -103),
    // -102 time-out, -103 hang-up without data, -3 cancelled, -120 without a descriptor, or the
    // pending socket error's code on an error.
    [[nodiscard]] virtual YResult pollReadWithTimeout(double seconds) = 0;
    // Slot 22: the wait of the socket output stream; the same as waitWritable here.
    [[nodiscard]] virtual YResult pollWriteWithTimeout(double seconds) = 0;
    // Slot 23: until readable or writable: 0 with both flags set as polled, -101 time-out,
    // -103 hang-up, -3 cancelled, -120 without a descriptor, or the pending error's code.
    [[nodiscard]] virtual YResult waitReadWrite(bool* readable, bool* writable, double seconds) = 0;

    // --- endpoints -----------------------------------------------------------------------------
    // Slot 24: the bound local endpoint as the system reports it now, or null.
    virtual YSmartPtr<YSocketEndpoint> localEndpoint() = 0;
    // Slot 25: the endpoint given to connect, or the peer of an accepted socket; null otherwise.
    virtual YSmartPtr<YSocketEndpoint> peerEndpoint() = 0;

    // --- options (defaults in brackets) -----------------------------------------------------
    // Slot 26 [-1].
    [[nodiscard]] virtual YResult setBroadcast(bool enabled);
    // Slot 27 [-7].
    [[nodiscard]] virtual YResult setMulticastTTL(int32_t ttl);
    // Slots 28, 29 [-7]: group and interface are IPv4 values in network byte order.
    [[nodiscard]] virtual YResult joinMulticastGroup(uint32_t group, uint32_t interfaceAddress);
    [[nodiscard]] virtual YResult leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress);

    // Slot 30: sets the cancelled flag, wakes every waiter (their waits answer -3) and takes the
    // descriptor away: every later operation that needs it answers -120. Any thread, any number of
    // times; never blocks on a transfer in progress.
    virtual void cancel() = 0;
    // Slot 31: the descriptor, -1 when there is none.
    virtual int32_t nativeHandle() = 0;
    // Slot 32: nativeHandle.
    virtual int32_t fileDescriptor();
    // Slots 33, 34: totals of bytes received and sent.
    virtual uint64_t bytesRead();
    virtual uint64_t bytesWritten();

    // Slots 35 to 38: SO_RCVBUF / SO_SNDBUF [0, -1]. The setters answer 0 only when the value read
    // back equals the request (Linux reports twice the request, so they answer -1 there).
    virtual int32_t receiveBufferSize();
    [[nodiscard]] virtual YResult setReceiveBufferSize(int32_t size);
    virtual int32_t sendBufferSize();
    [[nodiscard]] virtual YResult setSendBufferSize(int32_t size);
    // Slots 39 to 46: keep-alive [false, -1], its idle time, interval (seconds) and probe count
    // [0, -7].
    virtual bool keepAlive();
    [[nodiscard]] virtual YResult setKeepAlive(bool enabled);
    virtual int32_t keepAliveIdle();
    [[nodiscard]] virtual YResult setKeepAliveIdle(int32_t seconds);
    virtual int32_t keepAliveInterval();
    [[nodiscard]] virtual YResult setKeepAliveInterval(int32_t seconds);
    virtual int32_t keepAliveCount();
    [[nodiscard]] virtual YResult setKeepAliveCount(int32_t count);
    // Slots 47, 48: SO_RCVLOWAT / SO_SNDLOWAT [0].
    virtual int32_t receiveLowWater();
    virtual int32_t sendLowWater();
    // Slot 49 [-7]: cancel and destruction then leave the descriptor open (it still becomes -1
    // inside the object); for descriptors another owner closes.
    [[nodiscard]] virtual YResult setKeepDescriptorOpen();
    // Slot 50 [-7]: switches the descriptor to blocking mode (true) or back.
    [[nodiscard]] virtual YResult setBlocking(bool blocking);
    // Slots 51, 52 [-7]: SO_RCVTIMEO / SO_SNDTIMEO, seconds.
    [[nodiscard]] virtual YResult setReceiveTimeout(double seconds);
    [[nodiscard]] virtual YResult setSendTimeout(double seconds);
    // Slot 53 [-7]: switches delaying (Nagle) off; it cannot be switched back on.
    [[nodiscard]] virtual YResult setNoDelay();
    // Slot 54 [-7]: whether delaying is off, through *enabled.
    [[nodiscard]] virtual YResult noDelay(bool* enabled);
    // Slot 55 [-7]: no socket implements it.
    [[nodiscard]] virtual YResult unsupportedOption();
    // Slot 56 [-1]: bytes still queued for sending in the system.
    virtual int64_t unsentByteCount();
    // Slot 57 [-1]: writes queued in the socket itself; no implementation of this library queues.
    virtual int64_t pendingWriteCount();
    // Slots 58, 59 [-7]: IP_TTL.
    [[nodiscard]] virtual YResult setTTL(int64_t ttl);
    [[nodiscard]] virtual YResult ttl(int64_t* ttl);

    // Outside the numbered slots: one non-blocking send of the pieces, in order, to the connected
    // peer, as sendTo answers for one buffer: 0 with the count sent (it may end inside any piece),
    // -103 when 0 bytes were sent, -101 (count 0) when the send would block. Empty pieces are
    // skipped; no bytes at all answer 0 with a count of 0. This base sends the first non-empty
    // piece alone with sendTo; sockets that can send several buffers in one call override it.
    [[nodiscard]] virtual YResult sendGather(const YWritePiece* pieces, uint64_t count, uint64_t* outCount);

    // --- factories: new YSocketPosix objects ------------------------------------------------------
    // family as YSocketAddressFamily (1, 2, 3), kind as YSocketKind. Family 3 always gives a Unix
    // stream socket. Null for an unknown family or kind and for ICMP over IPv6. A socket() call the
    // system refuses still gives an object, without a descriptor (nativeHandle -1; its operations
    // answer -120 or -14): YSocketPosix::creationResult tells why. `unused` is not used.
    static YSmartPtr<YSocket> socketWithFamily(int32_t family, int32_t kind, int32_t unused = 0);
    static YSmartPtr<YSocket> tcpSocket(int32_t family);
    static YSmartPtr<YSocket> udpSocket(int32_t family, bool unused = false);
    static YSmartPtr<YSocket> unixSocket();
    // A UDP socket of the endpoint's family bound to it; null when the bind fails.
    static YSmartPtr<YSocket> udpSocketBoundToEndpoint(YSocketEndpoint* endpoint, bool unused = false);

protected:
    YSocket();

    // The totals and the pending connect, guarded by socketLock().
    YRecursiveMutex* socketLock() { return &m_lock; }
    // Adds to the totals; callers hold the lock.
    void addBytesRead(uint64_t n) { m_bytesRead += n; }
    void addBytesWritten(uint64_t n) { m_bytesWritten += n; }

    // The asynchronous connect of every kind of socket, once its connect answered -101. Stores the
    // loop and the completion (retained, replacing earlier ones) and registers `source` (this
    // socket's own run-loop source) for writability under `name` ("socket connect" when null):
    // -101, or the registration's code with nothing left stored. When the event comes the
    // registration ends, the pair is released, and the completion is performed on the loop's
    // thread with (this, 0), or -1 on an error event and -103 on hang-up.
    [[nodiscard]] YResult startConnectAsync(YRunLoop* runLoop,
                                            MRunLoopSource* source,
                                            YSocketConnectCompletion* completion,
                                            const char* name);
    // Ends the registration of startConnectAsync and releases its pair unperformed.
    void withdrawConnectAsync();

private:
    // Run-loop callback of the connect registration (loop thread, no lock held).
    void connectEvent(YSmartPtr<MRunLoopSource> source, uint32_t events);

    YRecursiveMutex m_lock;  // recursive
    // The pending asynchronous connect, under the lock. The source is this object.
    YSocketPendingRegistration<YSocketConnectCompletion> m_connect;
    uint64_t m_bytesRead = 0;
    uint64_t m_bytesWritten = 0;
};

Y_STATICS(YServerSocket);

class YServerSocket : public YInherits<YSocket, YServerSocket_statics::typeNameVal> {
public:
    ~YServerSocket() override;

    // Slot 60: listen() with the backlog: 0 or the failure's code.
    [[nodiscard]] virtual YResult listen(int32_t backlog) = 0;
    // Slot 61: one non-blocking accept: 0 with the new socket stored in *outSocket (releasing what it
    // held), -120 without a descriptor, or the failure's code (-1 when nobody is waiting).
    [[nodiscard]] virtual YResult accept(YSmartPtr<YSocket>* outSocket) = 0;
    // Slot 62: pollReadWithTimeout, then accept: 0, -2 when nobody came within `seconds`, -3 when
    // cancelled, or the code of the wait or the accept.
    [[nodiscard]] virtual YResult acceptWithTimeout(YSmartPtr<YSocket>* outSocket, double seconds) = 0;
    // Slot 63: one-shot asynchronous accept. Nothing happens (0) while one is pending; otherwise
    // the run loop and the completion are stored (retained) and the socket registers itself for
    // readability under `name` ("serversocket accept" when null); answers 0. When a connection
    // is there the registration ends and the completion is performed on the loop's thread with
    // (this, result of accept, the accepted socket), or (this, -1, null) on an error event and
    // (this, -103, null) on hang-up. Call it again from the completion for the next connection.
    [[nodiscard]] virtual YResult acceptAsync(YRunLoop* runLoop,
                                              YSocketAcceptCompletion* completion,
                                              const char* name) = 0;
    // Slot 64: withdraws the pending asynchronous accept; its completion is released without being
    // performed.
    virtual void cancelAcceptAsync() = 0;

    // A TCP socket of the endpoint's family (address reuse as `reuseAddress` asks), bound to the
    // endpoint, not yet listening; null when the bind fails.
    static YSmartPtr<YServerSocket> serverSocketWithEndpoint(YSocketEndpoint* endpoint, bool reuseAddress);

protected:
    YServerSocket();

    // acceptAsync for every kind of server socket: registers `source` (this socket's own run-loop
    // source) for readability as described there; on a failed registration nothing stays stored.
    [[nodiscard]] YResult startAcceptAsync(YRunLoop* runLoop,
                                           MRunLoopSource* source,
                                           YSocketAcceptCompletion* completion,
                                           const char* name);
    // cancelAcceptAsync for every kind of server socket.
    void withdrawAcceptAsync();

private:
    // Run-loop callback of the accept registration (loop thread, no lock held).
    void acceptEvent(YSmartPtr<MRunLoopSource> source, uint32_t events);

    // The pending asynchronous accept, under socketLock(). The source is this object.
    YSocketPendingRegistration<YSocketAcceptCompletion> m_accept;
};
