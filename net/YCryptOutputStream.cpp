#include "net/YCryptOutputStream.h"

#include <cstring>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "net/YAESCryptor.h"
#include "net/YRandomStream.h"

namespace {

constexpr uint64_t kCryptOutputStreamBlock = 16;
// Payload bytes carried by a record's first block.
constexpr uint64_t kCryptOutputStreamFirstBlockPayload = kCryptOutputStreamBlock - 2;
constexpr uint64_t kRecordCapacity = 32768;
// The records of one write go to the destination together, up to this many bytes at a time: one
// system call for a multichannel packet of 64 KiB instead of one per record.
constexpr uint64_t kBatchCapacity = 4 * kRecordCapacity + kCryptOutputStreamBlock;
// Random bytes one record can need: the first block of the direction, the filler of the record's
// first block and that of its last block.
constexpr uint64_t kMaxRandom =
    kCryptOutputStreamBlock + kCryptOutputStreamFirstBlockPayload + kCryptOutputStreamBlock - 1;

uint64_t cryptOutputStreamMinOf(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

}  // namespace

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
    YSmartPtr<YAESCryptorCBC> cryptor = YAESCryptorCBC::cryptorWithKey(key->bytes(), 128, nullptr);
    if (!cryptor)
        return kYResultFail;
    YLocker holder(&m_lock);
    m_cryptor = cryptor;
    return kYResultOK;
}

void YCryptOutputStream::setRandomStream(YRandomStream* random) {
    YLocker holder(&m_lock);
    m_random = random;
}

YResult YCryptOutputStream::encodeRecord(const uint8_t* bytes, uint64_t n) {
    Y_ASSERT(n <= kMaxRecordPayload);
    if (!m_cryptor || !m_random)
        return kYResultFail;
    const uint64_t head = cryptOutputStreamMinOf(n, kCryptOutputStreamFirstBlockPayload);
    const uint64_t body = n - head;
    const uint64_t wholeBlocks = body / kCryptOutputStreamBlock * kCryptOutputStreamBlock;
    const uint64_t tail = body - wholeBlocks;
    const uint64_t first = m_firstBlock ? kCryptOutputStreamBlock : 0;

    // Every random byte of the record is read before anything is encrypted: a failing source
    // leaves the chain where it was.
    uint8_t random[kMaxRandom];
    const uint64_t randomLength =
        first + (kCryptOutputStreamFirstBlockPayload - head) + (tail ? kCryptOutputStreamBlock - tail : 0);
    uint64_t got = 0;
    if (m_random->readFully(random, randomLength, &got) != kYResultOK || got != randomLength)
        return kYResultFail;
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
    memcpy(block + 2, bytes, head);
    memcpy(block + 2 + head, nextRandom, kCryptOutputStreamFirstBlockPayload - head);
    nextRandom += kCryptOutputStreamFirstBlockPayload - head;
    m_cryptor->encrypt(block, kCryptOutputStreamBlock, out);
    out += kCryptOutputStreamBlock;
    if (wholeBlocks) {
        m_cryptor->encrypt(bytes + head, static_cast<int64_t>(wholeBlocks), out);
        out += wholeBlocks;
    }
    if (tail) {
        memcpy(block, bytes + head + wholeBlocks, tail);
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
    // The records are those of one write of the pieces together: a record that lies inside one
    // piece is encrypted from there, one that spans pieces is gathered first.
    uint64_t remaining = 0;
    for (uint64_t i = 0; i < count; ++i)
        remaining += pieces[i].length;
    uint64_t piece = 0;
    uint64_t offset = 0;  // into pieces[piece]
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
        while (offset == pieces[piece].length) {
            ++piece;
            offset = 0;
        }
        const uint8_t* start = static_cast<const uint8_t*>(pieces[piece].bytes) + offset;
        if (pieces[piece].length - offset >= n) {
            offset += n;
        } else {
            m_gathered.clear();
            for (uint64_t left = n; left > 0;) {
                while (offset == pieces[piece].length) {
                    ++piece;
                    offset = 0;
                }
                const uint64_t take = cryptOutputStreamMinOf(left, pieces[piece].length - offset);
                const uint8_t* from = static_cast<const uint8_t*>(pieces[piece].bytes) + offset;
                m_gathered.insert(m_gathered.end(), from, from + take);
                offset += take;
                left -= take;
            }
            start = m_gathered.data();
        }
        const YResult encoded = encodeRecord(start, n);
        if (encoded < 0) {
            // The records before this one are already in the chain: the peer must get them.
            if (batched > 0)
                Y_RETURN_IF_FAILED(flush());
            return encoded;
        }
        batched += n;
        remaining -= n;
        if (remaining == 0 || m_record->length() + kRecordCapacity > kBatchCapacity)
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
        Y_RETURN_IF_FAILED(encodeRecord(next, n));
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
