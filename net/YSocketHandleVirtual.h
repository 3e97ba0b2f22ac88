#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Common/YRingBuffer.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YCondition;
class YData;
class YInputStream;
class YMutableArray;
class YMutableData;

// The states of one virtual channel end.
enum YVirtualHandleState : int32_t {
    kYVirtualHandleNew = 0,
    kYVirtualHandleConnecting = 1,
    kYVirtualHandleConnected = 2,
    kYVirtualHandleClosed = 3,
    kYVirtualHandleListening = 4,
    kYVirtualHandleFailed = 5,
};

// The state of one end of a virtual connection, shared by its dispatcher (whose reader thread
// delivers into it) and its socket (whose users read out of it).
//
// Transitions (each one wakes every waiter): new -> listening (listen) or connecting (connect),
// only from new; new or connecting -> connected; any -> closed (peer's disconnect or local close);
// any -> failed with a code (rejection -104, dispatcher failure, cancel -3).
//
// Bytes that arrive wait in a ring of up to kRingCapacity bytes; a delivery that does not fit waits for
// the application to read (the dispatcher's reader, and with it every channel of the dispatcher,
// waits too), so a slow application holds at most one ring per channel. Waits take a time-out in
// seconds and wait at most once on their condition.
//
// Locking: the handle's recursive mutex guards every field; it is the innermost lock (socket, then
// dispatcher, then handle) and is released inside the condition waits and while bytes are copied
// into or out of the ring. The ring has one producer (appendData, serialised by its own lock) and
// one consumer (read, likewise): the producer fills only the free part and the consumer drains
// only the held part, and both move the ring's positions under the handle's mutex, so neither
// copy needs the mutex and a 64 KiB copy on one side never stalls the other. state() and
// connectionId() read without the mutex, so that the dispatcher's look-ups by id never wait for a
// copy. Any thread.
Y_STATICS(YSocketHandleVirtual);

class YSocketHandleVirtual final : public YInherits<YObject, YSocketHandleVirtual_statics::typeNameVal> {
public:
    // Several frames' worth: the dispatcher's reader and the application each run on for a while
    // before one has to wake the other, instead of taking turns frame by frame.
    static constexpr uint64_t kRingCapacity = 1048576;
    // The ring starts this small (or as large as its first delivery) and doubles as deliveries stop
    // fitting, up to kRingCapacity: a channel that carries little holds little.
    static constexpr uint64_t kRingInitialCapacity = 4096;
    static constexpr uint32_t kRequestHeaderLength = 5;

    // A new handle in state new with an empty ring, backlog -1 (unlimited).
    static YSmartPtr<YSocketHandleVirtual> handleWithChannel(uint16_t channel,
                                                             uint16_t peerChannel,
                                                             uint16_t connectionId);
    ~YSocketHandleVirtual() override;

    // The transition rules above: 0, or "fail state" and -1. `code` is stored for the failed state.
    [[nodiscard]] YResult setState(YVirtualHandleState state, YResult code = kYResultOK);
    YVirtualHandleState state();
    // The failure code of the failed state (0 otherwise).
    YResult failureCode();
    // failed with the code, whatever the state.
    void fail(YResult code);
    // Sets the cancelled flag and wakes every waiter; their waits answer -3 and a delivery waiting
    // for room gives up.
    void cancel();
    bool isCancelled();

    // Listening with the backlog (-1 unlimited); only from new.
    [[nodiscard]] YResult listen(int32_t backlog);
    // Queues one connection request (its header and payload, retained): 0, or -1 when the backlog
    // is reached.
    [[nodiscard]] YResult queueRequest(const uint8_t header[kRequestHeaderLength], YData* payload);
    // Takes the oldest request out: true with its header and payload, false when none is queued.
    bool takeRequest(uint8_t header[kRequestHeaderLength], YSmartPtr<YData>* payload);

