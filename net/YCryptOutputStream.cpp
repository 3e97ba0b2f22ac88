#include "net/YCryptOutputStream.h"

#include <cstring>

#include "foundation/YAssert.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YWritePiece.h"
#include "net/YAESCryptor.h"
#include "net/YRandomStream.h"

namespace {

constexpr uint64_t kCryptOutputStreamBlock = 16;
// Payload bytes carried by a record's first block.
constexpr uint64_t kCryptOutputStreamFirstBlockPayload = kCryptOutputStreamBlock - 2;
// The records of one write go to the destination together, up to this much payload at a time:
// one system call for a multichannel packet of 64 KiB, or for a relay's read of 128 KiB, instead
// of one per record.
constexpr uint64_t kBatchPayload = 131072;
// What the records of kBatchPayload bytes take at most: each record rounds its 2-byte length and
// payload up to whole blocks, and a direction's first write carries the random block.
constexpr uint64_t kBatchCapacity =
    kBatchPayload +
    (kBatchPayload / YCryptOutputStream::kMaxRecordPayload + 1) * kCryptOutputStreamBlock * 2 +
    kCryptOutputStreamBlock;
// Random bytes one record can need: the first block of the direction, the filler of the record's
// first block and that of its last block.
constexpr uint64_t kMaxRandom =
    kCryptOutputStreamBlock + kCryptOutputStreamFirstBlockPayload + kCryptOutputStreamBlock - 1;
static_assert(YCryptOutputStream::kRandomPool >= kMaxRandom, "a record's random bytes come from one pool");

uint64_t cryptOutputStreamMinOf(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

}  // namespace

// The payload of a write, read front to back across the pieces of a gather write (empty pieces
// included). The pieces are the caller's and stay valid for the write.
class YCryptPayloadCursor {
public:
    YCryptPayloadCursor(const YWritePiece* pieces, uint64_t count) : m_pieces(pieces), m_count(count) {
        settle();
    }
    // The bytes left in the current piece, contiguous at bytes().
    uint64_t run() const { return m_piece < m_count ? m_pieces[m_piece].length - m_offset : 0; }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(m_pieces[m_piece].bytes) + m_offset; }
    // Moves on by n <= run() bytes.
    void skip(uint64_t n) {
        m_offset += n;
        settle();
    }
    // Copies the next n bytes out, across pieces, and moves on by them; the payload must hold them.
    void take(uint8_t* out, uint64_t n) {
        while (n > 0) {
            const uint64_t step = cryptOutputStreamMinOf(n, run());
            Y_ASSERT(step > 0);
            if (step == 0)
                return;
            memcpy(out, bytes(), step);
            out += step;
            n -= step;
            skip(step);
        }
    }

private:
    // Past the ends of the pieces used up, so that run() is 0 only at the end of the payload.
    void settle() {
        while (m_piece < m_count && m_offset == m_pieces[m_piece].length) {
            ++m_piece;
            m_offset = 0;
        }
    }

    const YWritePiece* m_pieces;
    uint64_t m_count;
    uint64_t m_piece = 0;
    uint64_t m_offset = 0;  // into m_pieces[m_piece]
};

YCryptOutputStream::YCryptOutputStream(YOutputStream* destination)
    : m_destination(destination),
      m_asyncDestination(yQuery<MOutputStreamAsyncWrite>(destination)),
      m_record(YMutableData::dataWithCapacity(kBatchCapacity)),
      m_random(YRandomStream::randomStream()) {
    m_record->setKeepCapacity();
}

YCryptOutputStream::~YCryptOutputStream() {}

YSmartPtr<YCryptOutputStream> YCryptOutputStream::streamWithDestination(YOutputStream* destination) {
    return YSmartPtr<YCryptOutputStream>(new YCryptOutputStream(destination));
}

