#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "net/YSocket.h"

class YSocketDispatcherVirtual;
class YSocketHandleVirtual;

// One end of a virtual connection of a YSocketDispatcherVirtual, as a full server socket: the
// channel number stands in for the port (endpoints are IPv4 any-address endpoints with the channel
// as port), connect answers -101 and completes when the peer accepts (-104 when it rejects), and
// the run loop polls the socket (MRunLoopSourcePoll) for connectAsync and acceptAsync.
//
// Results beyond YSocket's: writes answer -101 while the dispatcher's output buffer has no room
// beyond its reserve (wait with waitForSpace or the writable event); waitReadWrite answers -7;
// buffer sizes read 0 and cannot be set; there is no descriptor (nativeHandle 0).
//
// Ownership: the socket holds its dispatcher and its handle. Destroying it ends the connection:
// a connected handle becomes closed and the peer is told.
//
// Threads: any. The socket's lock guards its own fields only and is never held during a wait.
Y_STATICS(YSocketVirtual);

class YSocketVirtual final
    : public YInheritsImplements1<YServerSocket, MRunLoopSourcePoll, YSocketVirtual_statics::typeNameVal> {
public:
    static YSmartPtr<YSocketVirtual> socketWithHandle(YSocketDispatcherVirtual* dispatcher,
                                                      YSocketHandleVirtual* handle);
    ~YSocketVirtual() override;

    // "<YSocketVirtual>".
    YSmartPtr<YString> description() override;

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
    // The pieces gathered (up to one frame's payload) and sent as sendTo sends one buffer, so they
    // make the frames one write of them together would.
    [[nodiscard]] YResult sendGather(const YWritePiece* pieces, uint64_t count, uint64_t* outCount) override;
    // The wait for the end of a connect.
    [[nodiscard]] YResult waitWritable(double seconds) override;
    [[nodiscard]] YResult pollReadWithTimeout(double seconds) override;
    // The wait for room to write: waitForSpace.
    [[nodiscard]] YResult pollWriteWithTimeout(double seconds) override;
    [[nodiscard]] YResult waitReadWrite(bool* readable, bool* writable, double seconds) override;
    YSmartPtr<YSocketEndpoint> localEndpoint() override;
    YSmartPtr<YSocketEndpoint> peerEndpoint() override;
    void cancel() override;
    int32_t nativeHandle() override;

    [[nodiscard]] YResult listen(int32_t backlog) override;
    [[nodiscard]] YResult accept(YSmartPtr<YSocket>* outSocket) override;
    [[nodiscard]] YResult acceptWithTimeout(YSmartPtr<YSocket>* outSocket, double seconds) override;
    [[nodiscard]] YResult acceptAsync(YRunLoop* runLoop,
                                      YSocketAcceptCompletion* completion,
                                      const char* name) override;
    void cancelAcceptAsync() override;

    // MRunLoopSourcePoll: bit 1 readable / 8 end / 4 error for mask 1 (data, or queued requests
    // while listening); for mask 2, 2 once connected with room to write, 4 on a failed connect.
    uint32_t pollEvents(int32_t mask) override;

    // Repeats the dispatcher's wait for room until it no longer answers -101 or `seconds` have
    // passed (negative: no limit).
    [[nodiscard]] YResult waitForSpace(double seconds);
    YSmartPtr<YSocketHandleVirtual> handle();
    // Whether the output buffer has room for a full frame now.
    bool canWrite();

private:
    YSocketVirtual(YSocketDispatcherVirtual* dispatcher, YSocketHandleVirtual* handle);

    // The run-loop source the socket registers for its asynchronous connect and accept.
    MRunLoopSourcePoll* pollSource() { return static_cast<MRunLoopSourcePoll*>(this); }

    YSmartPtr<YSocketDispatcherVirtual> m_dispatcher;
    YSmartPtr<YSocketHandleVirtual> m_handle;
    bool m_cancelled = false;  // under socketLock()
};