    // failed: the code; bytes waiting: copies up to `capacity`, wakes a delivery waiting for room,
    // 0 with the count; none: -103 when closed, else -102.
    [[nodiscard]] YResult read(void* buffer, uint64_t capacity, uint64_t* outCount);
    // Copies every byte into the ring, waiting for the application to make room: 0; -3 when the
    // handle is or becomes cancelled; -103 when it is closed; its failure code when it failed.
    // What was copied before such an answer stays. Readers waiting for bytes are woken before a
    // wait for room, otherwise by announceData.
    [[nodiscard]] YResult appendData(const void* bytes, uint64_t length);
    // The same for bytes that are still in the input: once the ring has room (waiting for it as
    // appendData does), one read of at most `maxLength` bytes (and no more than one run of free
    // space) goes from the input straight into the ring. 0 with *outInput the read's answer (0,
    // -102, -103 or its failure) and *outCount the bytes it added; or, with nothing read, -3
    // cancelled, -103 closed, the failure code. The read does not wait: the caller waits for the
    // input on -102.
    [[nodiscard]] YResult appendFromStream(YInputStream* input,
                                           uint64_t maxLength,
                                           uint64_t* outCount,
                                           YResult* outInput);
    // Wakes the readers waiting for bytes when bytes were appended since they were last woken. The
    // producer calls it once a frame is in and before it waits for more input: a frame that comes
    // in many pieces then wakes a waiting reader once, not once a piece. Producer's thread.
    void announceData();
    // See the class comment; with a positive time-out waits once for bytes (or requests while
    // listening): 0 readable, -102 nothing, -103 closed and drained, the failure code, -3
    // cancelled during the wait; -1 in the new and connecting states.
    [[nodiscard]] YResult pollRead(double timeoutSeconds);
    // Connecting: with a positive time-out waits once; -101 while still connecting. Connected: 0.
    // Failed: the code. Cancelled during the wait: -3. Other states: -1.
    [[nodiscard]] YResult pollConnect(double timeoutSeconds);
    // Bytes waiting in the ring.
    uint64_t bytesAvailable();

    uint16_t channel();
    void setChannel(uint16_t channel);
    uint16_t peerChannel();
    void setPeerChannel(uint16_t channel);
    uint16_t connectionId();
    void setConnectionId(uint16_t connectionId);

private:
    YSocketHandleVirtual(uint16_t channel, uint16_t peerChannel, uint16_t connectionId);

    // The answer of pollRead without waiting; under the lock.
    YResult readableNow();
    // True when incoming data can no longer be appended, with what the append answers; under the lock.
    bool appendStopped(YResult* answer);
    // Makes room for a delivery of `length` bytes where the ring can grow (lock held): takes the
    // ring's storage on the first delivery, and doubles it toward kRingCapacity while the delivery
    // does not fit in the free space. Not while the application copies out of the ring, whose
    // storage would move under it: the delivery then waits for the read to make room. An empty
    // ring starts again at its front.
    void reserveRing(uint64_t length);
    // A delivery's wait for the application to read (lock held): readers hear of the bytes
    // appended so far first.
    void waitForRoom();
    void wakeAll();

    YRecursiveMutex m_lock;
    // Taken before m_lock: one producer (appendData, appendFromStream, the latter across its read
    // of the input) and one reader at a time, each across its copies.
    YRecursiveMutex m_appendLock;
    YRecursiveMutex m_readLock;
    YSmartPtr<YCondition> m_dataCondition;
    YSmartPtr<YCondition> m_spaceCondition;
    // Written under m_lock; read without it.
    std::atomic<YVirtualHandleState> m_state{kYVirtualHandleNew};
    YResult m_failureCode = kYResultOK;
    // Taken when the first bytes arrive: listening and connecting ends hold none.
    YRingBuffer m_ring;
    // Set while read() copies out of the ring with m_lock released.
    bool m_readCopying = false;
    // Bytes were appended since the readers were last woken (announceData, waitForRoom) and are
    // not all read yet.
    bool m_unannounced = false;
    YSmartPtr<YMutableData> m_requestHeaders;  // 5 bytes per queued request
    YSmartPtr<YMutableArray> m_requestPayloads;
    int32_t m_backlog = -1;
    uint16_t m_channel;
    uint16_t m_peerChannel;
    bool m_cancelled = false;
    // Written under m_lock; read without it.
    std::atomic<uint16_t> m_connectionId;
};