YResult YCryptOutputStream::setKey(YData* key) {
    if (!key || key->length() < kCryptOutputStreamBlock)
        return kYResultInvalidArguments;
    YSmartPtr<YAESCryptorCBC> cryptor =
        YAESCryptorCBC::cryptorWithKey(key->bytes(), 128, nullptr, YAESCryptorCBC::Directions::kEncryptOnly);
    if (!cryptor)
        return kYResultFail;
    YLocker holder(&m_lock);
    m_cryptor = cryptor;
    return kYResultOK;
}

void YCryptOutputStream::setRandomStream(YRandomStream* random) {
    YLocker holder(&m_lock);
    m_random = random;
    // Bytes read ahead from the earlier stream are not used.
    m_randomOffset = m_randomLength = 0;
}

YResult YCryptOutputStream::takeRandom(uint8_t* out, uint64_t n) {
    if (n == 0)
        return kYResultOK;
    if (m_randomLength - m_randomOffset < n) {
        // The rest goes to the front, and the pool is filled behind it in one read when the
        // stream delivers that much at once.
        const uint64_t left = m_randomLength - m_randomOffset;
        memmove(m_randomPool, m_randomPool + m_randomOffset, left);
        m_randomOffset = 0;
        m_randomLength = left;
        uint64_t got = 0;
        (void)m_random->readFully(m_randomPool + left, kRandomPool - left, &got);
        m_randomLength += cryptOutputStreamMinOf(got, kRandomPool - left);
        if (m_randomLength < n)
            return kYResultFail;
    }
    memcpy(out, m_randomPool + m_randomOffset, n);
    m_randomOffset += n;
    return kYResultOK;
}

YResult YCryptOutputStream::encodeRecord(YCryptPayloadCursor* payload, uint64_t n) {
    Y_ASSERT(n <= kMaxRecordPayload);
    if (!m_cryptor || !m_random)
        return kYResultFail;
    const uint64_t head = cryptOutputStreamMinOf(n, kCryptOutputStreamFirstBlockPayload);
    const uint64_t body = n - head;
    const uint64_t wholeBlocks = body / kCryptOutputStreamBlock * kCryptOutputStreamBlock;
    const uint64_t tail = body - wholeBlocks;
    const uint64_t first = m_firstBlock ? kCryptOutputStreamBlock : 0;

    // Every random byte of the record is taken before anything is encrypted or the payload is
    // read: a failing source leaves the chain where it was.
    uint8_t random[kMaxRandom];
    const uint64_t randomLength =
        first + (kCryptOutputStreamFirstBlockPayload - head) + (tail ? kCryptOutputStreamBlock - tail : 0);
    Y_RETURN_IF_FAILED(takeRandom(random, randomLength));
    const uint8_t* nextRandom = random;

    const uint64_t at = m_record->length();
    m_record->setLength(at + first + (n + 2 + kCryptOutputStreamBlock - 1) / kCryptOutputStreamBlock *
                                         kCryptOutputStreamBlock);
    uint8_t* out = m_record->mutableBytes() + at;
    if (first) {
        m_cryptor->encrypt(nextRandom, kCryptOutputStreamBlock, out);
        nextRandom += kCryptOutputStreamBlock;
        out += kCryptOutputStreamBlock;
        m_firstBlock = false;
    }
    uint8_t block[kCryptOutputStreamBlock];
    block[0] = static_cast<uint8_t>(n >> 8);
    block[1] = static_cast<uint8_t>(n);
    payload->take(block + 2, head);
    memcpy(block + 2 + head, nextRandom, kCryptOutputStreamFirstBlockPayload - head);
    nextRandom += kCryptOutputStreamFirstBlockPayload - head;
    m_cryptor->encrypt(block, kCryptOutputStreamBlock, out);
    out += kCryptOutputStreamBlock;
    // Whole blocks are encrypted straight from the caller's pieces; only a block that a piece's
    // end cuts is put together first.
    for (uint64_t left = wholeBlocks; left > 0;) {
        const uint64_t run =
            cryptOutputStreamMinOf(payload->run(), left) / kCryptOutputStreamBlock * kCryptOutputStreamBlock;
        if (run > 0) {
            m_cryptor->encrypt(payload->bytes(), static_cast<int64_t>(run), out);
            payload->skip(run);
            out += run;
            left -= run;
        } else {
            payload->take(block, kCryptOutputStreamBlock);
            m_cryptor->encrypt(block, kCryptOutputStreamBlock, out);
            out += kCryptOutputStreamBlock;
            left -= kCryptOutputStreamBlock;
        }
    }
    if (tail) {
        payload->take(block, tail);
        memcpy(block + tail, nextRandom, kCryptOutputStreamBlock - tail);
        m_cryptor->encrypt(block, kCryptOutputStreamBlock, out);
    }
    return kYResultOK;
}

