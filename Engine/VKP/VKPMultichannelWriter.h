#pragma once

#include "foundation/YRecursiveMutex.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MNetworkRateInfo.h"
#include "Engine/VKP/VKPClock.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YWritePiece.h"

class VKPMultichannelDest;
class VKPMultichannelWake;
class YOutputStream;
class YThread;

// Multiplexes the channel streams of one connection onto its plain output stream as multichannel
// data packets, [u8 0][varint channel][varint n][n bytes] with n up to 65,536, and sends the
// control packets queued by the transport writer between them.
//
// Scheduling, one pass of the thread "VKPMultichannelWriter": first the raw bytes of every stream
// in creation order, unframed; then data packets: every high-priority stream (above 8) sends one,
// again as long as any sent one; when none did, the earliest-created stream with data sends one
// and the high-priority streams are served again. After every data packet the control queue is
// flushed, whole packets in writes of at most 8,192 bytes. A data packet is one gather write: its
// header, then its payload straight from the channel's blocks (one or two pieces), not copied.
// Straight onto a socket (an output stream that answers MStreamSocketInfo itself), a normal stream
// with more than one packet's worth queued, while no control packet waits, sends up to
// kMaxCoalescedPackets packets in one gather write: the same packets in the same order, in fewer
// system calls. Such a write is offered without waiting; where the socket takes only part of it,
// the packet it stopped in is finished (a packet is never cut) and the rest stays queued, so that a
// high-priority write or a control packet that came while the socket was full goes next. Streams
// that frame each write (record encryption, WebSocket) get one packet a write, so their framing stays
// as it was.
//
// Direct passes: straight onto a socket, a producer whose write finds the thread asleep runs the
// pass itself, on its own thread, instead of waking the thread: the same choices in the same order,
// but every write is offered without waiting. It hands the rest to the thread as soon as a write
// would wait or fails, as soon as a control packet or raw bytes are queued, or when the socket took
// only part of a packet; the thread then writes the rest of that packet first, waiting as usual, and
// carries on. One pass runs at a time, so the bytes on the wire are those the thread would have
// written; the thread only saves the wake-up and its producer never waits for the socket. A
// producer must not write to a channel stream with the writer's mutex held (failure selectors only
// post), since a direct pass releases it around its writes. A large write to a stream that holds
// nothing, while no other stream does, is sent in place: the pass takes its payload from the
// producer's own pieces, and the stream copies only what the socket left (see
// VKPMultichannelDest), so the bytes on the wire are the same. Only a write that comes at least
// kDirectPassPause after the last pass ended, with at most kDirectPassMaxBytes held, runs one:
// writes closer together are a stream, which the thread sends while the producer goes on
// producing, and a larger backlog stays the thread's, which keeps the kernel's queue short.
//
// Over TCP (the socket found through the output stream's chain), the writer keeps the kernel's
// unsent bytes at about kUnsentLowWater (TCP_NOTSENT_LOWAT): what the network cannot take yet
// waits in the channel streams, where a high-priority write can still overtake it, instead of in
// the socket's send buffer, where it cannot. The window is not shrunk; the socket is writable again
// once the unsent bytes have fallen to half of that, and the writes wait for it as they always do.
//
// Acknowledgements: while the send history is enabled, every data packet adds {total payload bytes
// written after it, channel, time}. handleAck matches the peer's 12-byte acknowledgement (u32 LE
// bytes received, u32 LE time of the last receive, u32 LE time of sending; the peer's clock) with
// that history to measure the round trip, and the byte counts between acknowledgements give the
// peer's receive rate, smoothed 1:9. The history keeps at most kMaxHistoryEntries (a peer asked
// for acknowledgements that never sends one must not grow it forever); acknowledgements for
// dropped entries count as "misflight".
//
// Threads: producers write into channel streams from any thread; the writer thread holds the
// writer's mutex except while it writes to the output stream; handleAck runs on the reader's
// thread. Lock order: the writer's mutex, then a stream's. Failure selectors run on the writer
// thread with the mutex held: they must only post (a thread-bound selector).
//
// Lifecycle: created with the output stream (retained), start begins the thread, which holds the
// writer while it runs; cancel ends it and makes every stream refuse writes with -3. A write error
// ends the thread and notifies the failure list, unless the writer was cancelled.
Y_STATICS(VKPMultichannelWriter);

