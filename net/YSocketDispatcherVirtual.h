#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YDestStreamingBuffer;
class YInputStream;
class YMutableArray;
class YMutableData;
class YOutputStream;
class YSocket;
class YSocketHandleVirtual;
class YSocketVirtual;
class YThread;

// Frame types of the virtual-socket protocol.
enum YVirtualFrameType : uint8_t {
    kYVirtualFrameConnectionRequest = 0,  // payload: the target channel, u16
    kYVirtualFrameConnectionAccepted = 1,
    kYVirtualFrameConnectionRejected = 2,
    kYVirtualFrameData = 3,  // payload: stream data (this side sends 1 to 65,531 bytes)
    kYVirtualFrameDisconnect = 4,
    kYVirtualFrameError = 5,  // the id is that of the frame that caused it
};

// Many stream connections multiplexed over one byte-stream pair. Every message is one frame
// (integers little-endian):
//
// | bytes | field                                                                  |
// |-------|------------------------------------------------------------------------|
// | 0     | type (YVirtualFrameType)                                               |
// | 1-2   | connection id, u16 (for a request: the id the requesting side chose)   |
// | 3-4   | payload length, u16                                                    |
// | 5...  | payload                                                                |
//
// Connection ids are chosen by the connecting side from a 16-bit counter (the first is 1); ids of
// connections still open on this side are skipped, and so is 0. Channels play the role of ports:
// a request names the channel, the accepting end reports it as its local channel and the
// requester's id as its peer channel.
//
// Trust boundary: every frame comes from the peer. The reader takes what a peer of another version
// may send: a frame of an unknown type is logged and skipped with its payload, a control frame's
// payload is read and ignored, a request's bytes beyond its channel are ignored, and a data frame
// may carry 0 to 65,535 bytes. A request shorter than its channel and an error frame end the
// reader with -1 and fail every channel with it.
// Frames for one channel that the channel cannot take (data after the local end was closed or
// cancelled, a request beyond a listener's backlog) are dropped or refused for that channel alone.
// There is no flow control: a channel whose ring is full stops the reader, and with it every
// channel, until its application reads. So what a dispatcher holds stays bounded however slow its
// applications or fast its peer: a ring per channel, the reader's buffer (kReceiveBufferSize) and
// the output buffer (kOutputBufferSize, which data writes never fill beyond the reserve).
//
// Reading: the reader reads the input in blocks and parses frames out of its buffer; data frames
// go to their channel piece by piece as they arrive, and the payload of a large one goes from the
// input straight into the channel's ring. A waiting application is woken once a frame is in, or
// earlier when the reader has to wait for the rest of it.
//
// Threads: the reader thread "YSocketDispatcherVirtualReader" (managed by the class registry; it
// holds the dispatcher while it runs), the output buffer's writer thread, and the applications'
// threads. Lock order: socket, dispatcher, handle table, handle. The dispatcher's recursive mutex
// serialises frame writes (frames never interleave) and is released while the reader reads or
// waits for the input and while it hands bytes to a channel. The handle table has its own lock so that the output
// buffer's failure listener (which runs under the buffer's lock) can fail every channel without
// the dispatcher's mutex.
//
// Lifecycle: created, started (reader running), cancelled (by the owner; the destructor cancels
// too). After a reader failure sockets can still be opened and frames sent; only cancel makes every
// operation answer -103.
Y_STATICS(YSocketDispatcherVirtual);