YResult YCryptOutputStream::write(const void* bytes, uint64_t length) {
    const YWritePiece piece{bytes, length};
    return writeGather(&piece, 1);
}

YResult YCryptOutputStream::writeGather(const YWritePiece* pieces, uint64_t count) {
    if (isCancelled())
        return kYResultCancelled;
    // The records are those of one write of the pieces together, encrypted from the pieces.
    uint64_t remaining = 0;
    for (uint64_t i = 0; i < count; ++i)
        remaining += pieces[i].length;
    YCryptPayloadCursor payload(pieces, count);
    YLocker holder(&m_lock);
    m_record->setLength(0);
    uint64_t batched = 0;  // payload bytes of the records in m_record
    // Hands the batched records to the destination, which may block: the lock is not held while
    // it writes (the thread-safety analysis cannot follow a lambda that lets its caller's lock go
    // and takes it again).
    auto flush = [&]() Y_NO_THREAD_SAFETY_ANALYSIS -> YResult {
        YSmartPtr<YMutableData> records = m_record;
        m_lock.unlock();
        const YResult written = m_destination->write(records->bytes(), records->length());
        m_lock.lock();
        if (written < 0)
            return written;
        addBytesWritten(batched);
        batched = 0;
        m_record->setLength(0);
        return kYResultOK;
    };
    while (remaining > 0) {
        const uint64_t n = cryptOutputStreamMinOf(remaining, kMaxRecordPayload);
        if (batched + n > kBatchPayload)
            Y_RETURN_IF_FAILED(flush());
        const YResult encoded = encodeRecord(&payload, n);
        if (encoded < 0) {
            // The records before this one are already in the chain: the peer must get them.
            if (batched > 0)
                Y_RETURN_IF_FAILED(flush());
            return encoded;
        }
        batched += n;
        remaining -= n;
        if (remaining == 0)
            Y_RETURN_IF_FAILED(flush());
    }
    return kYResultOK;
}

void YCryptOutputStream::cancel() {
    YOutputStream::cancel();
    if (m_destination)
        m_destination->cancel();
}

YResult YCryptOutputStream::asyncWrite(YRunLoop* runLoop,
                                       const void* bytes,
                                       uint64_t length,
                                       YOutputStreamWriteCompletion* completion) {
    if (!m_asyncDestination)
        return kYResultNotImplemented;
    if (isCancelled())
        return kYResultCancelled;
    YLocker holder(&m_lock);
    if (length == 0)
        return m_asyncDestination->asyncWrite(runLoop, bytes, 0, completion);
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    uint64_t remaining = length;
    while (remaining > 0) {
        const uint64_t n = cryptOutputStreamMinOf(remaining, kMaxRecordPayload);
        m_record->setLength(0);
        const YWritePiece piece{next, n};
        YCryptPayloadCursor payload(&piece, 1);
        Y_RETURN_IF_FAILED(encodeRecord(&payload, n));
        // The destination copies the record before it answers.
        const YResult queued =
            m_asyncDestination->asyncWrite(runLoop, m_record->bytes(), m_record->length(), completion);
        if (queued < 0)
            return queued;
        addBytesWritten(n);
        next += n;
        remaining -= n;
    }
    return kYResultOK;
}

void YCryptOutputStream::cancelAsyncWrite() {
    if (m_asyncDestination)
        m_asyncDestination->cancelAsyncWrite();
}

YSmartPtr<YStream> YCryptOutputStream::substream() {
    return YSmartPtr<YStream>(m_destination.get());
}