class VKPMultichannelWriter final : public YInheritsImplements2<YObject,
                                                                MMultichannelDest,
                                                                MNetworkRateInfo,
                                                                VKPMultichannelWriter_statics::typeNameVal> {
public:
    // Payload bytes of one data packet at most.
    static constexpr uint64_t kMaxDataPayload = 65536;
    // Bytes of control packets per write, and so the largest control packet.
    static constexpr uint64_t kMaxControlWrite = 8192;
    static constexpr uint64_t kMaxHistoryEntries = 65536;
    // Data packets of one stream per gather write at most: their pieces (a header and one or two of
    // payload each) fit one window of the socket stream's gather. A high-priority packet queued
    // meanwhile waits behind no more than this many, and once the socket is full behind no more
    // than the rest of one.
    static constexpr uint64_t kMaxCoalescedPackets = 4;
    // Payload bytes of the short packet that may close a shared write: the rest of the queue when
    // no more than this is left beyond kMaxCoalescedPackets whole packets. A high-priority packet
    // waits behind it as well, which costs it next to nothing.
    static constexpr uint64_t kMaxTailPayload = 4096;
    // Unsent bytes the kernel holds for a TCP connection: one data packet.
    static constexpr int kUnsentLowWater = 65536;
    // A write runs a direct pass only this long after the last pass ended: closer writes are a
    // stream, which the thread sends while its producer goes on.
    static constexpr std::chrono::microseconds kDirectPassPause{50};
    // ... and only while the streams hold at most what one shared write takes: a larger backlog is
    // the thread's, so that the kernel's queue stays short ahead of a high-priority write.
    static constexpr uint64_t kDirectPassMaxBytes = kMaxCoalescedPackets * kMaxDataPayload + kMaxTailPayload;
    // A packet header's bytes at most: [u8 type] and two varints.
    static constexpr uint64_t kMaxPacketHeaderBytes = 21;

    using FailureSelector = YSelectorOf<void(YResultValue)>;

    // Sets the unsent low-water mark on the stream's TCP socket, if it has one (see above).
    explicit VKPMultichannelWriter(YOutputStream* stream);
    ~VKPMultichannelWriter() override;

    // Before start: the clock of history times, acknowledgements and rates.
    void setClock(VKPClock clock);
    // Starts the thread once.
    void start();
    // Logs "cancelling", cancels every channel stream, ends the thread (not joined: it may be in
    // a write; the output stream's owner cancels that).
    void cancel();
    // Waits for the thread to end; not on the thread itself.
    void join();

    // MMultichannelDest: the channel's stream, created (priority 5) on first use, and created again
    // when the channel's last stream was cancelled while the writer runs on.
    YSmartPtr<YOutputStream> streamForChannel(int64_t channel) override;
    // Not supported here: -1.
    [[nodiscard]] YResult sendTimedMessage(int64_t channel,
                                           const void* bytes,
                                           uint64_t length,
                                           double timeoutSeconds) override;
    // The same stream as streamForChannel, typed.
    YSmartPtr<VKPMultichannelDest> channelStream(int64_t channel);

    // Queues one whole control packet ([u8 type][varint channel][varint n][n bytes]) and wakes
    // the thread: 0; -4 for a packet over kMaxControlWrite bytes (it could never be sent and would
    // hold back every later one); -5 for bytes that are not exactly one packet; -3 once cancelled.
    [[nodiscard]] YResult appendControlPacket(const void* bytes, uint64_t length);
    void setSendHistoryEnabled(bool enabled);
    // The 12 bytes of a received acknowledgement.
    void handleAck(const uint8_t* ack);

    // MNetworkRateInfo: {round trip, receive rate, bufferedBytes, now}.
    YNetworkRate networkRateInfo() override;
    // Low 32 bits of the payload bytes written and not yet acknowledged.
    uint32_t bytesInFlight();
    // Sum over the channel streams.
    uint64_t bufferedBytes();
    // Writes the statistics line.
    void logStats();
    // Payload bytes of the data packets written so far.
    int64_t totalWritten();
    // History entries held now.
    uint64_t historyCount();
    // Whether an acknowledgement has matched a packet, so that the round trip is a measurement.
    bool hasRoundTripTime();
    // For tests: whether the thread sleeps with nothing to finish, so that a write runs a direct
    // pass; and the direct passes that wrote something so far.
    bool isThreadIdle();
    uint64_t directPassCount();

    // Performed with the thread's failure code; see the class comment.
    void addFailureDelegate(FailureSelector* selector);
    void removeFailureDelegatesWithTarget(const YObject* target);

    // For VKPMultichannelWake, with the mutex held once and the thread asleep: runs a direct pass
    // when one may run (see the class comment); whether the thread is needed for the rest.
    bool runDirectPass();
    // The same for `length` bytes a producer offers in `stream`'s name straight from its pieces,
    // when no stream holds anything and no control packet waits: the stream lends them for the
    // pass and keeps a copy of what the pass left, and a packet the socket took part of is handed
    // to the thread with its payload in the stream's blocks. False when no such pass may run (the
    // pieces were not touched); *needThread as runDirectPass answers it otherwise.
    bool runDirectPassInPlace(VKPMultichannelDest* stream,
                              const YWritePiece* pieces,
                              uint64_t count,
                              uint64_t length,
                              bool* needThread);

private:
    struct HistoryEntry {
        int64_t total;
        int32_t channel;
        int64_t time;
    };

    // The rest of a packet a direct pass's write stopped in, for the thread: its header's unsent
    // bytes copied here, its payload left in the stream's blocks (not yet consumed).
    struct HandOver {
        YSmartPtr<VKPMultichannelDest> stream;
        uint8_t header[kMaxPacketHeaderBytes];
        YWritePiece rest[3];  // a header and a payload in at most two blocks
        uint64_t restCount = 0;
        uint64_t length = 0;  // the packet's payload
    };

    void threadBody();
    void runThread();
    // The thread's write of a handed-over packet and its accounting, then the control queue.
    YResult finishHandOver();
    // After packet `length` of `stream` went out whole: totals and history.
    void countPacket(VKPMultichannelDest* stream, uint64_t length);
    bool anyStreamHasBytes();
    bool pausedSinceLastPass() const;
    // Whether a direct pass may start now, with `adding` bytes more to be held.
    bool directPassMayRun(uint64_t adding);
    // One pass; 0 or the failure.
    YResult runPass();
    // Up to maxPackets data packets from the stream in one write; *sent tells whether it had bytes.
    YResult sendDataPackets(VKPMultichannelDest* stream, uint64_t maxPackets, bool* sent);
    YResult flushControlPackets();
    // Writes with the mutex released: the write's result, -3 when cancelled meanwhile.
    YResult writeUnlocked(const uint8_t* bytes, uint64_t length);
    YResult writeGatherUnlocked(const YWritePiece* pieces, uint64_t count);
    // The pieces of `packets` whole packets (packet i ends before piece packetEnds[i]), with the
    // mutex released: as far as the output takes them without waiting, then to the end of the
    // packet it stopped in, unless it stopped between two packets after the first. *written tells
    // how many packets went; the rest is the caller's.
    YResult writePacketsUnlocked(const YWritePiece* pieces,
                                 const uint64_t* packetEnds,
                                 uint64_t packets,
                                 uint64_t* written);
    // A direct pass's write of the same: offered once without waiting. *written whole packets went;
    // the rest of one the socket took part of goes to m_handOver. 0 when every packet went,
    // kHandToThread otherwise (also for a write that failed: the thread's write meets the failure).
    YResult writePacketsDirect(VKPMultichannelDest* stream,
                               const YWritePiece* pieces,
                               const uint64_t* packetEnds,
                               const uint64_t* lengths,
                               uint64_t packets,
                               uint64_t* written);
    void notifyFailure(YResult code);
    uint64_t bufferedBytesLocked();

    YSmartPtr<VKPMultichannelWake> m_wake;  // the writer's mutex and condition
    YRecursiveMutex* m_lock;
    YSmartPtr<YOutputStream> m_output;
    YSmartPtr<YThread> m_thread;
    VKPClock m_clock;
    std::vector<YSmartPtr<VKPMultichannelDest>> m_streams;  // creation order
    std::deque<std::vector<uint8_t>> m_controlQueue;        // whole packets
    std::deque<HistoryEntry> m_history;
    std::vector<uint8_t> m_rawChunk;  // writer thread only
    int64_t m_totalWritten = 0;
    int64_t m_roundTripTime = 0;
    int64_t m_receiveRate = 0;
    bool m_hasRate = false;
    bool m_hasRoundTrip = false;
    // The last acknowledgement and the base that extends its byte count across wraps.
    uint32_t m_ackBytes = 0;
    uint32_t m_ackReceiveTime = 0;
    uint32_t m_ackSendTime = 0;
    int64_t m_ackArrival = 0;
    uint64_t m_ackBase = 0;
    // Totals and time of the last statistics line.
    int64_t m_statsWritten = 0;
    int64_t m_statsTime = 0;
    bool m_historyEnabled = false;
    bool m_cancelled = false;
    // A direct pass runs (its producer owns the pass), and writes go out without waiting.
    bool m_directActive = false;
    bool m_hasHandOver = false;
    HandOver m_handOver;
    uint64_t m_directPasses = 0;
    // When the last pass (the thread's or a direct one) ended; see kDirectPassPause.
    std::chrono::steady_clock::time_point m_lastPassEnd;
    const bool m_coalesce;  // whether the output is a socket stream, see the class comment
    YDelegateList<YResultValue> m_failureDelegates;
};
