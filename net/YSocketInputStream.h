#pragma once

#include <cstdint>

#include "foundation/MStreamSocketInfo.h"
#include "foundation/YInputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "net/YSocket.h"

// A YSocket as the framework's input stream. read never waits: it answers -102 when nothing has
// arrived and -103 once the peer closed; the blocking reads (readFully, waitForData) are the base
// stream's, built on the socket's bounded waits. As a run-loop source the stream answers its
// socket (runLoopSource), which the loop then watches natively.
//
// Socket details: the stream implements MStreamSocketInfo (socket() answers its socket); streams
// that wrap it reach it through MSubstreamInfo (yStreamSocketInfo, foundation/MSubstreamInfo.h).
//
// Ownership: the socket is retained, not copied; the output stream of a pair shares it. cancel
// cancels the socket (closing it for both streams of the pair) and drops it: afterwards read and
// the waits answer -1, while a reader blocked in a wait on another thread answers -3. Destroying
// the stream releases the socket without cancelling it.
//
// Threads: any; the stream's own recursive mutex is held during the non-blocking receive only,
// never during a wait.
//
// Slots: YInputStream's (waitForData(double), read, cancel and runLoopSource overridden), then
// MStreamSocketInfo's socket.
Y_STATICS(YSocketInputStream);

class YSocketInputStream final
    : public YInheritsImplements1<YInputStream, MStreamSocketInfo, YSocketInputStream_statics::typeNameVal> {
public:
    // A new stream over the socket; null for a null socket.
    static YSmartPtr<YSocketInputStream> inputStreamWithSocket(YSocket* socket);
    ~YSocketInputStream() override;

    using YInputStream::waitForData;
    // 0 readable (also when the peer closed: the read then answers -103), -102 time-out, -103
    // hang-up, -3 cancelled from another thread, -1 without a socket, or the socket's code.
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    // The socket's receive: 0 with the count (counted in bytesRead), -102, -103, -1 without a
    // socket, or the socket's failure code; the out count is written only on success.
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Sets the cancelled flag, then cancels the socket and drops it.
    void cancel() override;
    // The socket as a run-loop source (retained), null after cancel.
    YSmartPtr<MRunLoopSource> runLoopSource() override;
    // The socket (retained), null after cancel. Also MStreamSocketInfo's operation.
    YSmartPtr<YSocket> socket() override;

private:
    explicit YSocketInputStream(YSocket* socket);

    YRecursiveMutex m_lock;  // recursive; guards m_socket
    YSmartPtr<YSocket> m_socket;
};