class YSocketDispatcherVirtual final
    : public YInherits<YObject, YSocketDispatcherVirtual_statics::typeNameVal> {
public:
    static constexpr uint32_t kHeaderLength = 5;
    // The largest data payload this side sends; the reader takes any length the header can carry.
    static constexpr uint32_t kMaxDataPayload = 65531;
    // A connection request carries its target channel (u16) first; longer payloads are read whole.
    static constexpr uint16_t kRequestPayloadLength = 2;
    // The output buffer holds several full frames, so that copying the next frame in overlaps the
    // writer thread's send of the previous ones; with room for only one frame beyond the reserve,
    // the two threads would take turns.
    static constexpr uint64_t kOutputBufferSize = 1048576;
    // Room kept free in the output buffer by data frames, for control frames.
    static constexpr uint64_t kWriteReserve = 65541;
    // What waitForSpace waits for: room for a data frame of the largest payload (a data frame
    // carries the room beyond the reserve, at most kMaxDataPayload bytes). With no more than the
    // reserve a write answers -101, so a wait for the reserve alone would let a writer spin on
    // -101, and one for a little more would send frames of a few bytes.
    static constexpr uint64_t kWriteRoom = kWriteReserve + kMaxDataPayload;
    static_assert(kWriteRoom <= kOutputBufferSize, "a full frame and the reserve fit the output buffer");
    // The reader's buffer: one read takes up to this many bytes, several frames at once. Bounded:
    // a channel whose ring is full stops the reader, not the buffer's growth.
    static constexpr uint64_t kReceiveBufferSize = 262144;
    // The buffer starts this small and doubles, up to kReceiveBufferSize, after each read that
    // filled it (the input holds more than the buffer took), and at once to what a frame needs
    // whole: a quiet link, or a dispatcher that reads little, holds little.
    static constexpr uint64_t kReceiveBufferInitialSize = 4096;
    // Data frames from this size on are read straight into their channel's ring, once the receive
    // buffer has no more of them: one copy fewer, for one read of the header alone.
    static constexpr uint64_t kDirectReadMinimum = 8192;
    // Reads stop shortly after the next header while large data frames come; after this many
    // frames without one, a read takes as much as the buffer again (one read for many small
    // frames).
    static constexpr uint32_t kExactReadsFrames = 8;
    // How far beyond the next header such a read goes: a small frame after a large one (the tail
    // of a write that a full frame did not take, up to kExactReadAhead - 2 * kHeaderLength bytes)
    // comes in the same read as its header, with the header after it, for as many bytes of a
    // large payload copied through the buffer.
    static constexpr uint64_t kExactReadAhead = 64;

    // A dispatcher over the pair (both retained): the output buffer and its writer thread start
    // here, the reader with start.
    static YSmartPtr<YSocketDispatcherVirtual> dispatcherWithStreams(YInputStream* input,
                                                                     YOutputStream* output);
    // The same without the output buffer's writer thread: frames go to the output stream on the
    // thread that sends them. For tools that run the reader's loop on their own thread over
    // streams in memory (no thread of the dispatcher's then).
    static YSmartPtr<YSocketDispatcherVirtual> dispatcherWithStreamsWritingInline(YInputStream* input,
                                                                                  YOutputStream* output);
    ~YSocketDispatcherVirtual() override;

    // Starts the reader thread once; later calls do nothing.
    void start();
    // A new socket on a new handle with the channel (not checked against the table); null once
    // cancelled.
    YSmartPtr<YSocketVirtual> openSocket(uint16_t channel);
    YSmartPtr<YSocketVirtual> openUnboundSocket();
    // Once: every operation answers -103 from now on, the streams and the reader are cancelled
    // (the reader is joined unless this runs on it) and every channel fails with -3.
    void cancel();
    bool isCancelled();

    // The reader's loop on the calling thread, until the input fails or a frame ends it:
    // the code that ended it (0 when it ended by cancel). For the reader thread and for tools that
    // feed a dispatcher from memory.
    [[nodiscard]] YResult readerLoop();
    // The code that ended the reader (0 while it runs or never ran).
    YResult readerResult();

    // --- for YSocketVirtual ----------------------------------------------------------------------
    // -103 cancelled; -100 when a handle has the channel; else channel and id become `port`.
    [[nodiscard]] YResult bindHandle(YSocketHandleVirtual* handle, int32_t port);
    // A free id becomes the handle's channel and id; sends the request. -100 when no id is free.
    [[nodiscard]] YResult sendConnect(YSocketHandleVirtual* handle, uint16_t targetChannel);
    // One data frame of at most min(length, 65,531, free room - reserve) bytes: 0 with the count,
    // -101 when the output buffer has no room beyond the reserve, -103 cancelled or closed, the
    // failure code of a failed handle, -1 for a handle that is not connected.
    [[nodiscard]] YResult sendData(YSocketHandleVirtual* handle,
                                   const void* bytes,
                                   uint64_t length,
                                   uint64_t* outCount);
    [[nodiscard]] YResult sendDisconnect(YSocketHandleVirtual* handle);
    // The oldest queued request of a listening handle as a new connected socket (the acceptance is
    // sent): 0, -1 when not listening or nothing is queued, -103 cancelled.
    [[nodiscard]] YResult accept(YSocketHandleVirtual* listening, YSmartPtr<YSocket>* outSocket);
    // 0 when a write can send a full data frame (kWriteRoom); waits up to the time-out: -101
    // still full, -3 cancelled, -103 dispatcher cancelled, or the buffer's write error. Writers
    // that wait take turns (see m_spaceQueue): one waits once on the output buffer, the others
    // for their turn before that.
    [[nodiscard]] YResult waitForSpace(double timeoutSeconds);
    // The end of a socket: a connected handle becomes closed and a disconnect is sent; the handle
    // leaves the table, and late frames for its id are dropped.
    void closeHandle(YSocketHandleVirtual* handle);
    // Fails every channel with the code.
    void failAll(YResult code);

    // The next connect takes the first free id after `value` (the counter's current value).
    void setConnectionCounter(uint16_t value);

private:
    YSocketDispatcherVirtual(YInputStream* input, YOutputStream* output, bool inlineOutput);
    static YSmartPtr<YSocketDispatcherVirtual> create(YInputStream* input, YOutputStream* output, bool inlineOutput);

    void readerBody();
    void outputFailed(YSmartPtr<YDestStreamingBuffer> buffer, YResultValue code);
    // Reads from the input into the receive buffer until at least `needed` unparsed bytes are
    // there. Reads take whatever fits, several frames at a time, or while large frames come, no
    // more than kExactReadAhead beyond `upTo` (the end of the next header) unparsed bytes: 0;
    // -103 when the input ended first; -2 when a wait ended without data more than the stream's
    // time-out after the call began; -3 when the input was cancelled during a wait; or the
    // input's failure code. Under the mutex on entry and exit, released while reading and waiting.
    [[nodiscard]] YResult fillReceiveBuffer(uint64_t needed, uint64_t upTo) Y_REQUIRES(m_lock);
    // Grows the receive buffer as kReceiveBufferInitialSize says, to hold at least `needed` bytes
    // (at most a header and a full payload); what it holds stays.
    void growReceiveBuffer(uint64_t needed) Y_REQUIRES(m_lock);
    // After a read of the input answered -102: waits for data with the mutex released. `start`
    // is the time of the first wait of the same read (set here when negative). 0 to read again; -2
    // once a wait ended without data more than the stream's time-out after `start`; -3 when the
    // input was cancelled; or the wait's failure code.
    [[nodiscard]] YResult waitForInput(double* start) Y_REQUIRES(m_lock);
    // Reads past `length` payload bytes: 0 or the failure of fillReceiveBuffer.
    [[nodiscard]] YResult skipPayload(uint64_t length) Y_REQUIRES(m_lock);
    [[nodiscard]] YResult dispatchFrame(uint8_t type, uint16_t id, const uint8_t* payload, uint16_t length) Y_REQUIRES(m_lock);
    [[nodiscard]] YResult sendFrame(uint8_t type, uint16_t id, const void* payload, uint16_t length);
    [[nodiscard]] YResult handleConnRequest(uint16_t id, const uint8_t* payload, uint16_t length) Y_REQUIRES(m_lock);
    [[nodiscard]] YResult handleConnAccept(uint16_t id) Y_REQUIRES(m_lock);
    [[nodiscard]] YResult handleConnReject(uint16_t id) Y_REQUIRES(m_lock);
    // Reads the data frame's payload (its header is consumed) and hands it to its channel.
    [[nodiscard]] YResult handleData(uint16_t id, uint16_t length) Y_REQUIRES(m_lock);
    // handleData's delivery to a connected handle, piece by piece as the payload arrives.
    [[nodiscard]] YResult deliverData(YSocketHandleVirtual* handle, uint16_t id, uint16_t length)
        Y_REQUIRES(m_lock);
    [[nodiscard]] YResult handleDisconnect(uint16_t id) Y_REQUIRES(m_lock);
    // One writer's place in the line of waitForSpace.
    struct SpaceTurn;
    // True once the caller's turn to wait on the output buffer has come; false when the deadline
    // (referenceTimeNow) passed first.
    bool takeSpaceTurn(double deadline);
    // Hands the turn to the writer next in line, or ends the line.
    void passSpaceTurn();
    // The first handle in the table with the id and state; null when none. Takes the table lock.
    YSmartPtr<YSocketHandleVirtual> findHandle(uint16_t id, int32_t state);
    YSmartPtr<YSocketVirtual> addSocketForHandle(YSocketHandleVirtual* handle);
    void removeHandle(YSocketHandleVirtual* handle);
    // The ids closed here while open. Table lock held.
    bool isClosedId(uint16_t id) const;
    void markClosedId(uint16_t id);
    void forgetClosedId(uint16_t id);

    YRecursiveMutex m_lock;  // recursive
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YDestStreamingBuffer> m_output;
    YSmartPtr<YThread> m_readerThread;
    YRecursiveMutex m_tableLock;  // guards m_handles and m_closedIds only
    YSmartPtr<YMutableArray> m_handles;
    // Reader only: bytes read from the input; [m_receiveStart, m_receiveEnd) is not parsed yet.
    YSmartPtr<YMutableData> m_receiveBuffer;
    uint64_t m_receiveStart = 0;
    uint64_t m_receiveEnd = 0;
    // The last read reached the end of the receive buffer.
    bool m_receiveFilled = false;
    // Set by a data frame of at least kDirectReadMinimum bytes, cleared after kExactReadsFrames
    // other frames: reads stop kExactReadAhead bytes after the end of the next header, so that the
    // payload of the next large frame skips the buffer but for its first bytes.
    bool m_exactReads = false;
    uint32_t m_framesSinceLarge = 0;
    // The handle a data frame is being delivered to (handleData, which holds it), told of what it
    // got before the reader waits for input.
    YSocketHandleVirtual* m_deliveringTo = nullptr;
    uint16_t m_connectionCounter = 0;
    bool m_cancelled = false;
    bool m_started = false;
    YResult m_readerResult = kYResultOK;
    // Writers waiting for room take turns: the one whose turn it is waits on the output buffer,
    // the others each on a condition of their own, woken one at a time as the turn passes. Room
    // made by the buffer's writer thread then wakes one writer, not every one at once to contend
    // for the buffer's lock and the dispatcher's mutex. A leaf lock, taken with none of the others.
    YRecursiveMutex m_spaceLock;
    bool m_spaceTurnTaken Y_GUARDED_BY(m_spaceLock) = false;
    std::deque<SpaceTurn*> m_spaceQueue Y_GUARDED_BY(m_spaceLock);
    // Ids whose local end was closed while open: late frames for them are dropped. Made by the
    // first such close: most dispatchers never close a connection before its peer does, and a
    // table for every id is 8 KiB to clear.
    std::unique_ptr<std::bitset<65536>> m_closedIds;
};
