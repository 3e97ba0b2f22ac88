#pragma once

#include <cstdint>

#include "foundation/Common/YRingBuffer.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YInputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YAESCryptorCBC;
class YData;

// The receiving side of an encrypted record stream: decrypts one direction of a connection that a
// YCryptOutputStream (or the peer's equivalent) writes. Wire layout of a direction, all of it one
// AES-128-CBC chain under the 16-byte key from a zero IV:
//
//   block 0            16 random bytes, decrypted and dropped
//   then records       ceil((n + 2) / 16) blocks each, plaintext:
//     offset 0   2     n, unsigned big-endian (0 to 65535)
//     offset 2   n     payload
//     2 + n            filler up to the next multiple of 16, ignored
//
// The records carry no authentication: a corrupt stream decrypts to garbage, never to an error.
// Every length is taken from the decrypted bytes and bounds nothing but the bytes of the source
// still to consume, so no input makes the reader touch memory outside its buffers. An end of the
// source inside a record answers -103 and the partial record is lost.
//
// Reading: a source that lends its bytes (YInputStream::lendBytes, a stream over memory) is
// decrypted in place, straight into the caller's buffer, and what a read took of it is consumed
// before the read returns. Any other source is read in bulk into a ring of kRingCapacity bytes and
// decrypted from there. Payload bytes that did not fit the caller's buffer wait for the next read,
// which answers them without touching the source.
//
// Threads: the stream's recursive mutex is held for a whole read (which never blocks) and released
// before waitForData waits on the source.
Y_STATICS(YCryptInputStream);

class YCryptInputStream final
    : public YInheritsImplements1<YInputStream, MSubstreamInfo, YCryptInputStream_statics::typeNameVal> {
public:
    // What one read of a socket source takes at most: as much as a relay's direction moves at once
    // (128 KiB), so that a fast connection costs a socket read per four full records, not one each.
    static constexpr uint64_t kRingCapacity = 131072;

    // Wraps the source (retained); nothing is read yet.
    explicit YCryptInputStream(YInputStream* source);
    ~YCryptInputStream() override;

    static YSmartPtr<YCryptInputStream> streamWithSource(YInputStream* source);

    // Starts a new chain from a zero IV under the first 16 bytes of key (AES-128). Answers 0, or -5
    // for a key shorter than 16 bytes (the earlier key, if any, stays). Does not bring back the
    // random first block.
    [[nodiscard]] YResult setKey(YData* key);

    using YInputStream::waitForData;
    // 0 at once when payload bytes wait or a whole block is at hand in the ring; else the source's
    // wait with the same time-out.
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    // 0 with a count of at least 1; -102 nothing yet; -103 at the end of the source (possibly with
    // a count of last bytes); -1 without a key; or the source's failure code.
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Sets the cancelled flag and cancels the source, so that a wait on it ends.
    void cancel() override;
    // The source's run-loop source.
    YSmartPtr<MRunLoopSource> runLoopSource() override;
    // MSubstreamInfo: the source (retained).
    YSmartPtr<YStream> substream() override;

private:
    // Reads the source into the ring when the ring is empty, until the source answers anything but
    // 0 or the ring is full. 0 when the ring holds bytes afterwards, else the source's answer.
    YResult fillRing();
    // Makes input bytes available when none are: the source's lent bytes when it lends, else the
    // ring filled. 0, or the source's answer.
    YResult refill();
    // Consumes from the source what was taken of its lent bytes and forgets them; 0 when nothing
    // is lent, else the source's answer.
    YResult returnLent();
    // The input at hand, contiguous: the rest of the lent bytes, else the ring's.
    uint64_t inputLength() const;
    const uint8_t* inputBytes() const;
    void consumeInput(uint64_t n);
    // Copies up to n input bytes out and consumes them; answers the bytes copied.
    uint64_t takeInput(uint8_t* destination, uint64_t n);
    // Collects and decrypts one block that starts a record (or the random first block).
    YResult readHeaderBlock();
    // Collects and decrypts continuation ciphertext of the current record.
    YResult readContinuation(uint8_t* destination, uint64_t space, uint64_t* delivered);

    YRecursiveMutex m_lock;
    YSmartPtr<YAESCryptorCBC> m_cryptor;
    YSmartPtr<YInputStream> m_source;
    YRingBuffer m_ring;
    // Bytes the source lent during the read in progress (null between reads, and while the ring
    // holds bytes), and how many of them were taken.
    const uint8_t* m_lent = nullptr;
    uint64_t m_lentLength = 0;
    uint64_t m_lentTaken = 0;
    bool m_sourceLends = true;  // until the source answers that it does not lend
    bool m_needsHeader = true;
    bool m_firstBlock = true;
    uint8_t m_block[16] = {};
    uint64_t m_collected = 0;      // bytes in m_block of the block being collected
    uint64_t m_remaining = 0;      // ciphertext of the current record not yet taken from the ring
    uint64_t m_lastValid = 0;      // payload bytes in the record's last block (1 to 16)
    uint64_t m_waitingOffset = 0;  // decrypted payload in m_block not yet handed out
    uint64_t m_waitingCount = 0;
};
