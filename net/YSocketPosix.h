#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YHandle.h"
#include "net/YSocket.h"

// YSocket and YServerSocket over BSD sockets on Linux. The descriptor is non-blocking from
// creation on; blocking operations are poll() waits on the descriptor together with a wake-up
// event counter (an eventfd made by the first wait), so cancel reaches a waiter at once: it sets
// the cancelled flag, adds to the counter while a wait is in progress (never drained, so every
// wait still in progress wakes at once) and takes the descriptor away, so that every later wait
// answers -120 without polling.
//
// Descriptor lifetime across threads: a transfer, wait or option call reads the descriptor under
// the lock and then makes its system call without the lock, counted as a use of the descriptor.
// cancel shuts a TCP descriptor down at once (waking the peer and any blocked call) but closes it
// only when the last use has ended, so no call of this object can reach a descriptor number the
// system has meanwhile handed to someone else. Until then the object already answers -1 as its
// descriptor and every new operation answers -120.
//
// Run loops: the socket registers itself (MRunLoopSourceNative) for connectAsync (write) and
// acceptAsync (read); the socket output stream registers it for its asynchronous writes. The
// registrations do not retain the socket's completion targets.
Y_STATICS(YSocketPosix);

class YSocketPosix final
    : public YInheritsImplements1<YServerSocket, MRunLoopSourceNative, YSocketPosix_statics::typeNameVal> {
public:
    // socket(systemFamily, systemType, protocol), then non-blocking, then SO_REUSEADDR for a
    // non-datagram socket when `reuseAddress` is set. A failed socket() gives an object without a
    // descriptor; creationResult tells the code.
    static YSmartPtr<YSocketPosix> createSocket(int32_t systemFamily,
                                                int32_t systemType,
                                                int32_t protocol,
                                                bool reuseAddress);
    // Takes ownership of a descriptor that accept() answered (protocol 6, switched to non-blocking);
    // the peer endpoint is read from the accepted address record.
    static YSmartPtr<YSocketPosix> socketWithAcceptedDescriptor(int descriptor,
                                                                const void* peerRecord,
                                                                uint32_t peerLength);
    ~YSocketPosix() override;

    // "<YSocketPosix[tr %llu tw %llu][peer ...][name ...][wp %lld]>".
    YSmartPtr<YString> description() override;

    // 0 when socket() succeeded, else the code of its errno (e.g. -8 or -501 when the kernel refuses
    // an unprivileged ICMP socket).
    YResult creationResult() const { return m_creationResult; }
    // The protocol given at creation: 6 TCP, 17 UDP, 1 ICMP, 0 Unix domain.
    int32_t protocol() const { return m_protocol; }
    // Whether cancel was called.
    bool isCancelled();

    [[nodiscard]] YResult bind(YSocketEndpoint* endpoint) override;
    [[nodiscard]] YResult connect(YSocketEndpoint* endpoint) override;
    [[nodiscard]] YResult connectWithTimeout(YSocketEndpoint* endpoint, double seconds) override;
    [[nodiscard]] YResult connectAsync(YRunLoop* runLoop,
                                       YSocketEndpoint* endpoint,
                                       YSocketConnectCompletion* completion,
                                       const char* name) override;
    void cancelConnectAsync() override;
    [[nodiscard]] YResult receiveFrom(void* buffer,
                                      uint64_t capacity,
                                      uint64_t* outCount,
                                      YSmartPtr<YSocketEndpoint>* from) override;
    [[nodiscard]] YResult sendTo(const void* bytes,
                                 uint64_t length,
                                 uint64_t* outCount,
                                 YSocketEndpoint* to) override;
    // One sendmsg of up to kMaxGatherPieces pieces (the rest waits for the next call).
    [[nodiscard]] YResult sendGather(const YWritePiece* pieces, uint64_t count, uint64_t* outCount) override;
    static constexpr uint64_t kMaxGatherPieces = 64;
    [[nodiscard]] YResult waitWritable(double seconds) override;
    [[nodiscard]] YResult pollReadWithTimeout(double seconds) override;
    [[nodiscard]] YResult pollWriteWithTimeout(double seconds) override;
    [[nodiscard]] YResult waitReadWrite(bool* readable, bool* writable, double seconds) override;
    YSmartPtr<YSocketEndpoint> localEndpoint() override;
    YSmartPtr<YSocketEndpoint> peerEndpoint() override;
    [[nodiscard]] YResult setBroadcast(bool enabled) override;
    [[nodiscard]] YResult setMulticastTTL(int32_t ttl) override;
    [[nodiscard]] YResult joinMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
    [[nodiscard]] YResult leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
    void cancel() override;
    // Also MRunLoopSourceNative's operation.
    int32_t nativeHandle() override;
    int32_t receiveBufferSize() override;
    [[nodiscard]] YResult setReceiveBufferSize(int32_t size) override;
    int32_t sendBufferSize() override;
    [[nodiscard]] YResult setSendBufferSize(int32_t size) override;
    bool keepAlive() override;
    [[nodiscard]] YResult setKeepAlive(bool enabled) override;
    int32_t keepAliveIdle() override;
    [[nodiscard]] YResult setKeepAliveIdle(int32_t seconds) override;
    int32_t keepAliveInterval() override;
    [[nodiscard]] YResult setKeepAliveInterval(int32_t seconds) override;
    int32_t keepAliveCount() override;
    [[nodiscard]] YResult setKeepAliveCount(int32_t count) override;
    int32_t receiveLowWater() override;
    int32_t sendLowWater() override;
    [[nodiscard]] YResult setKeepDescriptorOpen() override;
    [[nodiscard]] YResult setBlocking(bool blocking) override;
    [[nodiscard]] YResult setReceiveTimeout(double seconds) override;
    [[nodiscard]] YResult setSendTimeout(double seconds) override;
    [[nodiscard]] YResult setNoDelay() override;
    [[nodiscard]] YResult noDelay(bool* enabled) override;
    int64_t unsentByteCount() override;
    int64_t pendingWriteCount() override;
    [[nodiscard]] YResult setTTL(int64_t ttl) override;
    [[nodiscard]] YResult ttl(int64_t* ttl) override;

    [[nodiscard]] YResult listen(int32_t backlog) override;
    [[nodiscard]] YResult accept(YSmartPtr<YSocket>* outSocket) override;
    [[nodiscard]] YResult acceptWithTimeout(YSmartPtr<YSocket>* outSocket, double seconds) override;
    [[nodiscard]] YResult acceptAsync(YRunLoop* runLoop,
                                      YSocketAcceptCompletion* completion,
                                      const char* name) override;
    void cancelAcceptAsync() override;

private:
    class DescriptorUse;
    enum class WaitKind { kRead, kWrite, kReadWrite };

    YSocketPosix(int descriptor, int32_t protocol, YResult creationResult);

    // The send behind sendTo and sendGather: send(fd) runs outside the lock under a descriptor use
    // and answers what the system call does; its byte count is counted and mapped as sendTo says.
    template <class Send>
    [[nodiscard]] YResult sendWithDescriptor(uint64_t* outCount, Send&& send);
    // The bounded wait behind every wait operation.
    [[nodiscard]] YResult boundedWait(WaitKind kind, double seconds, bool* readable, bool* writable);
    // Creates the wake-up counter when it does not exist; under the lock.
    [[nodiscard]] YResult ensureWakePipe();
    // Whether cancel's shutdown of the descriptor ends the waits in poll() by itself (a TCP
    // descriptor not kept for another owner), so that they need no wake-up counter; under the lock.
    bool shutdownWakesWaiters() const;
    // Adds one to the wake-up counter when a wait is in progress; under the lock.
    void wake();
    // The object of an accepted descriptor that is already non-blocking.
    static YSmartPtr<YSocketPosix> socketWithNonBlockingDescriptor(int descriptor,
                                                                   const void* peerRecord,
                                                                   uint32_t peerLength);
    // Takes the descriptor away (shutting a TCP descriptor down) and closes it now or, while calls
    // are still using it, when the last of them ends; under the lock.
    void closeDescriptor();
    // Closes the descriptor held back for the calls still using it once none is left; under the lock.
    void endDescriptorUse();
    // The code of the pending socket error (SO_ERROR) of fd: its mapped code, -1 when none.
    [[nodiscard]] static YResult pendingErrorResult(int fd);
    // An int socket option read or written under the descriptor use rules.
    [[nodiscard]] YResult getIntOption(int level, int name, int* value, bool locked);
    [[nodiscard]] YResult setIntOption(int level, int name, int value, bool locked);

    int m_fd = -1;                // -1 once cancelled or closed
    YFileDescriptor m_heldFd;     // taken away by cancel, closed when m_uses drops to 0
    int32_t m_uses = 0;           // calls inside a system call on the descriptor
    YFileDescriptor m_wakeEvent;  // wake-up counter (eventfd), made by the first wait that needs it
    int32_t m_waiters = 0;        // calls inside the poll() of a wait
    YSmartPtr<YSocketEndpoint> m_peer;
    bool m_cancelled = false;
    bool m_keepDescriptorOpen = false;
    int32_t m_protocol = 0;
    YResult m_creationResult = kYResultOK;
};
