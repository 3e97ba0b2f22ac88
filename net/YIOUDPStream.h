#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YIOUDPStream;
class YMutableData;
class YSocket;
class YSocketEndpoint;

// Datagram delivery: (stream, sender, receive buffer holding exactly the datagram, 0) for a
// datagram; (stream, sender, first kReceiveCapacity bytes, -12) for a datagram that was longer than
// the buffer (the rest is lost); (stream, null, null, code) for a receive failure (-1 for an error
// or hang-up event of the run loop). The buffer is lent: valid until the next delivery.
using YIOUDPStreamDatagramSelector =
    YSelectorOf<void(YSmartPtr<YIOUDPStream>, YSmartPtr<YSocketEndpoint>, YSmartPtr<YMutableData>, YResult)>;
// Completion of a send that had to wait for writability: (the result of the later send).
using YIOUDPStreamSendCompletion = YSelectorOf<void(YResult)>;

// One UDP socket driven from a run loop: every received datagram goes to the datagram selector
// with its sender; sends that meet a full send buffer wait in order for writability on the loop.
//
// Reading is one-shot per request: each readAsync arms one more delivery. Within one readable
// event the stream keeps receiving as long as the owner re-arms from its selector, and it drops
// the read registration as soon as a delivery is not re-armed. An empty datagram is delivered as a
// datagram of length 0.
//
// Writing: a send that would block is copied and queued behind any still waiting; every queued
// datagram is retried in order when the socket becomes writable (again and again while it still
// would block), and each one's completion is performed with its own result. The run loop is the
// one given to the first readAsync: a stream that has none answers -120 for a send that would
// block and keeps nothing.
//
// Threads: no lock; every call, event and selector runs on the run loop's thread. Selectors are
// performed synchronously from the run-loop callbacks, so they may call readAsync or sendTo (and
// drop the owner's reference: the stream holds itself while a callback runs).
// Ownership: the socket, the run loop and the selectors are retained; the selectors the stream
// registers with the loop do not retain the stream. Destruction ends both registrations and drops
// waiting datagrams without performing their completions.
Y_STATICS(YIOUDPStream);

class YIOUDPStream final : public YInherits<YObject, YIOUDPStream_statics::typeNameVal> {
public:
    // Bytes of the receive buffer, reused for every datagram.
    static constexpr uint64_t kReceiveCapacity = 2048;

    explicit YIOUDPStream(YSocket* socket);
    ~YIOUDPStream() override;
    YIOUDPStream(const YIOUDPStream&) = delete;
    YIOUDPStream& operator=(const YIOUDPStream&) = delete;

    // Replaces the datagram selector and asks for one more datagram; the first call stores the run
    // loop and registers the socket for readability ("YIOUDPStream read"). A later call with
    // another run loop keeps the first one. The answer is addSource's code when the loop refuses
    // the socket (then nothing is armed), else 0.
    YResult readAsync(YRunLoop* runLoop, YIOUDPStreamDatagramSelector* selector);
    // Disarms reading and ends the read registration.
    void stopReading();
    // Sends one datagram to `endpoint`: the result of sending at once (the completion is then not
    // performed), or -101 when the datagram waits for writability (the completion follows, when
    // given). -120 when it would block and the stream has no run loop. `completion` may be null.
    [[nodiscard]] YResult sendTo(const void* bytes,
                                 uint64_t length,
                                 YSocketEndpoint* endpoint,
                                 YIOUDPStreamSendCompletion* completion);
    // Ends the write registration and drops the datagrams still waiting, without performing their
    // completions.
    void stopWriting();

    YSocket* socket() const { return m_socket.get(); }
    bool isReadRegistered() const { return m_readRegistered; }
    bool isReadArmed() const { return m_readArmed; }
    bool isWriteRegistered() const { return m_writeRegistered; }
    // Datagrams waiting for writability.
    uint64_t pendingDatagramCount() const { return m_pending.size(); }

private:
    struct PendingDatagram {
        std::vector<uint8_t> bytes;
        YSmartPtr<YSocketEndpoint> endpoint;
        YSmartPtr<YIOUDPStreamSendCompletion> completion;
    };

    void onReadable(YSmartPtr<MRunLoopSource> source, uint32_t events);
    void onWritable(YSmartPtr<MRunLoopSource> source, uint32_t events);
    // One non-blocking receive into the buffer: 0 with the bytes kept and the datagram's full
    // length, -102 when nothing waits, or the failure's code.
    [[nodiscard]] YResult receiveDatagram(uint64_t* outCount,
                                          uint64_t* outFullLength,
                                          YSmartPtr<YSocketEndpoint>* outSender);
    // One send through the socket; a datagram of length 0 that went out answers 0.
    [[nodiscard]] YResult sendDatagram(const void* bytes, uint64_t length, YSocketEndpoint* endpoint);
    [[nodiscard]] YResult registerForWriting();

    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YMutableData> m_receiveBuffer;
    YSmartPtr<YIOUDPStreamDatagramSelector> m_datagramSelector;
    YSmartPtr<YRunLoopSourceSelector> m_readableSelector;
    YSmartPtr<YRunLoopSourceSelector> m_writableSelector;
    bool m_readRegistered = false;
    bool m_readArmed = false;
    bool m_writeRegistered = false;
    std::deque<PendingDatagram> m_pending;
};
