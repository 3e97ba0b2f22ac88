#pragma once

#include <cstdint>

#include "foundation/MSubstreamInfo.h"
#include "foundation/YInputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YHTTPMessage;

// An input stream over a connection's input stream (a socket or TLS stream) that reads the source
// in blocks of kCapacity bytes and serves what it buffered before it reads the source again. Its
// own blocking readHead parses a response or request head out of those blocks, so a head costs a
// few source reads instead of one per byte; every byte after the head stays buffered and is the
// first one read hands out (the first body bytes).
//
// A block read may take bytes past the end of the message being read: bufferedLength tells the
// owner how many are left, which decides whether the connection is still positioned at a message
// boundary.
//
//   read(dest, n, &count)  buffered bytes first (0 with count, never more than are buffered);
//                          with an empty buffer, one source read: straight into dest when n is at
//                          least kCapacity, else into the buffer. A source read that ends with a
//                          failure or the end (-103) together with bytes hands the bytes out with 0
//                          first; the end is then answered by every later read, another failure
//                          by the next one.
//   waitForData(t)         0 while bytes are buffered or a failure is pending, -103 once the source
//                          ended, -3 once cancelled, else the source's wait.
//
// Threads: one reader at a time. The stream's own recursive mutex guards the buffer and is held
// while the source is read, never while the source is waited on; cancel and setTimeout may come
// from any thread.
//
// Slots: YInputStream's, with setTimeout, waitForData(double), read, cancel and runLoopSource
// overridden; no own slots. MSubstreamInfo answers the source.
Y_STATICS(YHTTPBufferedInputStream);

class YHTTPBufferedInputStream final
    : public YInheritsImplements1<YInputStream,
                                  MSubstreamInfo,
                                  YHTTPBufferedInputStream_statics::typeNameVal> {
public:
    // Bytes asked of the source per block read.
    static constexpr uint64_t kCapacity = 16384;

    // Retains the source (non-null).
    explicit YHTTPBufferedInputStream(YInputStream* source);
    ~YHTTPBufferedInputStream() override;
    YHTTPBufferedInputStream(const YHTTPBufferedInputStream&) = delete;
    YHTTPBufferedInputStream& operator=(const YHTTPBufferedInputStream&) = delete;

    // Null without a source.
    static YSmartPtr<YHTTPBufferedInputStream> streamWithSource(YInputStream* source);

    // Blocking: feeds buffered and then newly read bytes to message (a kind 0 or 1 message, fed
    // head only) until its head is complete; the bytes after the head stay buffered. Waits at
    // most timeout() for each new block. 0, the parser's failure, or the source's: -103 the source
    // ended before the head did, -2 no byte within the time-out, -3 cancelled.
    [[nodiscard]] YResult readHead(YHTTPMessage* message);

    // Stores the time-out here and in the source.
    void setTimeout(double seconds) override;
    using YInputStream::waitForData;
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Cancels this stream, then the source (which wakes a waiting reader).
    void cancel() override;
    // The source's, or null (polled) while bytes are buffered or a failure is pending.
    YSmartPtr<MRunLoopSource> runLoopSource() override;

    // MSubstreamInfo: the source (retained).
    YSmartPtr<YStream> substream() override;

    // Bytes read from the source and not yet handed out.
    uint64_t bufferedLength();

private:
    // One source read into the free end of the buffer (moved to the front first). Answers the
    // source's code; bytes that came with a failure or the end are kept and the code is kept
    // pending (and 0 answered). Lock held.
    YResult fillLocked();
    // Copies up to maxLength buffered bytes out. Lock held.
    uint64_t takeLocked(void* destination, uint64_t maxLength);

    YRecursiveMutex m_lock;
    YSmartPtr<YInputStream> m_source;
    uint8_t m_buffer[kCapacity];
    uint64_t m_start = 0;  // first buffered byte
    uint64_t m_end = 0;    // one past the last buffered byte
    // A source failure that came together with bytes, answered once they are out: -103 is kept
    // for good, anything else is answered once.
    YResult m_pending = 0;
};
